// Waits that end with their owner: a sleep or a signal wait ends early when its cancellation
// fires, its owner or sender is destroyed, or the owner's coroutine scope closes, and then the
// waiting coroutine has finished, its frame freed, before that call returns. A coroutine left
// suspended would hold its frame for good.
#include "cancellable_wait.h"
#include "test_classes.h"

#include <QCoroTask>
#include <QTest>

#include <optional>

using namespace velmora;
using namespace std::chrono_literals;

namespace {

// Marks the end of the coroutine frame it lives in.
struct FrameEnd
{
    bool *freed;
    ~FrameEnd() { *freed = true; }
};

// What a detached coroutine saw; `freed` once its frame is gone.
struct Probe
{
    std::optional<bool> result;
    bool freed = false;
};

// Started and forgotten, as the app starts its long-lived loops.
QCoro::Task<> sleeper(std::chrono::milliseconds duration, std::shared_ptr<Cancellation> cancel,
                      const QObject *owner, Probe *probe)
{
    FrameEnd end{&probe->freed};
    auto wait = sleepFor(duration, std::move(cancel), owner);
    probe->result = co_await std::move(wait);
}

QCoro::Task<> signalWaiter(const SignalRelay *sender, std::shared_ptr<Cancellation> cancel,
                           const QObject *owner, Probe *probe)
{
    FrameEnd end{&probe->freed};
    auto wait = waitFor(sender, &SignalRelay::fired, std::move(cancel), owner);
    probe->result = co_await std::move(wait);
}

// An object that runs a loop of sleeps for as long as it lives.
class Poller : public QObject
{
public:
    explicit Poller(Probe *probe) : m_probe(probe) { run(); }
    ~Poller() override { m_scope.close(); }
    int rounds = 0;

private:
    QCoro::Task<> run()
    {
        const auto token = m_scope.token();
        FrameEnd end{&m_probe->freed};
        for (;;) {
            auto wait = sleepFor(1ms, token, this);
            co_await std::move(wait);
            if (token->isCancelled())
                co_return; // the poller is being destroyed: nothing of it may be touched
            ++rounds;
        }
    }

    Probe *m_probe;
    CoroutineScope m_scope;
};

} // namespace

void CancellationTest::sleepEnds_data()
{
    QTest::addColumn<QString>("stop");
    QTest::addColumn<bool>("fullTime");
    QTest::newRow("runs out") << "none" << true;
    QTest::newRow("cancelled while waiting") << "cancel" << false;
    QTest::newRow("owner destroyed while waiting") << "owner" << false;
    QTest::newRow("cancelled before") << "cancelled before" << false;
    QTest::newRow("scope closed while waiting") << "scope" << false;
}

// Each way a sleep ends: a stop ends it inside the call that stops it, and the coroutine is gone.
void CancellationTest::sleepEnds()
{
    QFETCH(QString, stop);
    QFETCH(bool, fullTime);
    auto cancel = std::make_shared<Cancellation>();
    auto owner = std::make_unique<QObject>();
    auto scope = std::make_unique<CoroutineScope>();
    if (stop == u"cancelled before")
        cancel->cancel();
    const auto token = stop == u"scope" ? scope->token() : cancel;
    Probe probe;
    const auto duration = stop == u"none" ? 10ms : 1h;
    sleeper(duration, token, owner.get(), &probe);

    if (stop == u"cancelled before") {
        QVERIFY(probe.freed); // it never waited
    } else if (stop == u"none") {
        QVERIFY(!probe.freed);
        QTRY_VERIFY(probe.freed);
    } else {
        QVERIFY(!probe.freed);
        if (stop == u"cancel")
            cancel->cancel();
        else if (stop == u"owner")
            owner.reset();
        else
            scope.reset();
        QVERIFY(probe.freed);
    }
    QCOMPARE(probe.result, std::optional<bool>(fullTime));
}

void CancellationTest::signalWaitEnds_data()
{
    QTest::addColumn<QString>("stop");
    QTest::addColumn<bool>("fired");
    QTest::newRow("signal") << "signal" << true;
    QTest::newRow("cancelled while waiting") << "cancel" << false;
    QTest::newRow("sender destroyed while waiting") << "sender" << false;
    QTest::newRow("owner destroyed while waiting") << "owner" << false;
    QTest::newRow("sender gone before") << "no sender" << false;
}

// The signal wakes the waiter from the event loop, not from inside the sender's own signal; the
// stops wake it at once.
void CancellationTest::signalWaitEnds()
{
    QFETCH(QString, stop);
    QFETCH(bool, fired);
    auto cancel = std::make_shared<Cancellation>();
    auto owner = std::make_unique<QObject>();
    auto sender = std::make_unique<SignalRelay>();
    Probe probe;
    signalWaiter(stop == u"no sender" ? nullptr : sender.get(), cancel, owner.get(), &probe);
    if (stop == u"no sender") {
        QVERIFY(probe.freed);
    } else if (stop == u"signal") {
        sender->fire();
        QVERIFY(!probe.freed);
        QTRY_VERIFY(probe.freed);
        sender->fire(); // a second signal finds nobody waiting
    } else {
        QVERIFY(!probe.freed);
        if (stop == u"cancel")
            cancel->cancel();
        else if (stop == u"sender")
            sender.reset();
        else
            owner.reset();
        QVERIFY(probe.freed);
    }
    QCOMPARE(probe.result, std::optional<bool>(fired));
    QCoreApplication::processEvents(); // nothing queued for the ended wait may resume it again
}

// A loop that lives as long as its object ends with it: the loop's frame is freed inside the
// object's destructor, with the event loop never running again.
void CancellationTest::loopEndsWithItsOwner()
{
    Probe probe;
    auto poller = std::make_unique<Poller>(&probe);
    QTRY_VERIFY(poller->rounds >= 2);
    QVERIFY(!probe.freed);
    poller.reset();
    QVERIFY(probe.freed);
}
