// Capture from the test session's PulseAudio server: its null speaker's sound reaches both the
// default microphone (a copy of the speaker's monitor) and the system-audio capture.
#include "platform/audio/pulse_audio_capture.h"
#include "platform/audio/resampler.h"
#include "platform/audio/sample_collector.h"
#include "platform/audio/wav_file.h"
#include "pulse_server.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>

using namespace velmora::audio;

namespace {

// First and last sample above a threshold: where the speech is.
std::pair<std::size_t, std::size_t> voicedSpan(const std::vector<float> &samples)
{
    constexpr float threshold = 0.02f;
    std::size_t first = samples.size(), last = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (std::abs(samples[i]) > threshold) {
            first = std::min(first, i);
            last = i;
        }
    }
    return {first, last};
}

} // namespace

class PulseCaptureTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

private Q_SLOTS:
    void speechReachesMicrophoneAndSystemAudio()
    {
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
            QSKIP("needs the test session's sound server (scripts/with-test-session)");
        if (QStandardPaths::findExecutable(QStringLiteral("espeak-ng")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("paplay")).isEmpty())
            QSKIP("needs espeak-ng and paplay");

        const QString speech = m_dir.filePath(QStringLiteral("speech.wav"));
        QCOMPARE(QProcess::execute(QStringLiteral("espeak-ng"),
                                   {QStringLiteral("-w"), speech,
                                    QStringLiteral("Velmora hears the speaker through the "
                                                   "microphone and the system audio.")}),
                 0);
        const auto spoken = readWav(speech.toStdString());
        QVERIFY(spoken);
        const auto reference =
            toSpeechFormat(spoken->samples, spoken->channels, spoken->sampleRate);
        const auto [refFirst, refLast] = voicedSpan(reference);
        const double spokenSeconds = double(refLast - refFirst) / kSpeechRate;
        QVERIFY(spokenSeconds > 1.0);

        SampleCollector microphone, system;
        std::atomic<int> levels{0};
        microphone.setLevelCallback([&levels](float) { ++levels; });
        PulseAudioCapture microphoneCapture(CaptureDevice::Microphone);
        PulseAudioCapture systemCapture(CaptureDevice::SystemAudio);
        const auto micFormat = microphoneCapture.start(microphone);
        QVERIFY2(micFormat, micFormat ? "" : micFormat.error().description.c_str());
        QCOMPARE(micFormat->sampleRate, kSpeechRate);
        QCOMPARE(micFormat->channels, 1);
        const auto systemFormat = systemCapture.start(system);
        QVERIFY2(systemFormat, systemFormat ? "" : systemFormat.error().description.c_str());

        QCOMPARE(QProcess::execute(QStringLiteral("paplay"), {speech}), 0);
        QTest::qWait(500);
        microphoneCapture.stop();
        systemCapture.stop();

        for (SampleCollector *collector : {&microphone, &system}) {
            const auto captured = collector->take();
            const auto [first, last] = voicedSpan(captured);
            QVERIFY2(first < last, "nothing above the threshold was captured");
            const double seconds = double(last - first) / kSpeechRate;
            QVERIFY2(std::abs(seconds - spokenSeconds) <= 0.1 * spokenSeconds,
                     qPrintable(QStringLiteral("captured %1 s of speech, played %2 s")
                                    .arg(seconds)
                                    .arg(spokenSeconds)));
            const std::span<const float> voiced(captured.data() + first, last - first);
            QVERIFY(rootMeanSquare(voiced) > kSilenceGate);
        }
        // A level per 4096-frame buffer: the speech and the half second after it.
        QVERIFY(levels >= int(spokenSeconds * kSpeechRate / kBufferFrames));
    }

    // A second output beside the session's speaker: the list names both, a capture of the
    // second one's monitor hears what plays there and the default output's does not; an output
    // that is gone fails the start as no device.
    void chosenOutput()
    {
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
            QSKIP("needs the test session's sound server (scripts/with-test-session)");
        for (const char *tool : {"espeak-ng", "paplay", "pactl"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                QSKIP("needs espeak-ng, paplay and pactl");
        QProcess load;
        load.start(QStringLiteral("pactl"),
                   {QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                    QStringLiteral("sink_name=velmora_call"),
                    QStringLiteral("sink_properties=device.description=Call-Headset")});
        QVERIFY(load.waitForFinished(5000));
        QCOMPARE(load.exitCode(), 0);
        const QString module = QString::fromLatin1(load.readAllStandardOutput()).trimmed();
        const auto unload = qScopeGuard([&module] {
            QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("unload-module"), module});
        });

        const auto outputs = PulseAudioCapture::listOutputs();
        QVERIFY2(outputs, outputs ? "" : outputs.error().description.c_str());
        const auto listed = [&outputs](const OutputDevice &wanted) {
            return std::find(outputs->begin(), outputs->end(), wanted) != outputs->end();
        };
        QVERIFY(listed(OutputDevice{"velmora_speaker", "Test-Speaker"}));
        QVERIFY(listed(OutputDevice{"velmora_call", "Call-Headset"}));

        const QString speech = m_dir.filePath(QStringLiteral("call.wav"));
        QCOMPARE(QProcess::execute(QStringLiteral("espeak-ng"),
                                   {QStringLiteral("-w"), speech,
                                    QStringLiteral("The call plays on the headset.")}),
                 0);
        SampleCollector chosen, fallback;
        PulseAudioCapture chosenCapture(CaptureDevice::SystemAudio, {}, "velmora_call");
        PulseAudioCapture defaultCapture(CaptureDevice::SystemAudio);
        const auto started = chosenCapture.start(chosen);
        QVERIFY2(started, started ? "" : started.error().description.c_str());
        QVERIFY(defaultCapture.start(fallback));
        QCOMPARE(QProcess::execute(QStringLiteral("paplay"),
                                   {QStringLiteral("--device=velmora_call"), speech}),
                 0);
        QTest::qWait(300);
        chosenCapture.stop();
        defaultCapture.stop();
        const auto heard = chosen.take();
        const auto [first, last] = voicedSpan(heard);
        QVERIFY2(first < last && double(last - first) / kSpeechRate > 1.0,
                 "the chosen output's monitor did not hear the speech");
        QVERIFY(rootMeanSquare(std::span<const float>(heard).subspan(first, last - first)) >
                kSilenceGate);
        const auto other = fallback.take();
        QVERIFY(!other.empty());
        QVERIFY2(rootMeanSquare(other) < kSilenceGate, "the default output heard the call");

        SampleCollector none;
        PulseAudioCapture gone(CaptureDevice::SystemAudio, {}, "velmora_unplugged");
        const auto failed = gone.start(none);
        QVERIFY(!failed);
        QCOMPARE(failed.error().kind, AudioError::Kind::NoDevice);
        QVERIFY2(QString::fromStdString(failed.error().description).contains(u"velmora_unplugged"),
                 failed.error().description.c_str());
    }

    void noSoundServer()
    {
        SampleCollector collector;
        PulseAudioCapture capture(CaptureDevice::Microphone,
                                  "unix:" +
                                      m_dir.filePath(QStringLiteral("no-server")).toStdString());
        QElapsedTimer timer;
        timer.start();
        const auto started = capture.start(collector);
        QVERIFY(!started);
        QCOMPARE(started.error().kind, AudioError::Kind::NoServer);
        QVERIFY2(QString::fromStdString(started.error().description).contains(u"No sound server"),
                 started.error().description.c_str());
        QVERIFY(timer.elapsed() < 4000);
        capture.stop(); // harmless after a failed start

        const auto outputs = PulseAudioCapture::listOutputs(
            "unix:" + m_dir.filePath(QStringLiteral("no-server")).toStdString());
        QVERIFY(!outputs);
        QCOMPARE(outputs.error().kind, AudioError::Kind::NoServer);
    }

    // The sound server dies in the middle of a recording: the capture says so (once) instead
    // of going silent, and what it had captured stays in the collector. A stop() asked for
    // is no interruption.
    void soundServerGoesAway()
    {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
        if (program.isEmpty())
            QSKIP("pulseaudio is not installed");
        std::mutex lock;
        std::vector<AudioError> heard;
        const auto listen = [&](const AudioError &error) {
            std::lock_guard guard(lock);
            heard.push_back(error);
        };
        const auto heardCount = [&] {
            std::lock_guard guard(lock);
            return heard.size();
        };

        velmora::testing::PulseServer server;
        const QString failure =
            server.start(program, m_dir.filePath(QStringLiteral("dies")),
                         {QStringLiteral("module-null-sink sink_name=velmora_test")});
        if (!failure.isEmpty())
            QSKIP(qPrintable(QStringLiteral("pulseaudio did not start: ") + failure));

        // Stopped as asked: nothing to report.
        {
            SampleCollector collector;
            PulseAudioCapture capture(CaptureDevice::Microphone, server.server().toStdString());
            capture.setInterruptionHandler(listen);
            QVERIFY(capture.start(collector));
            QTest::qWait(300);
            capture.stop();
            QCOMPARE(heardCount(), std::size_t(0));
        }

        SampleCollector collector;
        PulseAudioCapture capture(CaptureDevice::Microphone, server.server().toStdString());
        capture.setInterruptionHandler(listen);
        const auto started = capture.start(collector);
        QVERIFY2(started, started ? "" : started.error().description.c_str());
        // A null sink's monitor delivers silence at the stream's pace.
        QVERIFY(
            QTest::qWaitFor([&] { return collector.size() >= std::size_t(kBufferFrames); }, 5000));
        server.kill();
        QVERIFY(QTest::qWaitFor([&] { return heardCount() > 0; }, 5000));
        {
            std::lock_guard guard(lock);
            QCOMPARE(heard.front().kind, AudioError::Kind::NoServer);
            QVERIFY2(QString::fromStdString(heard.front().description)
                         .contains(QStringLiteral("went away during the recording")),
                     heard.front().description.c_str());
        }
        QVERIFY(collector.take().size() >= std::size_t(kBufferFrames));
        capture.stop();
        QCOMPARE(heardCount(), std::size_t(1));
    }
};

QTEST_GUILESS_MAIN(PulseCaptureTest)
#include "test_pulse_capture.moc"
