// The whisper.cpp speech engine on a small random-weight model in the real file format.
#include "platform/speech/speech_languages.h"
#include "platform/speech/whisper_speech_backend.h"
#include "whisper_test_model.h"

#include <whisper.h>

#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <cstdio>
#include <future>
#include <numbers>
#include <set>
#include <unistd.h>

using namespace velmora::speech;

namespace {

// Two seconds of a voice-like signal: a 150 Hz tone with harmonics, gated on and off.
std::vector<float> testSignal(int seconds = 2)
{
    std::vector<float> samples(std::size_t(kSampleRate * seconds));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double t = double(i) / kSampleRate;
        const double voice = std::sin(2 * std::numbers::pi * 150 * t) +
                             0.5 * std::sin(2 * std::numbers::pi * 450 * t) +
                             0.25 * std::sin(2 * std::numbers::pi * 1200 * t);
        const double gate = std::fmod(t, 0.5) < 0.3 ? 1.0 : 0.0;
        samples[i] = float(0.2 * voice * gate);
    }
    return samples;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Collects what is written to standard error (file descriptor 2) while it lives.
class StderrCapture
{
public:
    explicit StderrCapture(const QString &path) : m_file(path)
    {
        std::fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        if (m_file.open(QIODevice::ReadWrite | QIODevice::Truncate))
            ::dup2(m_file.handle(), STDERR_FILENO);
    }
    ~StderrCapture() { release(); }
    // Restores standard error and returns what was written meanwhile.
    QByteArray release()
    {
        if (m_saved >= 0) {
            std::fflush(stderr);
            ::dup2(m_saved, STDERR_FILENO);
            ::close(m_saved);
            m_saved = -1;
        }
        m_file.seek(0);
        return m_file.readAll();
    }

private:
    QFile m_file;
    int m_saved = -1;
};

// whisper.cpp's log while a test listens; errors still reach standard error.
std::string g_whisperLog;
void collectWhisperLog(ggml_log_level level, const char *text, void *)
{
    g_whisperLog += text;
    if (level == GGML_LOG_LEVEL_ERROR)
        std::fputs(text, stderr);
}

} // namespace

class SpeechEngineTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_model;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The tests that call whisper.cpp directly need the processor code the engine loads.
        const auto code = speechCpuCode();
        QVERIFY2(code, code ? "" : code.error().c_str());
        QString error;
        m_model = velmora::testing::generateWhisperTestModel(m_dir.path(), &error);
        QVERIFY2(!m_model.isEmpty(), qPrintable(error));
    }

    void transcribesTheSameAudioTheSameWay()
    {
        WhisperSpeechBackend backend({2});
        auto model = backend.loadModel(m_model.toStdString());
        QVERIFY2(model, model ? "" : model.error().description.c_str());
        auto engine = (*model)->createEngine();
        auto other = (*model)->createEngine();
        QVERIFY(engine && other);
        const auto samples = testSignal();
        const auto first = (*engine)->transcribe(samples);
        QVERIFY2(first, first ? "" : first.error().description.c_str());
        // Random weights make nonsense, but a fresh engine given the same audio gives the same
        // results (later calls may differ: the decoder's fallback samples at higher
        // temperatures from a generator that runs on), and every result lies within the audio.
        const auto second = (*other)->transcribe(samples);
        QVERIFY(second);
        QCOMPARE(joinResults(*second), joinResults(*first));
        QCOMPARE(second->size(), first->size());
        QVERIFY(!first->empty());
        for (const SpeechResult &result : *first) {
            QVERIFY(result.startMs >= 0);
            QVERIFY(result.endMs >= result.startMs);
            QVERIFY(result.endMs <= 30'000);
        }
        // And it goes on working.
        QVERIFY((*engine)->transcribe(samples));
    }

    void enginesShareOneModelAndRunAtOnce()
    {
        WhisperSpeechBackend backend({1});
        auto model = backend.loadModel(m_model.toStdString());
        QVERIFY(model);
        // A second load of the same file hands back the model in memory.
        auto again = backend.loadModel(m_model.toStdString());
        QVERIFY(again);
        QCOMPARE(again->get(), model->get());

        auto dictation = (*model)->createEngine();
        auto meeting = (*again)->createEngine();
        auto reference = (*model)->createEngine();
        QVERIFY(dictation && meeting && reference);
        const auto samples = testSignal();
        const auto alone = (*reference)->transcribe(samples);
        QVERIFY(alone);

        // Both at once on their own threads: each gets what it gets alone.
        auto a = std::async(std::launch::async, [&] { return (*dictation)->transcribe(samples); });
        auto b = std::async(std::launch::async, [&] { return (*meeting)->transcribe(samples); });
        const auto ra = a.get();
        const auto rb = b.get();
        QVERIFY(ra && rb);
        QCOMPARE(joinResults(*ra), joinResults(*alone));
        QCOMPARE(joinResults(*rb), joinResults(*alone));

        // The model stays while an engine uses it, and goes with the last one.
        std::weak_ptr<SpeechModel> weak = *model;
        model->reset();
        again->reset();
        QVERIFY(!weak.expired());
        dictation->reset();
        meeting->reset();
        reference->reset();
        QVERIFY(weak.expired());
    }

    void cancellationStopsATranscription()
    {
        WhisperSpeechBackend backend({1});
        auto model = backend.loadModel(m_model.toStdString());
        QVERIFY(model);
        auto engine = (*model)->createEngine();
        QVERIFY(engine);

        std::stop_source stopped;
        stopped.request_stop();
        const auto before = (*engine)->transcribe(testSignal(), stopped.get_token());
        QVERIFY(!before);
        QCOMPARE(before.error().kind, SpeechError::Kind::Cancelled);

        // Stopped while it runs: a long recording ends early with Cancelled, and quietly (a
        // cancellation asked for is no error to print).
        StderrCapture stderrText(m_dir.filePath(QStringLiteral("stderr.txt")));
        std::stop_source stop;
        const auto long_ = testSignal(120);
        auto running = std::async(std::launch::async,
                                  [&] { return (*engine)->transcribe(long_, stop.get_token()); });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop.request_stop();
        QCOMPARE(running.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        const auto result = running.get();
        QCOMPARE(stderrText.release(), QByteArray());
        QVERIFY(!result);
        QCOMPARE(result.error().kind, SpeechError::Kind::Cancelled);

        // The engine is fine afterwards.
        QVERIFY((*engine)->transcribe(testSignal()));
    }

    void refusesDamagedModels_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("reason");
        QTest::newRow("empty") << "empty"
                               << "not a Whisper model";
        QTest::newRow("not a model") << "text"
                                     << "not a Whisper model";
        QTest::newRow("cut in the header") << "cut:30"
                                           << "truncated";
        QTest::newRow("cut in the weights") << "cut:-1000"
                                            << "truncated";
        QTest::newRow("vocabulary size garbled") << "byte:4"
                                                 << "header is damaged";
        QTest::newRow("layer count garbled") << "byte:20"
                                             << "header is damaged";
        QTest::newRow("trailing data") << "append"
                                       << "damaged";
    }

    void refusesDamagedModels()
    {
        QFETCH(QString, damage);
        QFETCH(QString, reason);
        QByteArray bytes = readAll(m_model);
        if (damage == u"empty")
            bytes.clear();
        else if (damage == u"text")
            bytes = "<html>Not found</html>";
        else if (damage.startsWith(u"cut:")) {
            const int at = damage.mid(4).toInt();
            bytes.truncate(at >= 0 ? at : bytes.size() + at);
        } else if (damage.startsWith(u"byte:"))
            bytes[damage.mid(5).toInt() + 3] = char(0x7f); // the high byte of an int32 field
        else if (damage == u"append")
            bytes.append(QByteArray(64, 'x'));
        const QString damaged = m_dir.filePath(QStringLiteral("damaged.bin"));
        writeAll(damaged, bytes);

        WhisperSpeechBackend backend;
        const auto model = backend.loadModel(damaged.toStdString());
        QVERIFY(!model);
        QCOMPARE(model.error().kind, SpeechError::Kind::ModelUnreadable);
        QVERIFY2(QString::fromStdString(model.error().description).contains(reason),
                 model.error().description.c_str());
        QVERIFY(QString::fromStdString(model.error().description).contains(damaged));
    }

    void missingModel()
    {
        WhisperSpeechBackend backend;
        const auto model =
            backend.loadModel(m_dir.filePath(QStringLiteral("none.bin")).toStdString());
        QVERIFY(!model);
        QCOMPARE(model.error().kind, SpeechError::Kind::ModelMissing);
    }

    void joiningResults_data()
    {
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QString>("joined");
        QTest::newRow("none") << QStringList{} << QString();
        QTest::newRow("whisper's leading spaces")
            << QStringList{u" Hello there."_qs, u" How are you?"_qs}
            << u"Hello there.  How are you?"_qs;
        QTest::newRow("line breaks trimmed at the ends only")
            << QStringList{u"\n one\n"_qs, u"two \r\n"_qs} << u"one\n two"_qs;
        QTest::newRow("markers stay") << QStringList{u"[BLANK_AUDIO]"_qs} << u"[BLANK_AUDIO]"_qs;
        QTest::newRow("only blanks") << QStringList{u" "_qs, u"\t"_qs} << QString();
    }

    void joiningResults()
    {
        QFETCH(QStringList, texts);
        QFETCH(QString, joined);
        std::vector<SpeechResult> results;
        for (const QString &text : texts)
            results.push_back({text.toStdString()});
        QCOMPARE(QString::fromStdString(joinResults(results)), joined);
    }

    // The speaking model the benchmarks and the end-to-end test use must decode every window
    // once, with the options the engine uses (greedy, language detection, timestamps) and with
    // timestamps off as well: a temperature fallback would multiply the decoding time they
    // measure. whisper.cpp counts its fallbacks and prints the count with its timings.
    void speakingModelDecodesEachWindowOnce_data()
    {
        QTest::addColumn<bool>("timestamps");
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("timestamps, one window") << true << 3 << " Hello world.";
        QTest::newRow("timestamps, two windows") << true << 40 << " Hello world. Hello world.";
        QTest::newRow("no timestamps, one window") << false << 3 << " Hello world.";
        QTest::newRow("no timestamps, two windows") << false << 40 << " Hello world. Hello world.";
    }

    void speakingModelDecodesEachWindowOnce()
    {
        QFETCH(bool, timestamps);
        QFETCH(int, seconds);
        QFETCH(QString, text);
        QString error;
        const QString path =
            velmora::testing::generateSpeakingTestModel(m_dir.path(), u"Hello world."_qs, &error);
        QVERIFY2(!path.isEmpty(), qPrintable(error));

        whisper_log_set(collectWhisperLog, nullptr);
        whisper_context_params contextParams = whisper_context_default_params();
        contextParams.use_gpu = false;
        whisper_context *context =
            whisper_init_from_file_with_params(path.toLocal8Bit().constData(), contextParams);
        QVERIFY(context);
        const auto freeContext = qScopeGuard([context] { whisper_free(context); });
        whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
        params.n_threads = 1;
        params.print_progress = false;
        params.language = "auto";
        params.no_timestamps = !timestamps;
        const std::vector<float> samples = testSignal(seconds);
        QCOMPARE(whisper_full(context, params, samples.data(), int(samples.size())), 0);

        QString written;
        for (int i = 0; i < whisper_full_n_segments(context); ++i)
            written += QString::fromUtf8(whisper_full_get_segment_text(context, i));
        QCOMPARE(written, text);
        g_whisperLog.clear();
        whisper_print_timings(context);
        QVERIFY2(g_whisperLog.find("fallbacks =   0 p /   0 h") != std::string::npos,
                 g_whisperLog.c_str());
    }

    // Random weights send the decoder through every temperature fallback, and the sampling
    // there draws from a generator that runs on from call to call, so one engine's texts for
    // the same audio drift. Without the fallback only the greedy pass remains: the same text
    // every time.
    void withoutFallbackDecodingIsGreedyOnly_data()
    {
        QTest::addColumn<bool>("fallback");
        QTest::newRow("fallback") << true;
        QTest::newRow("greedy only") << false;
    }

    void withoutFallbackDecodingIsGreedyOnly()
    {
        QFETCH(bool, fallback);
        WhisperSpeechBackend backend({2});
        auto model = backend.loadModel(m_model.toStdString());
        QVERIFY(model);
        auto engine = (*model)->createEngine();
        QVERIFY(engine);
        TranscribeOptions options;
        options.language = "en";
        options.temperatureFallback = fallback;
        std::set<std::string> texts;
        for (int i = 0; i < 3; ++i) {
            const auto results = (*engine)->transcribe(testSignal(), {}, options);
            QVERIFY(results);
            texts.insert(joinResults(*results));
        }
        QCOMPARE(texts.size() == 1, !fallback);
    }

    // Without segment times each 30 s window comes back as one result covering it, up to the
    // end of the audio, with the text it has with them (whisper.cpp itself gives such a
    // segment no usable start and the window's full end); with them the speaking model's
    // closing time token, one second into each window, ends its segment.
    void segmentTimes_data()
    {
        QTest::addColumn<bool>("timestamps");
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QList<long long>>("times"); // start and end of each result
        QTest::newRow("with segment times") << true << 3 << QList<long long>{0, 1000};
        QTest::newRow("without") << false << 3 << QList<long long>{0, 3000};
        QTest::newRow("with, two windows") << true << 40 << QList<long long>{0, 1000, 30000, 31000};
        QTest::newRow("without, two windows")
            << false << 40 << QList<long long>{0, 30000, 30000, 40000};
    }

    void segmentTimes()
    {
        QFETCH(bool, timestamps);
        QFETCH(int, seconds);
        QFETCH(QList<long long>, times);
        QString error;
        const QString path =
            velmora::testing::generateSpeakingTestModel(m_dir.path(), u"Hello world."_qs, &error);
        QVERIFY2(!path.isEmpty(), qPrintable(error));
        WhisperSpeechBackend backend({1});
        auto model = backend.loadModel(path.toStdString());
        QVERIFY(model);
        auto engine = (*model)->createEngine();
        QVERIFY(engine);
        TranscribeOptions options;
        options.language = "en";
        options.timestamps = timestamps;
        const auto results = (*engine)->transcribe(testSignal(seconds), {}, options);
        QVERIFY2(results, results ? "" : results.error().description.c_str());
        QList<long long> actual;
        for (const SpeechResult &result : *results) {
            QCOMPARE(QString::fromStdString(result.text), u" Hello world."_qs);
            actual << result.startMs << result.endMs;
        }
        QCOMPARE(actual, times);
    }

    // The languages offered to the user are exactly whisper.cpp's, code for code, and each
    // name is whisper's own.
    void languagesAreWhispers()
    {
        const auto languages = speechLanguages();
        QCOMPARE(int(languages.size()), whisper_lang_max_id() + 1);
        for (int id = 0; id <= whisper_lang_max_id(); ++id) {
            const SpeechLanguage &language = languages[std::size_t(id)];
            QCOMPARE(QString::fromLatin1(language.code), QString::fromLatin1(whisper_lang_str(id)));
            QCOMPARE(QString::fromLatin1(language.name).toLower(),
                     QString::fromLatin1(whisper_lang_str_full(id)));
            QVERIFY(isSpeechLanguage(language.code));
        }
        for (const char *unknown : {"auto", "", "english", "EN", "xx", "en "})
            QVERIFY2(!isSpeechLanguage(unknown), unknown);
    }

    // A language that is set goes to whisper.cpp as it is: no detection pass (an extra run of
    // the encoder), and the results say the language they were heard in. On automatic the
    // detected one is reported. A code whisper does not know is refused before any work.
    void spokenLanguage_data()
    {
        QTest::addColumn<QString>("asked");
        QTest::addColumn<bool>("detects");
        QTest::addColumn<QString>("heard");
        QTest::newRow("automatic") << "auto" << true << "en";
        QTest::newRow("left empty") << "" << true << "en";
        QTest::newRow("English") << "en" << false << "en";
        QTest::newRow("German") << "de" << false << "de";
        QTest::newRow("Cantonese, three letters") << "yue" << false << "yue";
    }

    void spokenLanguage()
    {
        QFETCH(QString, asked);
        QFETCH(bool, detects);
        QFETCH(QString, heard);
        QString error;
        const QString path =
            velmora::testing::generateSpeakingTestModel(m_dir.path(), u"Hello world."_qs, &error);
        QVERIFY2(!path.isEmpty(), qPrintable(error));
        WhisperSpeechBackend backend({1});
        auto model = backend.loadModel(path.toStdString());
        QVERIFY(model);
        auto engine = (*model)->createEngine();
        QVERIFY(engine);

        whisper_log_set(collectWhisperLog, nullptr);
        g_whisperLog.clear();
        TranscribeOptions options;
        options.language = asked.toStdString();
        const auto results = (*engine)->transcribe(testSignal(3), {}, options);
        QVERIFY2(results, results ? "" : results.error().description.c_str());
        QCOMPARE(QString::fromStdString(joinResults(*results)), u"Hello world."_qs);
        for (const SpeechResult &result : *results)
            QCOMPARE(QString::fromStdString(result.language), heard);
        QCOMPARE(g_whisperLog.find("auto-detected language") != std::string::npos, detects);
    }

    void unknownLanguageRefused()
    {
        WhisperSpeechBackend backend({1});
        auto model = backend.loadModel(m_model.toStdString());
        QVERIFY(model);
        auto engine = (*model)->createEngine();
        QVERIFY(engine);
        TranscribeOptions options;
        options.language = "klingon";
        const auto results = (*engine)->transcribe(testSignal(1), {}, options);
        QVERIFY(!results);
        QCOMPARE(results.error().kind, SpeechError::Kind::UnknownLanguage);
        QVERIFY2(QString::fromStdString(results.error().description).contains(u"\"klingon\""),
                 results.error().description.c_str());
    }
};

QTEST_GUILESS_MAIN(SpeechEngineTest)
#include "test_speech_engine.moc"
