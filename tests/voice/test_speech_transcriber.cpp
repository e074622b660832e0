// The Qt side of the speech engine: loading and transcription off the UI thread, the joined
// text, failures as descriptions, cancellation; and two transcribers on one whisper model.
#include "fakes/fake_speech_engine.h"
#include "platform/speech/whisper_speech_backend.h"
#include "voice/speech_transcriber.h"
#include "whisper_test_model.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <QCoroTask>

#include <atomic>
#include <cmath>
#include <optional>
#include <thread>

using namespace velmora;
using velmora::testing::FakeSpeechBackend;

namespace {

// Makes a sine at amplitude 0.3 stepping 0.06 radians per sample. It is not speech; it only gives
// the engine non-silent samples of a chosen length.
QVector<float> tone(int samples)
{
    QVector<float> out(samples);
    for (int i = 0; i < samples; ++i)
        out[i] = 0.3f * float(std::sin(i * 0.06));
    return out;
}

} // namespace

class SpeechTranscriberTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void loadsWarmsUpAndJoinsTheResults()
    {
        FakeSpeechBackend backend;
        // The fake returns these two pieces in order. Joining puts one space between pieces and
        // then trims the ends: " Hello there." + " " + " How are you?\n" gives "Hello there.  How
        // are you?".
        backend.script.results =
            std::vector<speech::SpeechResult>{{" Hello there."}, {" How are you?\n"}};
        SpeechTranscriber transcriber(backend);
        QSignalSpy ready(&transcriber, &SpeechTranscriber::readyChanged);
        QSignalSpy loading(&transcriber, &SpeechTranscriber::loadingChanged);

        // Before loading: empty text, the engine is not called.
        const auto early = QCoro::waitFor(transcriber.transcribe(tone(32000)));
        QVERIFY(early);
        QVERIFY(early->isEmpty());
        QCOMPARE(backend.transcriptions.load(), 0);

        const auto loaded = QCoro::waitFor(transcriber.load(QStringLiteral("/models/base.bin")));
        QVERIFY(loaded);
        QVERIFY(transcriber.isReady());
        QVERIFY(!transcriber.isLoading());
        // readyChanged fires once, while loadingChanged fires twice.
        QCOMPARE(ready.count(), 1);
        QCOMPARE(loading.count(), 2);               // on, then off
        // Loading runs one transcription as a warm-up, so the count is already 1 before transcribe
        // is called.
        QCOMPARE(backend.transcriptions.load(), 1); // the warm-up pass

        const auto text = QCoro::waitFor(transcriber.transcribe(tone(32000)));
        QVERIFY(text);
        QCOMPARE(*text, QStringLiteral("Hello there.  How are you?"));
        // The fake records how many samples it received, so this checks that all 32000 reach the
        // engine unchanged.
        QCOMPARE(backend.lastSampleCount.load(), std::size_t(32000));
    }

    void failuresCarryTheEngineDescription()
    {
        FakeSpeechBackend backend;
        backend.script.loadError = speech::SpeechError{speech::SpeechError::Kind::ModelUnreadable,
                                                       "The speech model is damaged."};
        SpeechTranscriber transcriber(backend);
        const auto loaded = QCoro::waitFor(transcriber.load(QStringLiteral("/m.bin")));
        QVERIFY(!loaded);
        // The error string is the engine's description word for word.
        QCOMPARE(loaded.error(), QStringLiteral("The speech model is damaged."));
        QVERIFY(!transcriber.isReady());
        QVERIFY(!transcriber.isLoading());

        // Once the load error is cleared, the same transcriber loads successfully, so a failed
        // load leaves it usable.
        backend.script.loadError.reset();
        QVERIFY(QCoro::waitFor(transcriber.load(QStringLiteral("/m.bin"))));
        backend.script.results = std::unexpected(speech::SpeechError{
            speech::SpeechError::Kind::TranscriptionFailed, "The audio could not be processed."});
        const auto text = QCoro::waitFor(transcriber.transcribe(tone(20000)));
        QVERIFY(!text);
        QCOMPARE(text.error(), QStringLiteral("The audio could not be processed."));
    }

    void cancelStopsARunningTranscription()
    {
        FakeSpeechBackend backend;
        // Holding keeps the fake inside the transcription until it is cancelled.
        backend.script.holdTranscription = true;
        SpeechTranscriber transcriber(backend);
        QVERIFY(QCoro::waitFor(transcriber.load(QStringLiteral("/m.bin"))));

        bool finished = false;
        std::expected<QString, QString> outcome;
        auto task = transcriber.transcribe(tone(40000));
        QCoro::connect(std::move(task), &transcriber, [&](std::expected<QString, QString> r) {
            outcome = std::move(r);
            finished = true;
        });
        // A count of 2 means the warm-up plus this call, so cancel() is only called once the
        // worker is really inside the engine.
        QTRY_COMPARE(backend.transcriptions.load(), 2);
        QVERIFY(!finished);
        transcriber.cancel();
        QTRY_VERIFY(finished);
        QVERIFY(!outcome);
        QCOMPARE(outcome.error(), QStringLiteral("Cancelled."));

        // The next transcription runs normally.
        backend.script.holdTranscription = false;
        // With the hold lifted, this call finishes, which shows that cancelling did not leave the
        // transcriber stuck.
        QVERIFY(QCoro::waitFor(transcriber.transcribe(tone(40000))));
    }

    void destroyedWhileTranscribing()
    {
        FakeSpeechBackend backend;
        backend.script.holdTranscription = true;
        auto transcriber = std::make_unique<SpeechTranscriber>(backend);
        QVERIFY(QCoro::waitFor(transcriber->load(QStringLiteral("/m.bin"))));
        // The result is delivered to a separate QObject because the transcriber is destroyed
        // before the result arrives.
        QObject receiver;
        bool finished = false;
        QCoro::connect(transcriber->transcribe(tone(40000)), &receiver,
                       [&](const std::expected<QString, QString> &) { finished = true; });
        QTRY_COMPARE(backend.transcriptions.load(), 2);
        // The worker holds the engine; destroying the transcriber stops it and frees nothing
        // under it.
        transcriber.reset();
        // The waiting caller still gets an outcome even though its transcriber is gone.
        QTRY_VERIFY(finished);
    }

    // A load waiting for a free worker when its transcriber goes never starts: the backend it
    // would use may be gone by then. The waiting caller hears "Cancelled.".
    void destroyedWhileALoadWaitsForAWorker()
    {
        QThreadPool *pool = QThreadPool::globalInstance();
        std::atomic<bool> release{false};
        // Fills every thread of the global pool with spinning tasks, so the load is queued and
        // cannot start until release is set.
        for (int i = 0; i < pool->maxThreadCount(); ++i)
            pool->start([&release] {
                while (!release)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            });
        FakeSpeechBackend backend;
        auto transcriber = std::make_unique<SpeechTranscriber>(backend);
        QObject receiver;
        std::optional<std::expected<void, QString>> outcome;
        QCoro::connect(transcriber->load(QStringLiteral("/m.bin")), &receiver,
                       [&](const std::expected<void, QString> &loaded) { outcome = loaded; });
        // The transcriber is destroyed while the load is still queued. waitForDone then lets any
        // queued task run, so a zero loads count proves the load never reached the backend.
        transcriber.reset();
        release = true;
        pool->waitForDone();
        QCOMPARE(backend.loads.load(), 0);
        // QTRY is used because the outcome arrives through the event loop.
        QTRY_VERIFY(outcome.has_value());
        QVERIFY(!*outcome);
        QCOMPARE(outcome->error(), QStringLiteral("Cancelled."));
    }

    void twoTranscribersShareOneWhisperModel()
    {
        QTemporaryDir dir;
        QString error;
        const QString model = velmora::testing::generateWhisperTestModel(dir.path(), &error);
        QVERIFY2(!model.isEmpty(), qPrintable(error));
        speech::WhisperSpeechBackend backend({1});
        SpeechTranscriber dictation(backend), meeting(backend);
        QVERIFY(QCoro::waitFor(dictation.load(model)));
        QVERIFY(QCoro::waitFor(meeting.load(model)));
        // The backend holds the one model both engines use.
        const auto first = backend.loadModel(model.toStdString());
        const auto second = backend.loadModel(model.toStdString());
        QVERIFY(first && second);
        QCOMPARE(first->get(), second->get());

        int done = 0;
        QCoro::connect(dictation.transcribe(tone(48000)), this,
                       [&](const std::expected<QString, QString> &r) { done += r ? 1 : 100; });
        QCoro::connect(meeting.transcribe(tone(48000)), this,
                       [&](const std::expected<QString, QString> &r) { done += r ? 1 : 100; });
        // The long timeout allows for real whisper inference on one thread.
        QTRY_COMPARE_WITH_TIMEOUT(done, 2, 60000);
    }
};

QTEST_GUILESS_MAIN(SpeechTranscriberTest)
#include "test_speech_transcriber.moc"
