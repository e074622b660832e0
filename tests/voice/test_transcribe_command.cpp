// `velmora --transcribe`: the text of a WAV file on standard output, or one line on standard
// error and exit status 1.
#include "platform/audio/wav_file.h"
#include "platform/speech/whisper_speech_backend.h"
#include "voice/transcribe_command.h"
#include "whisper_test_model.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <cstdio>

using namespace velmora;

namespace {

// status stays -1 until runTranscribe returns. out and err hold everything written to each stream.
struct Output
{
    int status = -1;
    QString out;
    QString err;
};

// The file is rewound because runTranscribe leaves the position at the end. It is closed here, so
// each file can be read back only once.
QString readBack(std::FILE *file)
{
    std::rewind(file);
    QByteArray bytes;
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, file))
        bytes.append(buffer, qsizetype(n));
    std::fclose(file);
    return QString::fromUtf8(bytes);
}

// Each call builds a fresh backend, so no model loaded by one run is reused by the next.
Output run(const TranscribeRequest &request)
{
    speech::WhisperSpeechBackend backend({1});
    std::FILE *out = std::tmpfile();
    std::FILE *err = std::tmpfile();
    Output result;
    result.status = runTranscribe(request, backend, out, err);
    result.out = readBack(out);
    result.err = readBack(err);
    return result;
}

} // namespace

class TranscribeCommandTest : public QObject
{
    Q_OBJECT

private:
    // The directory holds the generated model, clip.wav and the files individual tests write, and
    // it lasts for the whole test case.
    QTemporaryDir m_dir;
    QString m_model;
    QString m_wav;

private Q_SLOTS:
    void initTestCase()
    {
        QString error;
        m_model = velmora::testing::generateWhisperTestModel(m_dir.path(), &error);
        QVERIFY2(!m_model.isEmpty(), qPrintable(error));
        // Two seconds of stereo at 44.1 kHz: converted before transcription.
        std::vector<float> stereo(44100 * 2 * 2);
        for (std::size_t i = 0; i < stereo.size(); ++i)
            stereo[i] = 0.3f * float(std::sin(double(i / 2) * 0.05));
        m_wav = m_dir.filePath(QStringLiteral("clip.wav"));
        // writeWav writes mono; two channels are made by hand below.
        QVERIFY(audio::writeWav(m_wav.toStdString(), 88200, stereo));
        QFile file(m_wav);
        QVERIFY(file.open(QIODevice::ReadWrite));
        // These offsets follow the standard 44-byte WAV header: channels at 22, sample rate at 24,
        // byte rate at 28, block align at 32, all little-endian.
        QByteArray header = file.read(44);
        header[22] = 2;                                                   // channels
        // 0xAC44 is 44100. Byte 27 is left as it is because the old rate 88200 already has a zero
        // there.
        header[24] = char(0x44), header[25] = char(0xAC), header[26] = 0; // 44100
        // 44100 frames × 2 channels × 4 bytes = 352800, matching the 8-byte block align below.
        const quint32 byteRate = 44100 * 8;
        for (int i = 0; i < 4; ++i)
            header[28 + i] = char((byteRate >> (8 * i)) & 0xff);
        header[32] = 8; // block align
        file.seek(0);
        file.write(header);
    }

    void printsTheText()
    {
        // In this request the standard error carries a duration line, 2000.0 ms, so the patched
        // 44.1 kHz stereo header was read as two seconds.
        const Output result = run({m_wav, m_model, 1, true});
        QCOMPARE(result.status, 0);
        QVERIFY(result.out.endsWith(u'\n'));
        // The output has exactly one newline more than its trimmed text, which means one trailing
        // newline and no blank lines.
        QCOMPARE(result.out.count(u'\n'), 1 + result.out.trimmed().count(u'\n'));
        QVERIFY2(result.err.contains(u"audio: 2000.0 ms"), qPrintable(result.err));
    }

    // A generated model that writes a known text for any audio: the whole path from the WAV
    // file to standard output, checked to the character.
    void printsWhatTheModelSays_data()
    {
        QTest::addColumn<QString>("says");
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("printed");
        QTest::newRow("short") << "Hello world." << 2 << "Hello world.\n";
        QTest::newRow("punctuation, a repeated word")
            << "Send the report, please! The end." << 2 << "Send the report, please! The end.\n";
        // Two 30-second windows, one text each; each text starts with a space, as whisper's
        // do, and the joining adds one more between them without other cleaning.
        QTest::newRow("two windows") << "Hello world." << 45 << "Hello world.  Hello world.\n";
    }

    void printsWhatTheModelSays()
    {
        QFETCH(QString, says);
        QFETCH(int, seconds);
        QFETCH(QString, printed);
        QString error;
        const QString model =
            velmora::testing::generateSpeakingTestModel(m_dir.path(), says, &error);
        QVERIFY2(!model.isEmpty(), qPrintable(error));
        // The samples are written at 16000 Hz, so the file needs no rate conversion.
        std::vector<float> samples(std::size_t(16000 * seconds));
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = 0.2f * float(std::sin(double(i) * 0.07));
        const QString wav = m_dir.filePath(QStringLiteral("speech-%1.wav").arg(seconds));
        QVERIFY(audio::writeWav(wav.toStdString(), 16000, samples));

        // This request writes nothing to standard error, which the last check relies on.
        const Output result = run({wav, model, 1});
        QCOMPARE(result.status, 0);
        QCOMPARE(result.out, printed);
        QVERIFY2(result.err.isEmpty(), qPrintable(result.err));
    }

    void failsWithOneLine_data()
    {
        QTest::addColumn<QString>("wav");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("message");
        // An empty model means the valid generated model is used, so only the audio path is at
        // fault.
        QTest::newRow("missing file") << "none.wav"
                                      << ""
                                      << "none.wav: no such file";
        QTest::newRow("not a WAV") << "text.wav"
                                   << ""
                                   << "cannot read the audio";
        QTest::newRow("missing model") << "clip.wav"
                                       << "none.bin"
                                       << "no such model file";
        QTest::newRow("damaged model") << "clip.wav"
                                       << "damaged.bin"
                                       << "cannot be used";
    }

    void failsWithOneLine()
    {
        QFETCH(QString, wav);
        QFETCH(QString, model);
        QFETCH(QString, message);
        // text.wav and damaged.bin are rewritten for every row. damaged.bin holds only the first
        // half of the valid model.
        QFile text(m_dir.filePath(QStringLiteral("text.wav")));
        QVERIFY(text.open(QIODevice::WriteOnly | QIODevice::Truncate));
        text.write("this is text, not audio");
        text.close();
        QFile damaged(m_dir.filePath(QStringLiteral("damaged.bin")));
        QFile original(m_model);
        QVERIFY(original.open(QIODevice::ReadOnly));
        QVERIFY(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
        damaged.write(original.read(original.size() / 2));
        damaged.close();

        // The paths are resolved inside the test directory, where none.wav and none.bin are never
        // created.
        const Output result =
            run({m_dir.filePath(wav), model.isEmpty() ? m_model : m_dir.filePath(model)});
        QCOMPARE(result.status, 1);
        QVERIFY(result.out.isEmpty());
        // A failure must be exactly one line, prefixed "velmora: ", with nothing on standard
        // output.
        QCOMPARE(result.err.count(u'\n'), 1);
        QVERIFY2(result.err.startsWith(u"velmora: ") && result.err.contains(message),
                 qPrintable(result.err));
    }

    void commandRunsWithoutADisplay()
    {
        QProcess velmora;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Without DISPLAY or WAYLAND_DISPLAY and with xcb forced, a GUI application cannot start,
        // so exit status 0 shows the command never creates one.
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        velmora.setProcessEnvironment(environment);
        velmora.start(QStringLiteral(VELMORA_BINARY),
                      {QStringLiteral("--transcribe"), m_wav, QStringLiteral("--model"), m_model,
                       QStringLiteral("--threads"), QStringLiteral("1")});
        // Two minutes allows for the real model on one thread.
        QVERIFY(velmora.waitForFinished(120'000));
        QCOMPARE(velmora.exitCode(), 0);
        QVERIFY(!velmora.readAllStandardOutput().isEmpty());

        // The same process object and environment are reused. Without --model, the missing WAV
        // must still fail with one line.
        velmora.start(QStringLiteral(VELMORA_BINARY),
                      {QStringLiteral("--transcribe"), m_dir.filePath(QStringLiteral("none.wav"))});
        QVERIFY(velmora.waitForFinished(30'000));
        QCOMPARE(velmora.exitCode(), 1);
        QCOMPARE(velmora.readAllStandardError().count('\n'), 1);
    }

    // `--language CODE` reaches the engine (a set language skips detection; the speaking
    // model says its text whatever the language); a code the engine does not know is refused
    // with one line and exit status 1, before the model is loaded.
    void languageOption_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::newRow("German") << "de" << 0 << "Hello world.\n" << "";
        QTest::newRow("auto") << "auto" << 0 << "Hello world.\n" << "";
        QTest::newRow("unknown")
            << "xx" << 1 << ""
            << "--language: \"xx\" is not a language code the speech model knows";
    }

    void languageOption()
    {
        QFETCH(QString, language);
        QFETCH(int, status);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QString error;
        const QString model =
            velmora::testing::generateSpeakingTestModel(m_dir.path(), u"Hello world."_qs, &error);
        QVERIFY2(!model.isEmpty(), qPrintable(error));
        QProcess velmora;
        velmora.start(QStringLiteral(VELMORA_BINARY),
                      {QStringLiteral("--transcribe"), m_wav, QStringLiteral("--model"), model,
                       QStringLiteral("--threads"), QStringLiteral("1"),
                       QStringLiteral("--language"), language});
        QVERIFY(velmora.waitForFinished(120'000));
        QCOMPARE(velmora.exitCode(), status);
        QCOMPARE(QString::fromUtf8(velmora.readAllStandardOutput()), out);
        const QString written = QString::fromUtf8(velmora.readAllStandardError());
        // An empty expected err means nothing may be written to standard error.
        if (err.isEmpty()) {
            QVERIFY2(written.isEmpty(), qPrintable(written));
        } else {
            QVERIFY2(written.contains(err), qPrintable(written));
            QCOMPARE(written.count(u'\n'), 1);
        }
    }
};

QTEST_GUILESS_MAIN(TranscribeCommandTest)
#include "test_transcribe_command.moc"
