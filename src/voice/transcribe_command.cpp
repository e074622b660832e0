/*
 * Implements the command-line transcription. provideDefaultModel resolves the model file,
 * downloading it if needed, by blocking on the model store. runTranscribe reads and converts the
 * WAV, loads the model and runs one transcription synchronously on the calling thread. Each
 * failure becomes one line on err through fail() and exit status 1; the text goes to out and the
 * timings to err.
 */
#include "voice/transcribe_command.h"

#include "platform/audio/resampler.h"
#include "platform/audio/wav_file.h"
#include "voice/model_store.h"

#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QSettings>

#include <QCoroTask>

#include <chrono>

namespace velmora {

namespace {

void fail(std::FILE *err, const QString &message)
{
    // Every error line carries the program-name prefix.
    std::fprintf(err, "velmora: %s\n", qPrintable(message));
}

double millisecondsSince(std::chrono::steady_clock::time_point start)
{
    // Fractional milliseconds, so short steps still print as e.g. 0.4 ms.
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

} // namespace

std::expected<QString, QString> provideDefaultModel(std::FILE *err)
{
    // Default-constructed, it reads the application's own settings; the stored model choice and
    // base URL go through speechModelChoice and speechModelBaseUrl.
    const QSettings settings;
    const QString variant =
        speechModelChoice(settings.value(QString::fromLatin1(kSpeechModelKey)).toString());
    const QUrl base =
        speechModelBaseUrl(settings.value(QString::fromLatin1(kSpeechModelUrlKey)).toString());
    QNetworkAccessManager network;
    ModelStore store(network, ModelStore::defaultFolder(), base);
    // -1 means no progress was printed yet; this also decides whether a closing line break is
    // written after the download.
    int shown = -1;
    QObject::connect(&store, &ModelStore::progressChanged, &store, [&] {
        // Prints only when the whole percent changes, so frequent progress signals do not flood
        // err; the leading \r rewrites the same line.
        if (!store.isDownloading() || store.percent() == shown)
            return;
        shown = store.percent();
        std::fprintf(err, "\rDownloading the speech model \"%s\": %d%% of %lld MB",
                     qPrintable(variant), shown, store.totalBytes() >> 20);
        std::fflush(err);
    });
    // waitFor spins a local event loop until ensureModel finishes, which is why the caller's
    // thread needs an event loop.
    auto result = QCoro::waitFor(store.ensureModel(variant));
    if (shown >= 0)
        std::fputs("\n", err);
    return result;
}

int runTranscribe(const TranscribeRequest &request, speech::SpeechBackend &backend, std::FILE *out,
                  std::FILE *err)
{
    // Checked before reading, so a missing file is reported as such instead of as a read error.
    if (!QFileInfo(request.wavPath).isFile()) {
        fail(err, QStringLiteral("%1: no such file").arg(request.wavPath));
        return 1;
    }
    const auto wav = audio::readWav(request.wavPath.toStdString());
    if (!wav) {
        fail(err,
             QStringLiteral("cannot read the audio: %1").arg(QString::fromStdString(wav.error())));
        return 1;
    }
    const std::vector<float> samples =
        audio::toSpeechFormat(wav->samples, wav->channels, wav->sampleRate);

    const QString modelPath = request.modelPath;
    // The model is checked after the audio, so a bad WAV is reported first and no model is loaded
    // for it.
    if (!QFileInfo(modelPath).isFile()) {
        fail(err, QStringLiteral("%1: no such model file").arg(modelPath));
        return 1;
    }

    // The load time covers both reading the model and creating the engine.
    const auto loadStart = std::chrono::steady_clock::now();
    auto model = backend.loadModel(modelPath.toStdString());
    if (!model) {
        fail(err, QString::fromStdString(model.error().description));
        return 1;
    }
    auto engine = (*model)->createEngine();
    if (!engine) {
        fail(err, QString::fromStdString(engine.error().description));
        return 1;
    }
    const double loadMs = millisecondsSince(loadStart);

    speech::TranscribeOptions options;
    options.threads = request.threads;
    options.language = request.language.toStdString();
    const auto start = std::chrono::steady_clock::now();
    // The empty stop token means this run cannot be cancelled.
    const auto results = (*engine)->transcribe(samples, {}, options);
    const double transcribeMs = millisecondsSince(start);
    if (!results) {
        fail(err, QString::fromStdString(results.error().description));
        return 1;
    }
    std::fprintf(out, "%s\n", speech::joinResults(*results).c_str());
    // Audio length comes from the sample count: at 16,000 samples per second, 48,000 samples print
    // as 3000.0 ms.
    if (request.timings)
        std::fprintf(err, "load: %.1f ms\ntranscription: %.1f ms\naudio: %.1f ms\n", loadMs,
                     transcribeMs, double(samples.size()) * 1000.0 / speech::kSampleRate);
    return 0;
}

} // namespace velmora
