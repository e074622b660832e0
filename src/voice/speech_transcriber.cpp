/*
 * Runs model loads and transcriptions on pool threads and hands their results back to coroutines.
 * load() puts loadAndWarmUp on the global pool and records its future in m_loadJobs, so the
 * destructor can cancel or wait for it. The new engine is installed only after the awaited job has
 * filled its shared result slot. hear() gives the job a copy of the engine pointer and a token of
 * m_stop, which is how cancel() reaches a running job. After every await a QPointer to this object
 * decides whether it still exists; if not, the coroutine ends with "Cancelled." and touches no
 * member.
 */
#include "voice/speech_transcriber.h"

#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

namespace velmora {

namespace {

using LoadResult = std::expected<std::shared_ptr<speech::SpeechEngine>, speech::SpeechError>;

// Runs on a pool thread: it makes the model, then the engine, and returns the backend's error from
// whichever step fails first.
LoadResult loadAndWarmUp(speech::SpeechBackend *backend, std::filesystem::path path)
{
    auto model = backend->loadModel(path);
    if (!model)
        return std::unexpected(model.error());
    auto engine = (*model)->createEngine();
    if (!engine)
        return std::unexpected(engine.error());
    std::shared_ptr<speech::SpeechEngine> shared = std::move(*engine);
    // A second of silence through the whole pipeline: threads started, buffers touched.
    const std::vector<float> silence(speech::kSampleRate, 0.0f);
    (void)shared->transcribe(silence);
    return shared;
}

} // namespace

SpeechTranscriber::SpeechTranscriber(speech::SpeechBackend &backend, QObject *parent)
    : QObject(parent), m_backend(backend)
{
}

SpeechTranscriber::~SpeechTranscriber()
{
    // A transcription still running sees its token stop; the engine it uses stays alive through
    // the job's own copy of the shared pointer.
    m_stop.request_stop();
    // The backend may go right after this transcriber: a load still queued never starts, and
    // one under way finishes here, before the backend can.
    for (QFuture<void> &job : m_loadJobs)
        job.cancel();
    for (QFuture<void> &job : m_loadJobs)
        job.waitForFinished();
}

void SpeechTranscriber::setLoading(bool loading)
{
    // Emits only on a real change, so two loads in a row signal once.
    if (m_loading == loading)
        return;
    m_loading = loading;
    Q_EMIT loadingChanged();
}

QCoro::Task<std::expected<void, QString>> SpeechTranscriber::load(QString modelPath)
{
    QPointer<SpeechTranscriber> self(this);
    setLoading(true);
    // The result is handed over beside the job: a job cancelled before it started has none.
    auto loaded = std::make_shared<std::optional<LoadResult>>();
    QFuture<void> job = QtConcurrent::run([backend = &m_backend,
                                           path = std::filesystem::path(modelPath.toStdString()),
                                           loaded] { *loaded = loadAndWarmUp(backend, path); });
    // Finished jobs are pruned on each load, so the list holds only loads that may still be
    // running.
    m_loadJobs.removeIf([](const QFuture<void> &done) { return done.isFinished(); });
    m_loadJobs.append(job);
    co_await std::move(job);
    // Either this object was destroyed during the await (its destructor cancels and waits for load
    // jobs) or the job never ran; no member is touched in either case.
    if (!self || !*loaded)
        co_return std::unexpected(QStringLiteral("Cancelled."));
    setLoading(false);
    LoadResult &result = **loaded;
    if (!result)
        co_return std::unexpected(QString::fromStdString(result.error().description));
    // readyChanged fires only for the first engine; a reload swaps the engine silently, and a
    // running job keeps the old one alive through its copy.
    const bool wasReady = isReady();
    m_engine = std::move(*result);
    if (!wasReady)
        Q_EMIT readyChanged();
    co_return {};
}

QCoro::Task<std::expected<QString, QString>>
SpeechTranscriber::transcribe(QVector<float> samples, speech::TranscribeOptions options,
                              QThreadPool *pool)
{
    auto run = hear(std::move(samples), std::move(options), pool);
    auto heard = co_await std::move(run);
    if (!heard)
        co_return std::unexpected(heard.error());
    co_return heard->text;
}

QCoro::Task<std::expected<SpeechTranscriber::Heard, QString>>
SpeechTranscriber::hear(QVector<float> samples, speech::TranscribeOptions options,
                        QThreadPool *pool)
{
    if (!m_engine)
        co_return Heard{};
    QPointer<SpeechTranscriber> self(this);
    // A stopped stop_source stays stopped, so a fresh one is made; an earlier cancel() then cannot
    // stop this new job, while an older job keeps its token from the old source.
    if (m_stop.stop_requested())
        m_stop = std::stop_source();
    auto job = [engine = m_engine, token = m_stop.get_token(), samples = std::move(samples),
                options]() {
        return engine->transcribe(std::span<const float>(samples.constData(), samples.size()),
                                  token, options);
    };
    auto future = QtConcurrent::run(pool ? pool : QThreadPool::globalInstance(), std::move(job));
    auto results = co_await std::move(future);
    if (!self)
        co_return std::unexpected(QStringLiteral("Cancelled."));
    if (!results)
        co_return std::unexpected(QString::fromStdString(results.error().description));
    Heard heard{QString::fromStdString(speech::joinResults(*results)), {}};
    // The language is the first non-empty one among the results: languages "", "de", "en" give
    // "de".
    for (const speech::SpeechResult &result : *results)
        if (heard.language.isEmpty())
            heard.language = QString::fromStdString(result.language);
    co_return heard;
}

void SpeechTranscriber::cancel()
{
    m_stop.request_stop();
}

QCoro::Task<std::expected<void, QString>>
locateAndLoad(SpeechTranscriber &transcriber, ModelLocator locate, QPointer<QObject> owner)
{
    if (!locate)
        co_return std::unexpected(QStringLiteral("No speech model is configured."));
    auto locating = locate();
    const std::expected<QString, QString> path = co_await std::move(locating);
    // Checked after the await because finding the model can take long (a download), and the
    // transcriber lives in owner's service, which may be gone by then.
    if (!owner)
        co_return std::unexpected(QStringLiteral("Cancelled."));
    if (!path)
        co_return std::unexpected(path.error());
    auto loading = transcriber.load(*path);
    co_return co_await std::move(loading);
}

} // namespace velmora
