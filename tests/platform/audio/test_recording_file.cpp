// Audio first: a recording killed with SIGKILL keeps all but at most its last second, and the
// next start finds it.
#include "platform/audio/recording_file.h"
#include "platform/audio/wav_file.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <csignal>

using namespace velmora::audio;

class RecordingFileTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void killedRecordingLosesAtMostASecond()
    {
        QTemporaryDir dir;
        QProcess child;
        child.start(QStringLiteral(RECORDING_CHILD), {dir.path()});
        QVERIFY(child.waitForStarted());
        QVERIFY(child.waitForReadyRead(5000));
        const QString path = QString::fromLocal8Bit(child.readLine()).trimmed();
        QVERIFY(path.endsWith(u".wav.part"));

        // Let it record for about two and a half seconds, then kill it without warning.
        qint64 handedOver = 0;
        while (handedOver < qint64(kSpeechRate) * 5 / 2) {
            if (!child.canReadLine() && !child.waitForReadyRead(5000))
                QFAIL("the recording child stopped reporting");
            while (child.canReadLine())
                handedOver = child.readLine().trimmed().toLongLong();
        }
        ::kill(pid_t(child.processId()), SIGKILL);
        QVERIFY(child.waitForFinished(5000));
        while (child.canReadLine())
            handedOver = std::max(handedOver, child.readLine().trimmed().toLongLong());

        const auto unfinished = unfinishedRecordings(dir.path().toStdString());
        QCOMPARE(unfinished.size(), std::size_t(1));
        QCOMPARE(QString::fromStdString(unfinished.front().string()), path);
        const auto wav = readWav(unfinished.front());
        QVERIFY2(wav, wav ? "" : wav.error().c_str());
        QVERIFY(!wav->complete);
        QCOMPARE(wav->sampleRate, kSpeechRate);
        const auto kept = qint64(wav->samples.size());
        QVERIFY2(kept >= handedOver - kSpeechRate && kept <= handedOver,
                 qPrintable(QStringLiteral("kept %1 of %2 samples").arg(kept).arg(handedOver)));
        // What is there is what was recorded.
        for (std::size_t i : {std::size_t(0), std::size_t(kept / 2), std::size_t(kept - 1)})
            QVERIFY(std::abs(wav->samples[i] - 0.3f * float(std::sin(double(i) * 0.05))) < 1e-6f);
    }

    void finishedRecordingIsComplete()
    {
        QTemporaryDir dir;
        const auto folder = std::filesystem::path(dir.path().toStdString()) / "recordings";
        auto file = RecordingFile::create(folder, "dictation");
        QVERIFY(file);
        const std::vector<float> samples(12345, 0.25f);
        (*file)->write(samples);
        QCOMPARE(unfinishedRecordings(folder).size(), std::size_t(1));
        const auto finished = (*file)->finish();
        QVERIFY(finished);
        QVERIFY(finished->string().ends_with(".wav"));
        QVERIFY(unfinishedRecordings(folder).empty());
        const auto wav = readWav(*finished);
        QVERIFY(wav && wav->complete);
        QCOMPARE(wav->samples, samples);
        // Only the user can read recordings.
        QCOMPARE(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
                 std::filesystem::perms::owner_all);
    }
};

QTEST_GUILESS_MAIN(RecordingFileTest)
#include "test_recording_file.moc"
