/*
 * Runs the real API client against a real local agent service process, started once for the whole
 * test case with short-lived access tokens. The test builds its own settings, token store and
 * network layer aimed at that service, then goes through sign-up, a streamed turn whose tool call
 * is answered mid-stream, session and graph reads, token refresh after expiry, and login. The
 * steps must stay in this order, because later ones rely on the account, session and tokens made
 * earlier.
 */
#include "api_client.h"
#include "fakes/memory_token_store.h"
#include "local_service.h"
#include "local_service_trust.h"
#include "settings.h"
#include "test_classes.h"

#include <QCoroTimer>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace velmora;
using namespace velmora::testing;

DevserverIntegrationTest::DevserverIntegrationTest() = default;
DevserverIntegrationTest::~DevserverIntegrationTest() = default;

// The real client against the real local agent service on a free port.
void DevserverIntegrationTest::initTestCase()
{
#ifndef VELMORA_DEVSERVER_PATH
    QSKIP("the local agent service is not part of this build");
#else
    m_server = std::make_unique<LocalService>(QStringLiteral(VELMORA_DEVSERVER_PATH));
    // A token lifetime of 2 is what the 2500 ms wait further down must outlast for the refresh
    // check to mean anything.
    const QString failure = m_server->start({u"--token-ttl"_qs, u"2"_qs});
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    m_baseUrl = m_server->baseUrl();
#endif
}

void DevserverIntegrationTest::cleanupTestCase()
{
    // Stops the service; when the case was skipped, m_server is null and reset does nothing.
    m_server.reset();
}

void DevserverIntegrationTest::wholeClientAgainstLocalService()
{
    QTemporaryDir dir;
    Settings settings(dir.path() + u"/s.ini"_qs);
    settings.setUseLocalMode(true);
    settings.setServerUrl(m_baseUrl);
    MemoryTokenStore store;
    QNetworkAccessManager network;
    // The cloud address uses the reserved .invalid domain, which never resolves, so any call that
    // wrongly goes to the cloud fails. The same store serves as the local token store.
    APIClient api(settings, store, network,
                  APIClient::Options{QUrl(u"https://c.invalid"_qs), std::chrono::seconds(15), &store});
    // Trust comes from the key the service publishes, so its handshake has to succeed before any
    // call reaches it.
    LocalServiceTrust trust(network, LocalServiceTrust::publishedKey());
    api.setLocalServiceTrust(&trust);

    const auto user = QCoro::waitFor(api.signup(u"ada@example.org"_qs, u"correct horse"_qs,
                                                std::nullopt, u"Nova"_qs));
    QVERIFY2(user.has_value(), qPrintable(user ? QString() : user.error().description()));
    QCOMPARE(user->agentName, u"Nova"_qs);
    // Signing up again with the same email must come back as a server error.
    const auto taken = QCoro::waitFor(api.signup(u"ada@example.org"_qs, u"x"_qs, std::nullopt, u"A"_qs));
    QVERIFY(!taken);
    QCOMPARE(taken.error().kind, Error::Kind::ServerError);
    QVERIFY(QCoro::waitFor(api.listSessions())->empty());

    // A turn that asks for a command: the tool result is posted while the stream goes on,
    // and the answer quotes it.
    QStringList kinds;
    QString reply;
    std::optional<QString> session;
    const auto turn = QCoro::waitFor(api.sendMessage(
        u"run `echo integration`"_qs, std::nullopt, [&](const SSEEvent &e) {
            kinds << e.type;
            // The session event should come first; its id is compared with the listed session
            // later.
            if (e.type == u"session")
                session = e.id;
            if (e.type == u"text")
                reply += e.text.value_or(QString());
            // A reset throws away the text so far, so reply holds only what followed the last
            // reset.
            if (e.type == u"text_reset")
                reply.clear();
            if (e.type == u"tool_call" && e.callId)
                api.sendToolResult(*e.callId, u"integration-output-42"_qs);
        }));
    QVERIFY2(turn.has_value(), qPrintable(turn ? QString() : turn.error().description()));
    QVERIFY2(kinds.contains(u"tool_call"_qs), qPrintable(kinds.join(u',')));
    QCOMPARE(kinds.first(), u"session"_qs);
    QVERIFY(kinds.contains(u"done"_qs));
    QVERIFY2(reply.contains(u"integration-output-42"_qs), qPrintable(reply));

    const auto sessions = QCoro::waitFor(api.listSessions());
    QVERIFY(sessions.has_value());
    QCOMPARE(sessions->size(), 1u);
    QCOMPARE(sessions->front().id, *session);
    const auto messages = QCoro::waitFor(api.getSessionMessages(*session));
    QVERIFY(messages.has_value());
    // At least the user's message and the answer.
    QVERIFY(messages->size() >= 2);
    QCOMPARE(messages->front().content, u"run `echo integration`"_qs);

    const auto nodes = QCoro::waitFor(api.getGraphNodes());
    QVERIFY(nodes.has_value());
    QVERIFY(nodes->size() >= 10);
    const auto detail = QCoro::waitFor(api.getGraphNode(nodes->front().id));
    QVERIFY2(detail.has_value(), qPrintable(detail ? QString() : detail.error().description()));
    QCOMPARE(detail->id, nodes->front().id);

    // Once the access token has expired, the next call refreshes it once and goes through.
    const QString oldAccess = *api.accessToken();
    QTimer wait;
    wait.setSingleShot(true);
    // 2.5 s is past the 2-second token lifetime, so the next call has to refresh.
    wait.start(2500);
    QCoro::waitFor(qCoro(wait).waitForTimeout());
    const auto account = QCoro::waitFor(api.getAccount());
    QVERIFY2(account.has_value(), qPrintable(account ? QString() : account.error().description()));
    QCOMPARE(account->email, u"ada@example.org"_qs);
    QVERIFY(*api.accessToken() != oldAccess);
    // The refreshed token must also be written to the store.
    QCOMPARE(store.stored.accessToken, api.accessToken());

    // Login is tested from a signed-out state.
    api.clearTokens();
    const auto login = QCoro::waitFor(api.login(u"ada@example.org"_qs, u"correct horse"_qs));
    QVERIFY(login.has_value());
    const auto wrong = QCoro::waitFor(api.login(u"ada@example.org"_qs, u"wrong"_qs));
    QVERIFY(!wrong);
    QVERIFY(!wrong.error().description().isEmpty());
}
