// Waiting for a signal from a coroutine: each wait resumes its coroutine once, however often the
// signal is emitted before the event loop delivers the wake-up.
#include "platform/next_signal.h"

#include <QCoroTask>
#include <QCoreApplication>
#include <QTest>

#include <memory>

namespace {

class Emitter : public QObject
{
    Q_OBJECT

public:
    void fire() { emit fired(); }

signals:
    void fired();
};

} // namespace

class NextSignalTest : public QObject
{
    Q_OBJECT

private slots:
    // A signal emitted twice before the loop runs wakes the first wait once; the second emission
    // must not wake the coroutine while it waits for something else.
    void repeatedEmissionWakesOnce()
    {
        Emitter first;
        Emitter second;
        int steps = 0;
        auto run = [&]() -> QCoro::Task<> {
            auto one = velmora::nextSignal(&first, &Emitter::fired);
            co_await std::move(one);
            ++steps;
            auto two = velmora::nextSignal(&second, &Emitter::fired);
            co_await std::move(two);
            ++steps;
        };
        auto task = run();
        QCOMPARE(steps, 0);
        first.fire();
        first.fire();
        QCOMPARE(steps, 0); // never resumed inside the emission
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QCOMPARE(steps, 1);
        QVERIFY(!task.isReady());
        second.fire();
        QCoreApplication::processEvents();
        QCOMPARE(steps, 2);
        QVERIFY(task.isReady());
    }

    // The wake-up still queued when the coroutine has moved past its wait finds nothing to do,
    // also when the same sender is waited for again in a loop.
    void waitingAgainOnTheSameSender()
    {
        Emitter sender;
        int woken = 0;
        auto run = [&]() -> QCoro::Task<> {
            for (int i = 0; i < 3; ++i) {
                auto next = velmora::nextSignal(&sender, &Emitter::fired);
                co_await std::move(next);
                ++woken;
            }
        };
        auto task = run();
        sender.fire();
        sender.fire();
        sender.fire(); // three emissions, one wait under way: one wake-up
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QCOMPARE(woken, 1);
        sender.fire();
        QCoreApplication::processEvents();
        QCOMPARE(woken, 2);
        QVERIFY(!task.isReady());
        sender.fire();
        QCoreApplication::processEvents();
        QCOMPARE(woken, 3);
        QVERIFY(task.isReady());
    }

    // A sender that is already gone is not waited for.
    void goneSenderDoesNotWait()
    {
        auto sender = std::make_unique<Emitter>();
        auto wait = velmora::nextSignal(sender.get(), &Emitter::fired);
        sender.reset();
        bool done = false;
        auto run = [&]() -> QCoro::Task<> {
            co_await std::move(wait);
            done = true;
        };
        auto task = run();
        QVERIFY(done);
    }
};

QTEST_GUILESS_MAIN(NextSignalTest)
#include "test_next_signal.moc"
