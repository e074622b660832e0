// Audio without a sound server: sample picking, level, WAV files, resampling, the collector.
#include "platform/audio/audio_mix.h"
#include "platform/audio/resampler.h"
#include "platform/audio/sample_collector.h"
#include "platform/audio/wav_file.h"
#include "platform/audio/wav_file_capture.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <cstring>
#include <numbers>
#include <thread>

using namespace velmora::audio;

Q_DECLARE_METATYPE(std::vector<float>)

namespace {

std::vector<float> sine(double frequency, int rate, double seconds, float amplitude = 0.5f)
{
    std::vector<float> samples(std::size_t(rate * seconds));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] =
            amplitude * float(std::sin(2 * std::numbers::pi * frequency * double(i) / rate));
    return samples;
}

// Writes a WAV file by hand in any encoding, with `channels` copies of `mono` interleaved.
QByteArray wavBytes(const std::vector<float> &mono, int rate, int channels, int bits, bool isFloat,
                    bool extensible)
{
    QByteArray data;
    for (float v : mono) {
        for (int c = 0; c < channels; ++c) {
            const double s = double(v);
            if (isFloat && bits == 32) {
                const float f = float(s);
                data.append(reinterpret_cast<const char *>(&f), 4);
            } else if (isFloat) {
                data.append(reinterpret_cast<const char *>(&s), 8);
            } else if (bits == 8) {
                data.append(char(std::uint8_t(std::lround(s * 127.0) + 128)));
            } else {
                const std::int64_t scaled = std::llround(s * double((1LL << (bits - 1)) - 1));
                for (int b = 0; b < bits / 8; ++b)
                    data.append(char((scaled >> (8 * b)) & 0xff));
            }
        }
    }
    const auto u16 = [](int v) { return QByteArray(1, char(v & 0xff)) + char((v >> 8) & 0xff); };
    const auto u32 = [&](quint32 v) { return u16(int(v & 0xffff)) + u16(int(v >> 16)); };
    const int format = isFloat ? 3 : 1;
    QByteArray fmt = u16(extensible ? 0xFFFE : format) + u16(channels) + u32(quint32(rate)) +
                     u32(quint32(rate * channels * bits / 8)) + u16(channels * bits / 8) +
                     u16(bits);
    if (extensible)
        fmt += u16(22) + u16(bits) + u32(0) + u16(format) +
               QByteArray::fromHex("000000001000800000aa00389b71");
    QByteArray out = "WAVE";
    out += "fmt " + u32(quint32(fmt.size())) + fmt;
    out += "LIST" + u32(4) + "INFO"; // a chunk to skip
    out += "data" + u32(quint32(data.size())) + data;
    return "RIFF" + u32(quint32(out.size())) + out;
}

} // namespace

class AudioTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

private Q_SLOTS:
    void pickingSamples_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<QList<int>>("firstIndices");
        QTest::addColumn<int>("count");
        // 4096 frames per buffer.
        QTest::newRow("44.1 kHz") << 44100 << QList<int>{0, 2, 5, 8, 11, 13, 16, 19, 22} << 1487;
        QTest::newRow("48 kHz") << 48000 << QList<int>{0, 3, 6, 9, 12} << 1366;
        QTest::newRow("16 kHz: all") << 16000 << QList<int>{0, 1, 2, 3} << 4096;
        QTest::newRow("8 kHz: all, no upsampling") << 8000 << QList<int>{0, 1, 2} << 4096;
    }

    void pickingSamples()
    {
        QFETCH(int, rate);
        QFETCH(QList<int>, firstIndices);
        QFETCH(int, count);
        std::vector<float> buffer(kBufferFrames);
        for (std::size_t i = 0; i < buffer.size(); ++i)
            buffer[i] = float(i);
        std::vector<float> picked;
        pickSamples(buffer, rate, picked);
        QCOMPARE(int(picked.size()), count);
        for (int i = 0; i < firstIndices.size(); ++i)
            QCOMPARE(int(picked[std::size_t(i)]), firstIndices[i]);
    }

    void levelAndLoudness()
    {
        const std::vector<float> quiet(1000, 0.01f);
        QVERIFY(std::abs(bufferLevel(quiet) - 0.1f) < 1e-5f);
        const std::vector<float> loud(1000, -0.5f);
        QCOMPARE(bufferLevel(loud), 1.0f); // clamped
        QCOMPARE(bufferLevel({}), 0.0f);
        QCOMPARE(rootMeanSquare({}), 0.0f);
        const auto tone = sine(440, 16000, 1.0, 0.5f);
        QVERIFY(std::abs(rootMeanSquare(tone) - 0.5f / std::sqrt(2.0f)) < 1e-3f);
        QVERIFY(rootMeanSquare(std::vector<float>(1000, 0.004f)) < kSilenceGate);
    }

    void readingWavFiles_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("bits");
        QTest::addColumn<bool>("isFloat");
        QTest::addColumn<bool>("extensible");
        QTest::addColumn<float>("tolerance");
        QTest::newRow("16-bit stereo 44.1 kHz") << 44100 << 2 << 16 << false << false << 1e-4f;
        QTest::newRow("8-bit mono") << 8000 << 1 << 8 << false << false << 1e-2f;
        QTest::newRow("24-bit extensible") << 48000 << 2 << 24 << false << true << 1e-6f;
        QTest::newRow("32-bit integer") << 16000 << 1 << 32 << false << false << 1e-6f;
        QTest::newRow("float") << 22050 << 1 << 32 << true << false << 0.0f;
        QTest::newRow("double, 6 channels") << 16000 << 6 << 64 << true << false << 1e-7f;
    }

    void readingWavFiles()
    {
        QFETCH(int, rate);
        QFETCH(int, channels);
        QFETCH(int, bits);
        QFETCH(bool, isFloat);
        QFETCH(bool, extensible);
        QFETCH(float, tolerance);
        const auto mono = sine(300, rate, 0.1);
        const QString path = m_dir.filePath(QStringLiteral("in.wav"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(wavBytes(mono, rate, channels, bits, isFloat, extensible));
        file.close();

        const auto wav = readWav(path.toStdString());
        QVERIFY2(wav, wav ? "" : wav.error().c_str());
        QCOMPARE(wav->sampleRate, rate);
        QCOMPARE(wav->channels, channels);
        QVERIFY(wav->complete);
        QCOMPARE(wav->samples.size(), mono.size() * std::size_t(channels));
        for (std::size_t i = 0; i < mono.size(); ++i)
            QVERIFY2(std::abs(wav->samples[i * std::size_t(channels)] - mono[i]) <= tolerance,
                     qPrintable(QString::number(i)));
    }

    void unreadableWavFiles_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("error");
        const QByteArray good = wavBytes(sine(300, 16000, 0.1), 16000, 1, 16, false, false);
        QTest::newRow("empty") << QByteArray() << "not a WAV file";
        QTest::newRow("text") << QByteArray("hello, this is not audio") << "not a WAV file";
        QTest::newRow("no data chunk") << good.left(48) << "no audio data";
        QByteArray alaw = good;
        alaw[20] = 6; // A-law
        QTest::newRow("compressed") << alaw << "not PCM or float";
        QByteArray noChannels = good;
        noChannels[22] = 0;
        QTest::newRow("no channels") << noChannels << "unusable format";
    }

    void unreadableWavFiles()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, error);
        const QString path = m_dir.filePath(QStringLiteral("bad.wav"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        file.close();
        const auto wav = readWav(path.toStdString());
        QVERIFY(!wav);
        QVERIFY2(QString::fromStdString(wav.error()).contains(error), wav.error().c_str());
    }

    void writerSurvivesBeingCutShort()
    {
        const QString path = m_dir.filePath(QStringLiteral("cut.wav"));
        const auto tone = sine(440, 16000, 0.5);
        {
            WavWriter writer;
            QVERIFY(writer.open(path.toStdString(), 16000));
            QVERIFY(writer.append(tone));
            // Never finished: as after a crash.
            const auto wav = readWav(path.toStdString());
            QVERIFY(wav);
            QVERIFY(!wav->complete);
            QCOMPARE(wav->samples.size(), tone.size());
            QVERIFY(writer.append(tone));
            QVERIFY(writer.finish());
        }
        const auto wav = readWav(path.toStdString());
        QVERIFY(wav);
        QVERIFY(wav->complete);
        QCOMPARE(wav->sampleRate, 16000);
        QCOMPARE(wav->samples.size(), tone.size() * 2);
        QCOMPARE(wav->samples[100], tone[100]);
    }

    void resamplingFiltersWhatCannotBeKept()
    {
        // 1 kHz passes at full strength; 10 kHz is above 16 kHz's limit and must be removed,
        // not folded back to 6 kHz as picking samples would.
        const auto low = resample(sine(1000, 48000, 1.0), 48000, 16000);
        QCOMPARE(int(low.size()), 16000);
        const std::span<const float> middle(low.data() + 1000, 14000);
        QVERIFY(std::abs(rootMeanSquare(middle) - 0.5f / std::sqrt(2.0f)) < 0.01f);

        const auto high = resample(sine(10000, 48000, 1.0), 48000, 16000);
        const std::span<const float> highMiddle(high.data() + 1000, 14000);
        QVERIFY2(rootMeanSquare(highMiddle) < 0.01f,
                 qPrintable(QString::number(rootMeanSquare(highMiddle))));

        // Up from 8 kHz keeps the tone; the speech format mixes channels.
        const auto up = resample(sine(500, 8000, 1.0), 8000, 16000);
        QCOMPARE(int(up.size()), 16000);
        QVERIFY(std::abs(rootMeanSquare(std::span<const float>(up.data() + 1000, 14000)) -
                         0.5f / std::sqrt(2.0f)) < 0.01f);
        const std::vector<float> stereo{0.2f, 0.4f, -1.0f, 1.0f};
        QCOMPARE(mixToMono(stereo, 2), (std::vector<float>{0.3f, 0.0f}));
    }

    void collectorPicksLevelsAndFeedsTheSink()
    {
        struct Sink : SampleSink
        {
            std::vector<float> written;
            void write(std::span<const float> samples) override
            {
                written.insert(written.end(), samples.begin(), samples.end());
            }
        } sink;
        std::vector<float> levels;
        SampleCollector collector;
        collector.setSink(&sink);
        collector.setLevelCallback([&levels](float level) { levels.push_back(level); });
        collector.begin(48000);
        collector.push(std::vector<float>(kBufferFrames, 0.05f));
        collector.push(std::vector<float>(kBufferFrames, 0.01f));
        QCOMPARE(levels.size(), std::size_t(2));
        QVERIFY(std::abs(levels[0] - 0.5f) < 1e-4f);
        QVERIFY(std::abs(collector.level() - 0.1f) < 1e-4f);
        const auto taken = collector.take();
        QCOMPARE(taken.size(), std::size_t(1366 * 2));
        QCOMPARE(sink.written, taken);
        QCOMPARE(collector.size(), std::size_t(0));
    }

    void mixingTracks_data()
    {
        QTest::addColumn<std::vector<float>>("microphone");
        QTest::addColumn<std::vector<float>>("system");
        QTest::addColumn<std::vector<float>>("mixed");
        QTest::newRow("clamped high, longer microphone")
            << std::vector<float>{0.8f, 0.5f} << std::vector<float>{0.5f}
            << std::vector<float>{1.0f, 0.5f};
        QTest::newRow("clamped low, longer system")
            << std::vector<float>{-0.9f} << std::vector<float>{-0.3f, 0.2f}
            << std::vector<float>{-1.0f, 0.2f};
        QTest::newRow("no system audio") << std::vector<float>{0.1f, -0.2f} << std::vector<float>{}
                                         << std::vector<float>{0.1f, -0.2f};
        QTest::newRow("no microphone")
            << std::vector<float>{} << std::vector<float>{0.3f} << std::vector<float>{0.3f};
    }

    void mixingTracks()
    {
        QFETCH(std::vector<float>, microphone);
        QFETCH(std::vector<float>, system);
        QFETCH(std::vector<float>, mixed);
        const auto result = mixTracks(microphone, system);
        QCOMPARE(result.size(), mixed.size());
        for (std::size_t i = 0; i < mixed.size(); ++i)
            QVERIFY(std::abs(result[i] - mixed[i]) < 1e-6f);
    }

    void wavFileSourceDeliversTheFirstChannel()
    {
        const QString path = m_dir.filePath(QStringLiteral("source.wav"));
        const auto mono = sine(300, 16000, 1.0);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(wavBytes(mono, 16000, 2, 16, false, false));
        file.close();

        SampleCollector collector;
        WavFileCapture source(path.toStdString());
        const auto format = source.start(collector);
        QVERIFY(format);
        QCOMPARE(format->sampleRate, 16000);
        QCOMPARE(format->channels, 2);
        source.waitUntilDone();
        const auto samples = collector.take();
        QCOMPARE(samples.size(), mono.size());
        QVERIFY(std::abs(samples[1234] - mono[1234]) < 1e-4f);

        WavFileCapture missing(m_dir.filePath(QStringLiteral("none.wav")).toStdString());
        QVERIFY(!missing.start(collector));
    }
};

QTEST_GUILESS_MAIN(AudioTest)
#include "test_audio.moc"
