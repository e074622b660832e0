#include "client_fixture.h"
#include "fakes/fake_desktop_launcher.h"
#include "integrations/integrations_controller.h"
#include "integrations_fixture.h"
#include "local_service.h"
#include "test_classes.h"

#include <QAbstractItemModelTester>
#include <QElapsedTimer>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>

using namespace velmora;
using namespace velmora::testing;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Response = FakeService::Response;

Q_DECLARE_METATYPE(velmora::testing::FakeService::Response)

namespace {

const QString kWaiting = u"Waiting for connection..."_s;
const QString kComplete = u"Complete setup in your browser, then come back here"_s;
const QString kTimedOut = u"Connection timed out. If you completed setup, try refreshing."_s;

// A new account on the local agent service and the screen's controller signed in to it; the
// stand-in browser loads the pages it is given only when `visits` is set.
struct LocalFixture
{
    LocalFixture(const QString &baseUrl, const QString &email, bool visits)
        : client(15s, baseUrl), controller(*client.api, desktop, screenOptions(20ms, true))
    {
        auto signup = client.api->signup(email, u"correct horse battery"_s, u"Ada"_s, u"Nova"_s);
        signedUp = QCoro::waitFor(std::move(signup)).has_value();
        if (visits)
            desktop.follow = &browser;
        watcher.watch(controller);
    }

    // Loads a page as the user's browser would.
    bool visit(const QUrl &page)
    {
        std::unique_ptr<QNetworkReply> reply(browser.get(QNetworkRequest(page)));
        return QTest::qWaitFor([&] { return reply->isFinished(); }, 5000) &&
               reply->error() == QNetworkReply::NoError;
    }

    ClientFixture client;
    QNetworkAccessManager browser;
    FakeDesktopLauncher desktop;
    IntegrationsController controller;
    ScreenWatcher watcher;
    bool signedUp = false;
};

} // namespace

void TestIntegrationsController::initTestCase()
{
#ifndef VELMORA_DEVSERVER_PATH
    QSKIP("the local agent service is not part of this build");
#else
    m_service = std::make_unique<LocalService>(QStringLiteral(VELMORA_DEVSERVER_PATH));
    const QString failure = m_service->start();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
#endif
}

// Against the local agent service: an app whose page is never visited times out after its
// checks; one whose page is visited late (after the second message) turns connected at the
// next check, with no alert; disconnecting it turns it back at once and on the service.
void TestIntegrationsController::connectThroughThePage()
{
    LocalFixture f(m_service->baseUrl(), u"integrations@example.org"_s, false);
    QVERIFY(f.signedUp);
    IntegrationsController &c = f.controller;
    QVERIFY(c.isLoading()); // until the first answer
    QCoro::waitFor(c.loadIntegrations());
    QVERIFY(!c.isLoading());
    QCOMPARE(c.errorMessage(), QString());
    QVERIFY(c.cardStates().connected.isEmpty());
    // The service knows every app of the catalogue by its id.
    for (const integrations::App &app : integrations::catalogue()) {
        auto status = f.client.api->checkIntegrationStatus(app.id);
        const auto answer = QCoro::waitFor(std::move(status));
        QVERIFY2(answer && !answer->connected, qPrintable(app.id));
    }

    // Never visited: ten checks, the list reloaded, then the alert.
    auto slack = c.connectAndWait(u"slack"_s);
    QCOMPARE(c.cardStates().loadingApp, u"slack"_s);
    QCOMPARE(card(c, u"slack"_s).value(u"isBusy"_s), QVariant(true));
    QCoro::waitFor(std::move(slack));
    QCOMPARE(c.alertMessage(), kTimedOut);
    QVERIFY(c.showAlert());
    QCOMPARE(f.watcher.waitingMessages, (QStringList{kWaiting, kComplete, QString()}));
    QCOMPARE(card(c, u"slack"_s).value(u"isConnected"_s), QVariant(false));
    QCOMPARE(card(c, u"slack"_s).value(u"waitingMessage"_s), QVariant(QString()));
    c.dismissAlert();
    QVERIFY(!c.showAlert());

    // Visited once the card asks the user to complete setup in the browser.
    f.watcher.waitingMessages.clear();
    auto gmail = c.connectAndWait(u"gmail"_s);
    QTRY_COMPARE(c.cardStates().waitingMessage, kComplete);
    QCOMPARE(c.cardStates().waitingApp, u"gmail"_s);
    QCOMPARE(card(c, u"gmail"_s).value(u"waitingMessage"_s), QVariant(kComplete));
    QCOMPARE(card(c, u"gmail"_s).value(u"isBusy"_s), QVariant(false));
    QCOMPARE(f.desktop.openedUrls.size(), 2);
    const QUrl page = f.desktop.openedUrls.last();
    QVERIFY2(page.toString().startsWith(m_service->baseUrl() + u"/authorize/gmail?state="_s),
             qPrintable(page.toString()));
    QVERIFY(f.visit(page));
    QCoro::waitFor(std::move(gmail));
    QVERIFY(!c.showAlert());
    QCOMPARE(f.watcher.waitingMessages, (QStringList{kWaiting, kComplete, QString()}));
    const QVariantMap connected = card(c, u"gmail"_s);
    QCOMPARE(connected.value(u"isConnected"_s), QVariant(true));
    // The service's date, moments ago.
    const QString since = connected.value(u"sinceText"_s).toString();
    QVERIFY2(since == u"Since now"_s ||
                 (since.startsWith(u"Since "_s) && since.endsWith(u" ago"_s)),
             qPrintable(since));
    QCOMPARE(c.cardStates().connected.keys(), QStringList{u"gmail"_s});

    auto disconnect = c.disconnectAndWait(u"gmail"_s);
    QCOMPARE(card(c, u"gmail"_s).value(u"isBusy"_s), QVariant(true));
    QCoro::waitFor(std::move(disconnect));
    QCOMPARE(card(c, u"gmail"_s).value(u"isConnected"_s), QVariant(false));
    QCOMPARE(card(c, u"gmail"_s).value(u"isBusy"_s), QVariant(false));
    QCOMPARE(c.errorMessage(), QString());
    auto list = f.client.api->getIntegrations();
    QVERIFY(QCoro::waitFor(std::move(list))->empty());
}

// Ten checks 3 s apart by default (shortened here), the second message at the second; after
// the last the list is reloaded first, and the alert comes even when the reload shows the app
// connected.
void TestIntegrationsController::timesOutAfterTenChecks()
{
    ScriptedFixture f(10ms);
    f.client.fake.enqueue("GET", "/api/integrations/gmail/connect",
                          Response::json(200, R"({"url":"https://auth.example.org/gmail"})"));
    f.client.fake.setDefault("GET", "/api/integrations/gmail/status",
                             Response::json(200, R"({"connected":false,"app":"gmail"})"));
    f.client.fake.setDefault(
        "GET", "/api/integrations",
        Response::json(200, R"([{"provider":"gmail","connected_at":"2026-12-01T08:00:00Z"}])"));
    bool connectedWhenAlerted = false;
    QObject::connect(&f.controller, &IntegrationsController::alertChanged, [&] {
        connectedWhenAlerted = f.controller.cardStates().connected.contains(u"gmail"_s);
    });

    QCoro::waitFor(f.controller.connectAndWait(u"gmail"_s));
    QCOMPARE(f.client.fake.count("GET", "/api/integrations/gmail/status"), 10);
    QCOMPARE(f.client.fake.count("GET", "/api/integrations"), 1);
    QCOMPARE(f.desktop.openedUrls, QList<QUrl>{QUrl(u"https://auth.example.org/gmail"_s)});
    QVERIFY(f.controller.showAlert());
    QCOMPARE(f.controller.alertMessage(), kTimedOut);
    QVERIFY(connectedWhenAlerted);
    QCOMPARE(f.watcher.waitingMessages, (QStringList{kWaiting, kComplete, QString()}));
    QCOMPARE(f.controller.cardStates().waitingApp, QString());
}

// A connect that stops before the browser: an alert, the card back to idle, no check, no
// reload, and nothing opened.
void TestIntegrationsController::connectFailures_data()
{
    QTest::addColumn<Response>("answer");
    QTest::addColumn<QString>("alert");

    QTest::newRow("request fails") << Response::json(500, R"({"error":"Server unavailable"})")
                                   << u"Failed to connect Gmail: Server unavailable"_s;
    QTest::newRow("the service's error wins over its page")
        << Response::json(200, R"({"url":"https://auth.example.org/gmail","error":"Not enabled"})")
        << u"Not enabled"_s;
    QTest::newRow("no page") << Response::json(200, R"({"mock":true})")
                             << u"No connection URL returned"_s;
    QTest::newRow("a local file") << Response::json(200, R"({"url":"file:///etc/passwd"})")
                                  << u"No connection URL returned"_s;
    QTest::newRow("a script") << Response::json(200, R"x({"url":"javascript:alert(1)"})x")
                              << u"No connection URL returned"_s;
    QTest::newRow("a mail address") << Response::json(200, R"({"url":"mailto:a@example.org"})")
                                    << u"No connection URL returned"_s;
    QTest::newRow("a path without a host")
        << Response::json(200, R"({"url":"/authorize/gmail"})") << u"No connection URL returned"_s;
    QTest::newRow("another program's scheme")
        << Response::json(200, R"({"url":"ssh://example.org"})") << u"No connection URL returned"_s;
}

void TestIntegrationsController::connectFailures()
{
    QFETCH(Response, answer);
    ScriptedFixture f(10ms);
    f.client.fake.enqueue("GET", "/api/integrations/gmail/connect", answer);
    auto run = f.controller.connectAndWait(u"gmail"_s);
    QCOMPARE(f.controller.cardStates().loadingApp, u"gmail"_s);
    QCoro::waitFor(std::move(run));

    QVERIFY(f.controller.showAlert());
    QTEST(f.controller.alertMessage(), "alert");
    QCOMPARE(f.controller.errorMessage(), QString());
    QVERIFY(f.desktop.openedUrls.isEmpty());
    const QVariantMap gmail = card(f.controller, u"gmail"_s);
    QCOMPARE(gmail.value(u"isBusy"_s), QVariant(false));
    QCOMPARE(gmail.value(u"waitingMessage"_s), QVariant(QString()));
    QCOMPARE(gmail.value(u"isConnected"_s), QVariant(false));
    QCOMPARE(f.client.fake.count("GET", "/api/integrations/gmail/status"), 0);
    QCOMPARE(f.client.fake.count("GET", "/api/integrations"), 0);
}

// Reading the list: every provider counts (a later entry wins, one without a date reads
// "Connected"); an answer that is not a list reads as none connected; a failed request keeps
// what was shown and says so.
void TestIntegrationsController::loading_data()
{
    QTest::addColumn<Response>("answer");
    QTest::addColumn<QStringList>("connected"); // "provider=stored value", sorted
    QTest::addColumn<QString>("error");

    QTest::newRow("dates, no date, a repeat, an unknown app")
        << Response::json(200, R"([{"provider":"gmail","connected_at":"2026-12-01T08:00:00Z"},
                                   {"provider":"notion"},
                                   {"provider":"gmail","connected_at":"last week"},
                                   {"provider":"myspace","connected_at":"2026-12-02T08:00:00Z"}])")
        << QStringList{u"gmail=last week"_s, u"myspace=2026-12-02T08:00:00Z"_s,
                       u"notion=Connected"_s}
        << QString();
    QTest::newRow("an empty list") << Response::json(200, "[]") << QStringList{} << QString();
    QTest::newRow("an object, not a list")
        << Response::json(200, R"({"integrations":[{"provider":"gmail"}]})") << QStringList{}
        << QString();
    QTest::newRow("entries that do not decode")
        << Response::json(200, R"([{"connected_at":"2026-12-01T08:00:00Z"}])") << QStringList{}
        << QString();
    QTest::newRow("not JSON") << Response::json(200, "<html>") << QStringList{} << QString();
    QTest::newRow("the request fails")
        << Response::json(500, R"({"error":"down"})") << QStringList{u"slack=Connected"_s}
        << u"Could not load integrations"_s;
}

void TestIntegrationsController::loading()
{
    QFETCH(Response, answer);
    QFETCH(QStringList, connected);
    ScriptedFixture f(10ms);
    // What was shown before: Slack connected, with a warning from before.
    f.client.fake.enqueue("GET", "/api/integrations",
                          Response::json(200, R"([{"provider":"slack"}])"));
    QCoro::waitFor(f.controller.loadIntegrations());
    QCOMPARE(f.controller.cardStates().connected.keys(), QStringList{u"slack"_s});

    f.client.fake.enqueue("GET", "/api/integrations", answer);
    QSignalSpy loading(&f.controller, &IntegrationsController::isLoadingChanged);
    QCoro::waitFor(f.controller.loadIntegrations());
    QCOMPARE(loading.count(), 2); // on, then off
    QVERIFY(!f.controller.isLoading());
    QTEST(f.controller.errorMessage(), "error");
    QStringList shown;
    const auto &map = f.controller.cardStates().connected;
    for (auto it = map.begin(); it != map.end(); ++it)
        shown << it.key() + u'=' + it.value();
    shown.sort();
    QCOMPARE(shown, connected);
    // The cards follow the map; an unknown app is never shown.
    QCOMPARE(card(f.controller, u"slack"_s).value(u"isConnected"_s).toBool(),
             connected.contains(u"slack=Connected"_s));
    QVERIFY(card(f.controller, u"myspace"_s).isEmpty());
    if (connected.contains(u"notion=Connected"_s)) {
        QCOMPARE(card(f.controller, u"notion"_s).value(u"sinceText"_s), QVariant(QString()));
        QCOMPARE(card(f.controller, u"gmail"_s).value(u"sinceText"_s),
                 QVariant(u"Since last week"_s));
    }
}

// A failed disconnect keeps the app connected and shows the inline warning, not the alert; a
// successful one turns the card at once, without reloading the list.
void TestIntegrationsController::disconnectFailure()
{
    ScriptedFixture f(10ms);
    f.client.fake.enqueue(
        "GET", "/api/integrations",
        Response::json(200, R"([{"provider":"gmail","connected_at":"2026-12-11T12:00:00Z"}])"));
    QCoro::waitFor(f.controller.loadIntegrations());
    QCOMPARE(card(f.controller, u"gmail"_s).value(u"sinceText"_s), QVariant(u"Since 3 days ago"_s));

    f.client.fake.enqueue("DELETE", "/api/integrations/gmail",
                          Response::json(503, R"({"error":"Try again later"})"));
    QCoro::waitFor(f.controller.disconnectAndWait(u"gmail"_s));
    QCOMPARE(f.controller.errorMessage(), u"Failed to disconnect Gmail: Try again later"_s);
    QVERIFY(!f.controller.showAlert());
    QCOMPARE(card(f.controller, u"gmail"_s).value(u"isConnected"_s), QVariant(true));
    QCOMPARE(f.controller.cardStates().loadingApp, QString());

    f.client.fake.enqueue("DELETE", "/api/integrations/gmail", Response::json(204, ""));
    QCoro::waitFor(f.controller.disconnectAndWait(u"gmail"_s));
    QCOMPARE(card(f.controller, u"gmail"_s).value(u"isConnected"_s), QVariant(false));
    QCOMPARE(f.client.fake.count("DELETE", "/api/integrations/gmail"), 2);
    QCOMPARE(f.client.fake.count("GET", "/api/integrations"), 1);
}

// The sections follow the search; the cards keep their states through it.
void TestIntegrationsController::searchKeepsStates()
{
    ScriptedFixture f(10ms);
    f.client.fake.enqueue("GET", "/api/integrations",
                          Response::json(200, R"([{"provider":"hubspot"}])"));
    QCoro::waitFor(f.controller.loadIntegrations());
    IntegrationSectionModel *sections = f.controller.sections();
    QCOMPARE(sections->count(), 5);

    f.controller.setSearchText(u"DATA"_s);
    QCOMPARE(sectionTitles(f.controller), QStringList{u"Data & Analytics"_s});
    QCOMPARE(card(f.controller, u"hubspot"_s).value(u"isConnected"_s), QVariant(true));
    QVERIFY(card(f.controller, u"gmail"_s).isEmpty());

    f.controller.setSearchText(u"zzz"_s);
    QCOMPARE(sections->count(), 0);
    // A screen shown anew starts afresh: empty search, nothing known until the list comes.
    f.client.fake.enqueue("GET", "/api/integrations",
                          Response::json(200, R"([{"provider":"hubspot"}])"));
    f.controller.shown();
    QCOMPARE(f.controller.searchText(), QString());
    QCOMPARE(sections->count(), 5);
    QVERIFY(f.controller.isLoading());
    QCOMPARE(card(f.controller, u"hubspot"_s).value(u"isConnected"_s), QVariant(false));
    QTRY_VERIFY(!f.controller.isLoading());
    QCOMPARE(card(f.controller, u"hubspot"_s).value(u"isConnected"_s), QVariant(true));
}

// Two apps connecting at once: the later one takes over the waiting indicator and, when it
// ends, clears it while the other goes on checking. Pressing Connect again for an app still
// checking starts it over: the first run ends without a word. Signing out, or a screen that
// goes, ends a connect that waits at once.
void TestIntegrationsController::severalConnects()
{
    ScriptedFixture f(30ms);
    auto &fake = f.client.fake;
    const Response page = Response::json(200, R"({"url":"https://auth.example.org/page"})");
    fake.enqueue("GET", "/api/integrations/gmail/connect", page);
    fake.enqueue("GET", "/api/integrations/gmail/connect", page);
    fake.setDefault("GET", "/api/integrations/gmail/status",
                    Response::json(200, R"({"connected":false,"app":"gmail"})"));
    fake.enqueue("GET", "/api/integrations/slack/connect", page);
    // Slack waits a few checks, long enough for the polling below to see it waiting.
    for (int check = 0; check < 5; ++check)
        fake.enqueue("GET", "/api/integrations/slack/status",
                     Response::json(200, R"({"connected":false,"app":"slack"})"));
    fake.setDefault("GET", "/api/integrations/slack/status",
                    Response::json(200, R"({"connected":true,"app":"slack"})"));
    fake.setDefault("GET", "/api/integrations", Response::json(200, R"([{"provider":"slack"}])"));
    IntegrationsController &c = f.controller;

    auto firstGmail = c.connectAndWait(u"gmail"_s);
    QTRY_COMPARE(c.cardStates().waitingApp, u"gmail"_s);
    auto slack = c.connectAndWait(u"slack"_s);
    QTRY_COMPARE(c.cardStates().waitingApp, u"slack"_s);
    QCoro::waitFor(std::move(slack));
    QCOMPARE(c.cardStates().waitingApp, QString());
    QVERIFY(c.cardStates().connected.contains(u"slack"_s));
    QVERIFY(!c.showAlert());

    const int checksBefore = fake.count("GET", "/api/integrations/gmail/status");
    auto secondGmail = c.connectAndWait(u"gmail"_s);
    QCoro::waitFor(std::move(firstGmail)); // ended by the new press
    QVERIFY(!c.showAlert());
    QCoro::waitFor(std::move(secondGmail));
    QCOMPARE(c.alertMessage(), kTimedOut);
    QCOMPARE(fake.count("GET", "/api/integrations/gmail/connect"), 2);
    QCOMPARE(fake.count("GET", "/api/integrations/gmail/status"), checksBefore + 10);

    // Signing out ends a connect under way and forgets the connections.
    fake.enqueue("GET", "/api/integrations/notion/connect", page);
    auto beforeSignOut = c.connectAndWait(u"notion"_s);
    QTRY_COMPARE(c.cardStates().waitingApp, u"notion"_s);
    c.dismissAlert();
    c.forget();
    QCoro::waitFor(std::move(beforeSignOut));
    QVERIFY(!c.showAlert());
    QCOMPARE(c.cardStates().waitingApp, QString());
    QVERIFY(c.cardStates().connected.isEmpty());
    QCOMPARE(card(c, u"slack"_s).value(u"isConnected"_s), QVariant(false));

    const int notionChecks = fake.count("GET", "/api/integrations/notion/status");
    fake.enqueue("GET", "/api/integrations/notion/connect", page);
    auto screen =
        std::make_unique<IntegrationsController>(*f.client.api, f.desktop, screenOptions(10s));
    auto notion = screen->connectAndWait(u"notion"_s);
    QTRY_COMPARE(screen->cardStates().waitingApp, u"notion"_s);
    QElapsedTimer clock;
    clock.start();
    screen.reset();
    QCoro::waitFor(std::move(notion));
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(fake.count("GET", "/api/integrations/notion/connect"), 2);
    QTest::qWait(100);
    QCOMPARE(fake.count("GET", "/api/integrations/notion/status"), notionChecks);
}
