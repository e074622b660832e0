/*
 * Tests IntegrationConnector, which asks the service for an app's authorisation page, opens it
 * through the desktop launcher, then checks the app's status until it connects, fails, reaches its
 * check limit or is cancelled. Each test builds a signed-in ClientFixture whose fake service
 * serves queued answers per method and path, and a FakeDesktopLauncher that records each opened
 * URL. The runs test drives one run per data row and compares outcome, detail, final state, opened
 * page, number of status checks, waiting messages and elapsed time. Cancellation covers cancel()
 * and destruction while waiting or requesting, and oneRunAtATime covers overlapping runs.
 */
#include "client_fixture.h"
#include "test_classes.h"
#include "fakes/fake_desktop_launcher.h"
#include "integrations/integration_connector.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

using namespace velmora;
using namespace velmora::testing;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Response = FakeService::Response;
using Policy = IntegrationConnector::Policy;
using Outcome = IntegrationConnector::Result::Outcome;
using State = IntegrationConnector::State;

// These declarations let QTest::addColumn and QFETCH carry these types in data rows.
Q_DECLARE_METATYPE(velmora::testing::FakeService::Response)
Q_DECLARE_METATYPE(velmora::IntegrationConnector::Policy)
Q_DECLARE_METATYPE(velmora::IntegrationConnector::Result::Outcome)
Q_DECLARE_METATYPE(velmora::IntegrationConnector::State)

namespace {

// runs expects exactly this URL to be opened whenever a row's opensPage is true.
const Response kPage = Response::json(200, R"({"url":"https://auth.example.org/gmail?state=1"})");
const Response kNo = Response::json(200, R"({"connected":false,"app":"gmail"})");
const Response kYes = Response::json(200, R"({"connected":true,"app":"gmail"})");
// The "down" error text comes back as the result's detail in the failure rows.
const Response kDown = Response::json(500, R"({"error":"down"})");

// A policy with its interval shortened for the test.
Policy fast(Policy policy, std::chrono::milliseconds interval = 10ms)
{
    // Only the interval changes; the counts and failure rules keep the preset's values.
    policy.checkInterval = interval;
    return policy;
}

// A signed-in client on a fresh fake service, a desktop that records the pages it opens, and
// the connector of "gmail" with the given policy.
struct ConnectorFixture
{
    explicit ConnectorFixture(Policy policy)
        : connector(u"gmail"_s, *client.api, desktop, std::move(policy))
    {
        // Signing in happens after the connector is built but before any run sends a request.
        client.signIn();
        // Records each value the waiting message takes, so the list ends with "" when the message
        // is cleared.
        QObject::connect(&connector, &IntegrationConnector::waitingMessageChanged,
                         [this] { messages << connector.waitingMessage(); });
    }

    // The connect answer is queued once, and status answers are used one per check; a run that
    // stops early leaves the rest unread.
    void script(const Response &connect, const QList<Response> &statuses)
    {
        client.fake.enqueue("GET", "/api/integrations/gmail/connect", connect);
        for (const Response &r : statuses)
            client.fake.enqueue("GET", "/api/integrations/gmail/status", r);
    }

    // Each check is one status request, so this count is the number of checks made.
    int checks() const { return client.fake.count("GET", "/api/integrations/gmail/status"); }

    // Members are built in declaration order, so client and desktop exist before the connector's
    // initializer refers to them.
    ClientFixture client;
    FakeDesktopLauncher desktop;
    IntegrationConnector connector;
    QStringList messages; // every waiting message shown, in order ("" when it goes)
};

} // namespace

// The counts, interval, failure rules and messages of a policy, against what the service says.
void TestIntegrationConnector::runs_data()
{
    QTest::addColumn<Policy>("policy");
    QTest::addColumn<Response>("connectAnswer");
    QTest::addColumn<QList<Response>>("statusAnswers");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<bool>("opensPage");
    QTest::addColumn<int>("checks");
    QTest::addColumn<State>("state");
    QTest::addColumn<QStringList>("messages");

    const Policy chat = fast(Policy::chatPrompt());
    const Policy flow = fast(Policy::flowStateSetup());
    const Policy screen = fast(Policy::integrationsScreen());
    // Keeps flow's rule that a failed check counts as not yet, but stops after three checks.
    Policy threeChecks = flow;
    threeChecks.maximumChecks = 3;
    const QString waiting = u"Waiting for connection..."_s;
    const QString complete = u"Complete setup in your browser, then come back here"_s;
    QList<Response> tenNos;
    // That is one answer more than the screen's ten checks, so the timeout row shows the run stops
    // at its limit and not when the script runs out.
    for (int i = 0; i < 11; ++i)
        tenNos << kNo;

    QTest::newRow("chat: connected on the third check")
        << chat << kPage << QList<Response>{kNo, kNo, kYes} << Outcome::Connected << QString()
        << true << 3 << State::Connected << QStringList{};
    // For chat a 500 check is fatal: two checks, detail "down", and the queued yes is never read.
    QTest::newRow("chat: a failed check ends the run")
        << chat << kPage << QList<Response>{kNo, kDown, kYes} << Outcome::CheckFailed << u"down"_s
        << true << 2 << State::Idle << QStringList{};
    // The same 500 under flow is only "not yet", so the second check connects.
    QTest::newRow("flow: a failed check counts as not yet")
        << flow << kPage << QList<Response>{kDown, kYes} << Outcome::Connected << QString() << true
        << 2 << State::Connected << QStringList{};
    // Three no's reach the limit, which leaves kYes unread; the state returns to Idle.
    QTest::newRow("gives up after the last check")
        << threeChecks << kPage << QList<Response>{kNo, kNo, kNo, kYes} << Outcome::TimedOut
        << QString() << true << 3 << State::Idle << QStringList{};
    // A failed connect request opens no page and makes no check.
    QTest::newRow("connect request fails")
        << chat << kDown << QList<Response>{} << Outcome::RequestFailed << u"down"_s << false << 0
        << State::Idle << QStringList{};
    QTest::newRow("answer without a page")
        << flow << Response::json(200, R"({"mock":true})") << QList<Response>{} << Outcome::NoPage
        << QString() << false << 0 << State::Idle << QStringList{};
    // Only web addresses count as pages, so a file URL gives NoPage and nothing is opened.
    QTest::newRow("page that is not a web address")
        << chat << Response::json(200, R"({"url":"file:///etc/passwd"})") << QList<Response>{}
        << Outcome::NoPage << QString() << false << 0 << State::Idle << QStringList{};
    QTest::newRow("screen: a mail address is not an authorisation page")
        << screen << Response::json(200, R"({"url":"mailto:help@example.org"})")
        << QList<Response>{} << Outcome::NoPage << QString() << false << 0 << State::Idle
        << QStringList{};
    // Under the screen policy an error field beats a valid URL and becomes the detail.
    QTest::newRow("the service's error wins over its page")
        << screen
        << Response::json(200, R"({"url":"https://auth.example.org/x","error":"not configured"})")
        << QList<Response>{} << Outcome::ServiceError << u"not configured"_s << false << 0
        << State::Idle << QStringList{};
    // Chat ignores the error field, opens the page, and connects on the first check.
    QTest::newRow("the service's error is ignored where its page is what counts")
        << chat
        << Response::json(200, R"({"url":"https://auth.example.org/gmail?state=1","error":"x"})")
        << QList<Response>{kYes} << Outcome::Connected << QString() << true << 1 << State::Connected
        << QStringList{};
    // The screen shows the first message when waiting starts, the second at the second check, and
    // clears it at the end.
    QTest::newRow("screen: the second message comes with the second check")
        << screen << kPage << QList<Response>{kNo, kNo, kYes} << Outcome::Connected << QString()
        << true << 3 << State::Connected << QStringList{waiting, complete, QString()};
    QTest::newRow("screen: times out after ten checks")
        << screen << kPage << tenNos << Outcome::TimedOut << QString() << true << 10 << State::Idle
        << QStringList{waiting, complete, QString()};
}

void TestIntegrationConnector::runs()
{
    QFETCH(Policy, policy);
    QFETCH(Response, connectAnswer);
    QFETCH(QList<Response>, statusAnswers);
    QFETCH(bool, opensPage);
    QFETCH(int, checks);
    // The interval is kept here for the timing check at the end.
    const auto interval = policy.checkInterval;
    ConnectorFixture f(policy);
    f.script(connectAnswer, statusAnswers);

    QSignalSpy states(&f.connector, &IntegrationConnector::stateChanged);
    QElapsedTimer clock;
    clock.start();
    // The state is already Requesting when run() returns, before any event loop turn.
    auto run = f.connector.run();
    QCOMPARE(f.connector.state(), State::Requesting);
    QVERIFY(f.connector.isConnecting());
    // waitFor spins the event loop until the run's task completes.
    const auto result = QCoro::waitFor(std::move(run));

    QTEST(result.outcome, "outcome");
    QTEST(result.detail, "detail");
    QTEST(f.connector.state(), "state");
    QVERIFY(!f.connector.isConnecting());
    QCOMPARE(f.connector.isConnected(), f.connector.state() == State::Connected);
    QCOMPARE(f.desktop.openedUrls,
             opensPage ? QList<QUrl>{QUrl(u"https://auth.example.org/gmail?state=1"_s)}
                       : QList<QUrl>{});
    QCOMPARE(f.checks(), checks);
    QTEST(f.messages, "messages");
    QVERIFY(f.connector.waitingMessage().isEmpty());
    // Each check waits its interval first.
    QVERIFY2(clock.elapsed() >= checks * interval.count(),
             qPrintable(QString::number(clock.elapsed())));
    // Every row leaves Requesting, so at least one state change must have been signalled.
    QVERIFY(!states.isEmpty());
}

// Ending a run while it waits for the browser: by `cancel()`, the connector resets and checks
// nothing more; by destroying the connector, the run ends at once and touches nothing.
void TestIntegrationConnector::cancellation_data()
{
    QTest::addColumn<bool>("destroy");
    QTest::newRow("cancel") << false;
    QTest::newRow("destroy") << true;
}

void TestIntegrationConnector::cancellation()
{
    QFETCH(bool, destroy);
    ClientFixture client;
    client.signIn();
    FakeDesktopLauncher desktop;
    client.fake.enqueue("GET", "/api/integrations/gmail/connect", kPage);
    // Any check would answer "not yet", and the count below shows none was sent.
    client.fake.setDefault("GET", "/api/integrations/gmail/status", kNo);
    auto connector = std::make_unique<IntegrationConnector>(
        u"gmail"_s, *client.api, desktop, fast(Policy::integrationsScreen(), 10s));
    auto run = connector->run();
    // Polls until the page has been opened and waiting has begun.
    QTRY_COMPARE(connector->state(), State::Waiting);
    QCOMPARE(connector->waitingMessage(), u"Waiting for connection..."_s);

    QElapsedTimer clock;
    clock.start();
    // The connector is destroyed while its run is still pending, and the run must still finish as
    // Cancelled.
    if (destroy)
        connector.reset();
    else
        connector->cancel();
    const auto result = QCoro::waitFor(std::move(run));
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(result.outcome, Outcome::Cancelled);
    QCOMPARE(client.fake.count("GET", "/api/integrations/gmail/status"), 0);
    // Only a cancelled, not destroyed, connector can still be queried.
    if (!destroy) {
        QCOMPARE(connector->state(), State::Idle);
        QVERIFY(connector->waitingMessage().isEmpty());
        // A cancelled connector runs again.
        client.fake.enqueue("GET", "/api/integrations/gmail/connect", kDown);
        // kDown makes the rerun end quickly, which proves it reached the connect request again.
        auto again = connector->run();
        QCOMPARE(QCoro::waitFor(std::move(again)).outcome, Outcome::RequestFailed);
    }

    // Cancelling while the connect request is in flight ends the run as well.
    IntegrationConnector other(u"gmail"_s, *client.api, desktop, fast(Policy::chatPrompt()));
    Response slow = kPage;
    // The 3 s delay keeps the connect request in flight while cancel() is called.
    slow.initialDelayMs = 3000;
    client.fake.enqueue("GET", "/api/integrations/gmail/connect", slow);
    auto requesting = other.run();
    QCOMPARE(other.state(), State::Requesting);
    clock.restart();
    other.cancel();
    QCOMPARE(QCoro::waitFor(std::move(requesting)).outcome, Outcome::Cancelled);
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(other.state(), State::Idle);
    // Only the first run's page was opened, so a cancelled request opens nothing.
    QCOMPARE(desktop.openedUrls.size(), 1);
}

// A second press while a run is under way starts nothing.
void TestIntegrationConnector::oneRunAtATime()
{
    ConnectorFixture f(fast(Policy::chatPrompt()));
    f.script(kPage, {kYes});
    auto first = f.connector.run();
    // Calling connectApp mid-run must not send a second connect request, as the count of one below
    // confirms.
    f.connector.connectApp();
    auto second = f.connector.run();
    // The second run is awaited first and ends at once without disturbing the first.
    QCOMPARE(QCoro::waitFor(std::move(second)).outcome, Outcome::AlreadyRunning);
    QCOMPARE(QCoro::waitFor(std::move(first)).outcome, Outcome::Connected);
    QCOMPARE(f.client.fake.count("GET", "/api/integrations/gmail/connect"), 1);
    QVERIFY(f.connector.isConnected());
}

