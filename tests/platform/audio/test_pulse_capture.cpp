// Capture from the test session's PulseAudio server: its null speaker's sound reaches both the
// default microphone (a copy of the speaker's monitor) and the system-audio capture.
#include "platform/audio/pulse_audio_capture.h"
#include "platform/audio/resampler.h"
#include "platform/audio/sample_collector.h"
#include "platform/audio/wav_file.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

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
    }
};

QTEST_GUILESS_MAIN(PulseCaptureTest)
#include "test_pulse_capture.moc"
