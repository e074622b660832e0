/*
 * Tests AuthService against a fake service through ClientFixture. The tests cover the start state
 * that stored tokens and local mode give, the launch account check racing its time limit, sign-in
 * and sign-up requests, and sign-out. Each test queues the fake's answers before it builds
 * AuthService, because with a stored token isInitializing is already true right after
 * construction. Each test then waits with QCoro::waitFor on launchValidationFinished or on the
 * login or signup coroutine. Finally it compares the auth state, the tokens in the fixture's store
 * and the requests the fake recorded.
 */
#include "auth_service.h"
#include "client_fixture.h"
#include "test_classes.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>

using namespace velmora;
using namespace velmora::testing;
using Response = FakeService::Response;

namespace {
// A login or signup success body: the account JSON as "user" plus the token pair a2/r2, which
// signInOutcomes later expects to find in the store.
const QByteArray kAuthOk = R"({"user":)" + kAccountJson + R"(,"accessToken":"a2","refreshToken":"r2"})";
}

// Each row sets whether tokens are stored, local mode and the fake's answer, then gives the
// expected state right after construction and after the launch check; rows with a token also have
// local mode on, showing the token decides the path.
void AuthServiceTest::startStates_data()
{
    QTest::addColumn<bool>("storedToken");
    QTest::addColumn<bool>("localMode");
    QTest::addColumn<QString>("accountAnswer"); // how the service answers the launch check
    QTest::addColumn<bool>("loggedInAtOnce");
    QTest::addColumn<bool>("initializingAtOnce");
    QTest::addColumn<bool>("loggedInAfter");
    QTest::addColumn<QString>("userAfter"); // agent name, or empty for none

    QTest::newRow("token, account answers") << true << true << u"ok"_qs << true << true << true << u"Nova"_qs;
    QTest::newRow("token, refresh rejected") << true << true << u"reject"_qs << true << true << false << QString();
    // A server error keeps the session logged in on its tokens, but no user is loaded, so
    // userAfter is empty.
    QTest::newRow("token, service fails") << true << true << u"500"_qs << true << true << true << QString();
    QTest::newRow("token, service unreachable") << true << true << u"down"_qs << true << true << true << QString();
    QTest::newRow("token wins over local mode") << true << true << u"ok"_qs << true << true << true << u"Nova"_qs;
    // Local mode without a token signs in at once with no check to wait for, and the user's agent
    // name is "Agent".
    QTest::newRow("no token, local mode") << false << true << QString() << true << false << true << u"Agent"_qs;
    QTest::newRow("no token, cloud") << false << false << QString() << false << false << false << QString();
}

void AuthServiceTest::startStates()
{
    QFETCH(bool, storedToken);
    QFETCH(bool, localMode);
    QFETCH(QString, accountAnswer);
    QFETCH(bool, loggedInAtOnce);
    QFETCH(bool, initializingAtOnce);
    QFETCH(bool, loggedInAfter);
    QFETCH(QString, userAfter);

    ClientFixture f;
    f.settings.setUseLocalMode(localMode);
    // The unreachable case also points the settings' server URL at loopback port 1, so the account
    // check gets no answer from the fake.
    if (accountAnswer == u"down")
        f.settings.setServerUrl(u"http://127.0.0.1:1"_qs);
    // The client is rebuilt here, after the settings above are set, with the fixture's store and
    // the local service trust attached before any tokens load.
    f.api = std::make_unique<APIClient>(
        f.settings, f.store, f.network,
        APIClient::Options{QUrl(u"http://127.0.0.1:1"_qs), std::chrono::seconds(15), &f.store});
    f.api->setLocalServiceTrust(f.trust.get());
    if (storedToken)
        f.store.stored = {u"stored-a"_qs, u"stored-r"_qs};
    // The tokens must be loaded into the client before AuthService is built, or the launch check
    // would see none.
    QCoro::waitFor(f.api->loadTokens());
    if (accountAnswer == u"ok") {
        f.fake.enqueue("GET", "/api/account", Response::json(200, kAccountJson));
    } else if (accountAnswer == u"reject") {
        // A 401 makes the client try a refresh; refusing that too is the one case where the stored
        // tokens are cleared (see below).
        f.fake.enqueue("GET", "/api/account", Response::json(401, "{}"));
        f.fake.enqueue("POST", "/auth/refresh", Response::json(401, R"({"error":"revoked"})"));
    } else if (accountAnswer == u"500") {
        f.fake.enqueue("GET", "/api/account", Response::json(500, "{}"));
    }

    AuthService auth(*f.api, f.settings);
    QCOMPARE(auth.isLoggedIn(), loggedInAtOnce);
    QCOMPARE(auth.isInitializing(), initializingAtOnce);
    QCoro::waitFor(auth.launchValidationFinished());
    QVERIFY(!auth.isInitializing());
    QCOMPARE(auth.isLoggedIn(), loggedInAfter);
    QCOMPARE(auth.user() ? auth.user()->agentName : QString(), userAfter);

    if (storedToken) {
        const auto account = f.fake.requestsTo("GET", "/api/account");
        // An unreachable service leaves no request to inspect, so the header check is skipped for
        // "down".
        if (accountAnswer != u"down")
            QCOMPARE(account.first().header("authorization"), QByteArray("Bearer stored-a"));
        // Only a refused refresh clears the stored access token; a 500 or an unreachable service
        // keeps it.
        const bool cleared = accountAnswer == u"reject";
        QCOMPARE(f.store.stored.accessToken.has_value(), !cleared);
    } else if (localMode) {
        // No token is stored: the local account's credential is the service's key.
        QCOMPARE(f.store.stored, StoredTokens{});
        QCOMPARE(auth.user()->id, u"local"_qs);
        QVERIFY(auth.user()->email.startsWith(u"local@"_qs));
        // Named after the person at the computer (see the main view's profile card test).
        QVERIFY(!auth.user()->displayName.value_or(QString()).isEmpty());
        // Local mode with no token sends nothing to the fake.
        QVERIFY(f.fake.requests().isEmpty());
    }
}

// The account answer is delayed 4000 ms against a 400 ms limit, so the check must end by the
// limit; the 3000 ms bound leaves room for a slow machine.
void AuthServiceTest::validationRacesTheLimit()
{
    ClientFixture f;
    f.signIn();
    Response slow = Response::json(200, kAccountJson);
    slow.initialDelayMs = 4000;
    f.fake.enqueue("GET", "/api/account", slow);
    QElapsedTimer clock;
    clock.start();
    AuthService auth(*f.api, f.settings, std::chrono::milliseconds(400));
    // The spy is attached after construction, so it records only the end of initializing, hence
    // one change.
    QSignalSpy initializing(&auth, &AuthService::isInitializingChanged);
    QCoro::waitFor(auth.launchValidationFinished());
    const qint64 elapsed = clock.elapsed();
    QVERIFY2(elapsed < 3000, qPrintable(QString::number(elapsed)));
    QCOMPARE(initializing.count(), 1);
    // The cancelled check keeps the user signed in on the stored tokens.
    QVERIFY(auth.isLoggedIn());
    QVERIFY(!auth.user());
    // The tokens from signIn are untouched by the cancelled check.
    QCOMPARE(f.store.stored, (StoredTokens{u"access-1"_qs, u"refresh-1"_qs}));

    // A quick answer ends the check well before the limit.
    ClientFixture quick;
    quick.signIn();
    quick.fake.enqueue("GET", "/api/account", Response::json(200, kAccountJson));
    clock.restart();
    // With a 30-second limit the check ends by the quick answer, and the user is loaded from
    // kAccountJson.
    AuthService fast(*quick.api, quick.settings, std::chrono::seconds(30));
    QCoro::waitFor(fast.launchValidationFinished());
    QVERIFY(clock.elapsed() < 5000);
    QCOMPARE(fast.agentName(), u"Nova"_qs);
}

// Sign-in shows the service's "error" text on a 401, and the loading flag goes on and off once per
// attempt. A later success clears the message and stores the new tokens.
void AuthServiceTest::signInOutcomes()
{
    ClientFixture f;
    // Off for the start state; the client keeps the fake as its base address.
    f.settings.setUseLocalMode(false);
    AuthService auth(*f.api, f.settings);
    QVERIFY(!auth.isLoggedIn());

    f.fake.enqueue("POST", "/auth/login", Response::json(401, R"({"error":"Invalid email or password"})"));
    QSignalSpy loading(&auth, &AuthService::isLoadingChanged);
    QCoro::waitFor(auth.login(u"a@b.c"_qs, u"bad"_qs));
    QCOMPARE(auth.errorMessageText(), u"Invalid email or password"_qs);
    QVERIFY(!auth.isLoggedIn());
    QVERIFY(!auth.isLoading());
    // Two changes: loading turns true when the attempt starts and false when it ends.
    QCOMPARE(loading.count(), 2);

    // A new attempt clears the old message as soon as it starts.
    f.fake.enqueue("POST", "/auth/login", Response::json(200, kAuthOk));
    QStringList messagesSeen;
    connect(&auth, &AuthService::errorMessageChanged, &auth,
            [&] { messagesSeen << auth.errorMessageText(); });
    QCoro::waitFor(auth.login(u"a@b.c"_qs, u"good"_qs));
    // Exactly one errorMessageChanged, carrying an empty text: the old message is cleared at the
    // start, and success sets no new one.
    QCOMPARE(messagesSeen, QStringList{QString()});
    QVERIFY(auth.isLoggedIn());
    QCOMPARE(auth.userEmail(), u"ada@example.org"_qs);
    QCOMPARE(f.store.stored, (StoredTokens{u"a2"_qs, u"r2"_qs}));
}

// Sign-up fills gaps itself: an empty agent name is sent as "Agent" and an empty display name as
// an empty string.
void AuthServiceTest::signupDefaults()
{
    ClientFixture f;
    f.settings.setUseLocalMode(false);
    AuthService auth(*f.api, f.settings);
    // setDefault answers every signup, unlike enqueue, so both calls get the success body.
    f.fake.setDefault("POST", "/auth/signup", Response::json(200, kAuthOk));
    QCoro::waitFor(auth.signup(u"a@b.c"_qs, u"pw"_qs, QString(), QString()));
    QCoro::waitFor(auth.signup(u"a@b.c"_qs, u"pw"_qs, u"Ada"_qs, u"Nova"_qs));
    const auto requests = f.fake.requestsTo("POST", "/auth/signup");
    QCOMPARE(requests.size(), 2);
    const QJsonObject first = QJsonDocument::fromJson(requests[0].body).object();
    QCOMPARE(first.value(u"agentName"_qs).toString(), u"Agent"_qs);
    // isString proves displayName is sent as a string member, not as null and not left out.
    QVERIFY(first.value(u"displayName"_qs).isString());
    QCOMPARE(first.value(u"displayName"_qs).toString(), QString(""));
    const QJsonObject second = QJsonDocument::fromJson(requests[1].body).object();
    QCOMPARE(second.value(u"displayName"_qs).toString(), u"Ada"_qs);
    QCOMPARE(second.value(u"agentName"_qs).toString(), u"Nova"_qs);
    QVERIFY(auth.isLoggedIn());
}

// Sign-out clears the login, the user, the stored tokens and the client's access token, but keeps
// the current session id. It sends exactly one revoke request carrying the old tokens.
void AuthServiceTest::logoutKeepsNothingButState()
{
    ClientFixture f;
    f.settings.setUseLocalMode(false);
    f.signIn();
    f.fake.enqueue("GET", "/api/account", Response::json(200, kAccountJson));
    AuthService auth(*f.api, f.settings);
    QCoro::waitFor(auth.launchValidationFinished());
    QVERIFY(auth.isLoggedIn());
    f.settings.setCurrentSessionId(u"s-1"_qs);
    // Counting before logout lets the last check prove the revoke is the only request logout
    // sends.
    const auto requestsBefore = f.fake.requests().size();
    auth.logout();
    QVERIFY(!auth.isLoggedIn());
    QVERIFY(!auth.user());
    QCOMPARE(f.store.stored, StoredTokens{});
    QVERIFY(!f.api->accessToken());
    QCOMPARE(f.settings.currentSessionId().value_or(QString()), u"s-1"_qs);
    // The service is asked to revoke the tokens the client held.
    QVERIFY(QTest::qWaitFor([&] { return f.fake.count("POST", "/auth/logout") == 1; }, 5000));
    const auto revoke = f.fake.requestsTo("POST", "/auth/logout").first();
    QCOMPARE(revoke.header("authorization"), QByteArray("Bearer access-1"));
    QCOMPARE(QJsonDocument::fromJson(revoke.body).object().value("refreshToken").toString(),
             u"refresh-1"_qs);
    QCOMPARE(f.fake.requests().size(), requestsBefore + 1);
    // Signing out does not wait for the answer; the test does, so that the request's coroutine
    // ends before the client it belongs to.
    QTRY_VERIFY(f.network.findChildren<QNetworkReply *>().isEmpty());
}
