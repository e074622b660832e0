// The speech engine's choice of processor code. The choice is made once per process, so each
// case runs this program again as a child ("--child MODEL") with its own environment; the child
// prints the code it loaded and what the speaking model wrote with it.
#include "platform/speech/speech_engine.h"
#include "platform/speech/whisper_speech_backend.h"
#include "whisper_test_model.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <dlfcn.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>

using namespace velmora::speech;
using namespace Qt::StringLiterals;

namespace {

const QString kSaid = u"Hello world."_s;

// Three seconds of a voice-like signal (the speaking model writes its text for any audio).
std::vector<float> voice()
{
    std::vector<float> samples(std::size_t(kSampleRate * 3));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = float(0.2 * std::sin(2 * std::numbers::pi * 150 * double(i) / kSampleRate));
    return samples;
}

// The child: "code: NAME" and "file: PATH", or "code error: WHY"; then "text: ..." or
// "load error: ...".
int child(const char *modelPath)
{
    if (const auto code = speechCpuCode())
        std::printf("code: %s\nfile: %s\n", code->name.c_str(), code->file.c_str());
    else
        std::printf("code error: %s\n", code.error().c_str());
    WhisperSpeechBackend backend({1});
    auto model = backend.loadModel(modelPath);
    if (!model) {
        std::printf("load error: %s\n", model.error().description.c_str());
        return 0;
    }
    auto engine = (*model)->createEngine();
    if (!engine)
        return 1;
    TranscribeOptions options;
    options.language = "en";
    options.timestamps = false;
    options.temperatureFallback = false;
    const auto results = (*engine)->transcribe(voice(), {}, options);
    std::printf("text: %s\n", results ? joinResults(*results).c_str() : "(failed)");
    return 0;
}

// Runs the child with VELMORA_SPEECH_CPU set to `asked` (unset when empty); its lines by key.
QMap<QString, QString> runChild(const QString &model, const QString &asked)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(u"VELMORA_SPEECH_CPU"_s);
    if (!asked.isEmpty())
        environment.insert(u"VELMORA_SPEECH_CPU"_s, asked);
    process.setProcessEnvironment(environment);
    process.start(QCoreApplication::applicationFilePath(), {u"--child"_s, model});
    QMap<QString, QString> lines;
    if (!process.waitForFinished(120'000) || process.exitCode() != 0) {
        lines[u"failed"_s] = QString::fromLocal8Bit(process.readAllStandardError());
        return lines;
    }
    for (const QString &line : QString::fromUtf8(process.readAllStandardOutput()).split(u'\n')) {
        const qsizetype colon = line.indexOf(u": "_s);
        if (colon > 0)
            lines[line.left(colon)] = line.mid(colon + 2);
    }
    return lines;
}

bool builtWithCpuModules()
{
#ifdef GGML_BACKEND_DL
    return true;
#else
    return false;
#endif
}

} // namespace

class SpeechCpuCodeTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_model;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QString error;
        m_model = velmora::testing::generateSpeakingTestModel(m_dir.path(), kSaid, &error);
        QVERIFY2(!m_model.isEmpty(), qPrintable(error));
    }

    // Left to itself the engine loads the module that scores highest on this processor (each
    // module scores itself: 0 for one this processor cannot run), and transcribes with it.
    void loadsTheBestScoringModule()
    {
        const auto lines = runChild(m_model, {});
        QVERIFY2(!lines.contains(u"failed"_s), qPrintable(lines.value(u"failed"_s)));
        QVERIFY2(lines.contains(u"code"_s), qPrintable(lines.value(u"code error"_s)));
        QCOMPARE(lines.value(u"text"_s), kSaid);
        if (!builtWithCpuModules()) {
            QCOMPARE(lines.value(u"code"_s), u"built-in"_s);
            return;
        }
        const QFileInfo chosen(lines.value(u"file"_s));
        QCOMPARE(chosen.fileName(), u"libggml-cpu-%1.so"_s.arg(lines.value(u"code"_s)));

        QMap<QString, int> scores;
        for (const QFileInfo &module :
             QDir(chosen.absolutePath()).entryInfoList({u"libggml-cpu-*.so"_s}, QDir::Files)) {
            void *handle =
                dlopen(module.absoluteFilePath().toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
            QVERIFY2(handle, dlerror());
            using Score = int (*)();
            const auto score = reinterpret_cast<Score>(dlsym(handle, "ggml_backend_score"));
            QVERIFY2(score, qPrintable(module.fileName()));
            scores[module.fileName()] = score();
            dlclose(handle);
        }
        QVERIFY2(scores.size() > 1, "the build has one CPU module only");
        QVERIFY(scores.value(chosen.fileName()) > 0);
        for (auto it = scores.cbegin(); it != scores.cend(); ++it)
            QVERIFY2(
                it.value() <= scores.value(chosen.fileName()),
                qPrintable(it.key() + u" scores higher than the chosen "_s + chosen.fileName()));
    }

    // VELMORA_SPEECH_CPU asks for one module by name. The plain x86-64 code runs anywhere and
    // must write what the chosen code writes; a name with no module, or one that is no module
    // name at all, leaves the engine without code, and it refuses models with the reason.
    void askedModule_data()
    {
        QTest::addColumn<QString>("asked");
        QTest::addColumn<QString>("error"); // empty: the module is loaded and transcribes
        QTest::newRow("plain x86-64") << u"x64"_s << QString();
        QTest::newRow("AVX2 baseline") << u"haswell"_s << QString();
        QTest::newRow("no such module")
            << u"nosuch"_s << u"there is no processor code \"nosuch\""_s;
        QTest::newRow("a path") << u"../x64"_s << u"is not the name of a processor code"_s;
        QTest::newRow("a module's file name")
            << u"libggml-cpu-x64.so"_s << u"is not the name of a processor code"_s;
    }

    void askedModule()
    {
        if (!builtWithCpuModules())
            QSKIP("this build has one copy of the processor code");
        QFETCH(QString, asked);
        QFETCH(QString, error);
#if defined(__x86_64__)
        if (asked == u"haswell"_s && !__builtin_cpu_supports("avx2"))
            QSKIP("this processor has no AVX2");
#endif
        const auto lines = runChild(m_model, asked);
        QVERIFY2(!lines.contains(u"failed"_s), qPrintable(lines.value(u"failed"_s)));
        if (error.isEmpty()) {
            QCOMPARE(lines.value(u"code"_s), asked);
            QCOMPARE(lines.value(u"text"_s), kSaid);
            return;
        }
        QVERIFY(!lines.contains(u"code"_s));
        QVERIFY2(lines.value(u"code error"_s).contains(error),
                 qPrintable(lines.value(u"code error"_s)));
        QVERIFY2(lines.value(u"load error"_s).startsWith(u"Speech recognition cannot run: "_s) &&
                     lines.value(u"load error"_s).contains(error),
                 qPrintable(lines.value(u"load error"_s)));
    }
};

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--child") == 0)
        return child(argv[2]);
    QCoreApplication app(argc, argv);
    SpeechCpuCodeTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_speech_cpu_code.moc"
