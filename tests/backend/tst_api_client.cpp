/*
 * Tests APIClient against FakeService instances driven through ClientFixture. A test queues canned
 * answers for a method and path, or sets a default answer for them. It then runs a client
 * coroutine to completion with QCoro::waitFor, and checks the result and the requests the fake
 * recorded: count, headers and JSON body. The cases cover status-to-error mapping, the
 * refresh-and-resend sequence, base address choice, node-id escaping, redirects, answer size
 * limits, idle timeouts and requests cut off when the client is destroyed.
 */
#include "api_client_internals.h"
#include "client_fixture.h"
#include "test_classes.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryFile>
#include <QTest>

using namespace velmora;
using namespace velmora::testing;
using Response = FakeService::Response;

// These declarations let Error::Kind and Response serve as data-table columns through
// QTest::addColumn and QFETCH.
Q_DECLARE_METATYPE(velmora::Error::Kind)
Q_DECLARE_METATYPE(velmora::testing::FakeService::Response)

namespace {
// Parses a recorded request body as a JSON object; a body that is not a JSON object yields an
// empty one.
QJsonObject bodyOf(const FakeService::Request &r) { return QJsonDocument::fromJson(r.body).object(); }
} // namespace

// A null description means the call must succeed, and the row's kind is then not compared. "*"
// accepts any non-empty description. The last row shows that 399 still counts as success.
void ApiClientTest::failureTable_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<Error::Kind>("kind");
    QTest::addColumn<QString>("description"); // "*" for "any text"

    QTest::newRow("404 with JSON error") << 404 << QByteArray(R"({"error":"Session not found"})")
                                         << Error::Kind::ServerError << u"Session not found"_qs;
    QTest::newRow("500 with HTML") << 500 << QByteArray("<html>oops</html>")
                                   << Error::Kind::ServerError << u"HTTP 500"_qs;
    QTest::newRow("error member not a string") << 400 << QByteArray(R"({"error":42})")
                                               << Error::Kind::ServerError << u"HTTP 400"_qs;
    // Without a refresh token a 401 is not retried; the service's own error text is reported.
    QTest::newRow("401 without refresh token") << 401 << QByteArray(R"({"error":"Invalid credentials"})")
                                               << Error::Kind::ServerError << u"Invalid credentials"_qs;
    QTest::newRow("success that does not decode") << 200 << QByteArray(R"({"id":"u"})")
                                                  << Error::Kind::Decoding << u"*"_qs;
    QTest::newRow("399 counts as success") << 399 << kAccountJson << Error::Kind::NetworkError
                                           << QString(); // no error expected
}

// The fixture is not signed in, so no row may lead to a refresh request, and the last check proves
// it.
void ApiClientTest::failureTable()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(Error::Kind, kind);
    QFETCH(QString, description);
    ClientFixture f;
    f.fake.enqueue("GET", "/api/account", Response::json(status, body));
    const auto result = QCoro::waitFor(f.api->getAccount());
    if (description.isNull()) {
        QVERIFY(result.has_value());
        QCOMPARE(result->agentName, u"Nova"_qs);
        return;
    }
    QVERIFY(!result);
    QCOMPARE(result.error().kind, kind);
    if (description != u"*")
        QCOMPARE(result.error().description(), description);
    else
        QVERIFY(!result.error().description().isEmpty());
    QCOMPARE(f.fake.count("POST", "/auth/refresh"), 0);
}

// `resendStatus` 0 means no resend is queued. `accountRequests` is 2 when the refresh succeeds
// (the first call plus the resend) and 1 when it fails.
void ApiClientTest::refreshSequences_data()
{
    QTest::addColumn<int>("refreshStatus");
    QTest::addColumn<QByteArray>("refreshBody");
    QTest::addColumn<int>("resendStatus");
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<int>("accountRequests");

    QTest::newRow("refresh and resend succeed") << 200 << tokensJson("access-2", "refresh-2") << 200 << true << 2;
    QTest::newRow("resend answers 401 again") << 200 << tokensJson("access-2", "refresh-2") << 401 << false << 2;
    QTest::newRow("resend answers 500") << 200 << tokensJson("access-2", "refresh-2") << 500 << false << 2;
    QTest::newRow("refresh answers 401") << 401 << QByteArray(R"({"error":"expired"})") << 0 << false << 1;
    QTest::newRow("refresh answers 500") << 500 << QByteArray() << 0 << false << 1;
    QTest::newRow("refresh body does not decode") << 200 << QByteArray(R"({"accessToken":"a"})") << 0 << false << 1;
}

// After signing in, a 401 leads to exactly one refresh. That refresh sends only the refresh token
// and no bearer. If it works, the new pair is stored and the call is resent with the new bearer.
// Any failure along the way, a second 401 included, clears the stored tokens and reports "Not
// authenticated".
void ApiClientTest::refreshSequences()
{
    QFETCH(int, refreshStatus);
    QFETCH(QByteArray, refreshBody);
    QFETCH(int, resendStatus);
    QFETCH(bool, succeeds);
    QFETCH(int, accountRequests);
    ClientFixture f;
    f.signIn();
    f.fake.enqueue("GET", "/api/account", Response::json(401, R"({"error":"expired"})"));
    f.fake.enqueue("POST", "/auth/refresh", Response::json(refreshStatus, refreshBody));
    if (resendStatus)
        f.fake.enqueue("GET", "/api/account", Response::json(resendStatus, kAccountJson));

    const auto result = QCoro::waitFor(f.api->getAccount());

    QCOMPARE(f.fake.count("POST", "/auth/refresh"), 1);
    QCOMPARE(f.fake.count("GET", "/api/account"), accountRequests);
    const auto refresh = f.fake.requestsTo("POST", "/auth/refresh").first();
    QVERIFY(!refresh.hasHeader("authorization"));
    QCOMPARE(bodyOf(refresh), (QJsonObject{{u"refreshToken"_qs, u"refresh-1"_qs}}));
    if (succeeds) {
        QVERIFY(result.has_value());
        QCOMPARE(f.fake.requestsTo("GET", "/api/account").last().header("authorization"),
                 QByteArray("Bearer access-2"));
        QCOMPARE(f.store.stored, (StoredTokens{u"access-2"_qs, u"refresh-2"_qs}));
    } else {
        QVERIFY(!result);
        QCOMPARE(result.error().description(), u"Not authenticated"_qs);
        QCOMPARE(f.store.stored, StoredTokens{});
        QVERIFY(!f.api->accessToken());
    }
}

// With no refresh token, the refresh fails as NotAuthenticated before any request goes out.
void ApiClientTest::refreshWithoutTokenFails()
{
    ClientFixture f;
    const auto result = QCoro::waitFor(f.api->refreshAccessToken());
    QVERIFY(!result);
    QCOMPARE(result.error().kind, Error::Kind::NotAuthenticated);
    QCOMPARE(f.fake.requests().size(), 0);
}

void ApiClientTest::signInSendsNoBearer_data()
{
    QTest::addColumn<bool>("signup");
    QTest::newRow("login") << false;
    QTest::newRow("signup") << true;
}

// Old tokens are held, yet login and signup must carry no Authorization header. Signup adds
// displayName (empty when none is given) and agentName to the body, and the answer's tokens
// replace the old pair.
void ApiClientTest::signInSendsNoBearer()
{
    QFETCH(bool, signup);
    ClientFixture f;
    f.signIn(u"old-access"_qs, u"old-refresh"_qs);
    const QByteArray path = signup ? "/auth/signup" : "/auth/login";
    f.fake.enqueue("POST", path,
                   Response::json(200, R"({"user":)" + kAccountJson +
                                           R"(,"accessToken":"new-a","refreshToken":"new-r"})"));
    const auto result = signup ? QCoro::waitFor(f.api->signup(u"a@b.c"_qs, u"pw"_qs, std::nullopt, u"Nova"_qs))
                               : QCoro::waitFor(f.api->login(u"a@b.c"_qs, u"pw"_qs));
    QVERIFY(result.has_value());
    QCOMPARE(result->email, u"ada@example.org"_qs);
    const auto request = f.fake.requestsTo("POST", path).first();
    QVERIFY(!request.hasHeader("authorization"));
    QCOMPARE(request.header("content-type"), QByteArray("application/json"));
    QJsonObject expected{{u"email"_qs, u"a@b.c"_qs}, {u"password"_qs, u"pw"_qs}};
    if (signup) {
        expected.insert(u"displayName"_qs, QString(""));
        expected.insert(u"agentName"_qs, u"Nova"_qs);
    }
    QCOMPARE(bodyOf(request), expected);
    QCOMPARE(f.store.stored, (StoredTokens{u"new-a"_qs, u"new-r"_qs}));
}

// A 204 with an empty body counts as success, and both requests carry the JSON content type and
// the signed-in bearer.
void ApiClientTest::everyRequestCarriesJsonContentType()
{
    ClientFixture f;
    f.signIn();
    f.fake.enqueue("GET", "/api/sessions", Response::json(200, "[]"));
    f.fake.enqueue("DELETE", "/api/integrations/gmail", Response::json(204, ""));
    QVERIFY(QCoro::waitFor(f.api->listSessions()).has_value());
    QVERIFY(QCoro::waitFor(f.api->disconnectIntegration(u"gmail"_qs)).has_value());
    QCOMPARE(f.fake.requests().size(), 2);
    for (const auto &r : f.fake.requests()) {
        QCOMPARE(r.header("content-type"), QByteArray("application/json"));
        QCOMPARE(r.header("authorization"), QByteArray("Bearer access-1"));
    }
}

void ApiClientTest::baseAddressSelection_data()
{
    QTest::addColumn<bool>("local");
    QTest::addColumn<QString>("serverUrl"); // null: not set
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("invalid");

    QTest::newRow("cloud even with a server url") << false << u"http://10.0.0.5:9000"_qs
                                                  << u"https://cloud.velmora.invalid/api/sessions"_qs << false;
    QTest::newRow("local default") << true << QString() << u"http://127.0.0.1:3333/api/sessions"_qs << false;
    QTest::newRow("local from setting") << true << u"http://localhost:4000"_qs
                                        << u"http://localhost:4000/api/sessions"_qs << false;
    QTest::newRow("trailing slash doubles") << true << u"http://localhost:4000/"_qs
                                            << u"http://localhost:4000//api/sessions"_qs << false;
    QTest::newRow("invalid url falls back to cloud") << true << u"not a url"_qs
                                                     << u"https://cloud.velmora.invalid/api/sessions"_qs << true;
    QTest::newRow("non-http scheme falls back") << true << u"ftp://host"_qs
                                                << u"https://cloud.velmora.invalid/api/sessions"_qs << true;
}

// Builds the request without sending it, then checks its URL, the invalid-URL flag and a 15000 ms
// transfer timeout. Each row gets fresh settings in its own temporary directory.
void ApiClientTest::baseAddressSelection()
{
    QFETCH(bool, local);
    QFETCH(QString, serverUrl);
    QFETCH(QString, expected);
    QFETCH(bool, invalid);
    QTemporaryDir dir;
    Settings settings(dir.path() + u"/s.ini"_qs);
    settings.setUseLocalMode(local);
    if (!serverUrl.isNull())
        settings.setServerUrl(serverUrl);
    MemoryTokenStore store;
    QNetworkAccessManager network;
    APIClient api(settings, store, network,
                  APIClient::Options{QUrl(u"https://cloud.velmora.invalid"_qs)});
    const auto request = APIClientInternals::makeRequest(api, "GET", u"/api/sessions"_qs);
    QVERIFY(request.has_value());
    QCOMPARE(request->request.url().toString(), expected);
    QCOMPARE(api.invalidServerURL().has_value(), invalid);
    QCOMPARE(request->request.transferTimeout(), 15000);
}

// A tone rewrite carries no token of the user's: the cloud gets none at all, a local service
// that proved its key gets that key (its own credential), so it may use its model for it.
void ApiClientTest::toneRewriteCredentials()
{
    // The fixture's fake acts as the local service, and `cloud` stands for the cloud, so the
    // client is rebuilt with `cloud` as its cloud base.
    ClientFixture f;
    FakeService cloud;
    f.api = std::make_unique<APIClient>(f.settings, f.store, f.network,
                                        APIClient::Options{cloud.baseUrl()});
    // With this trust, the client can send the local service the key it proved.
    f.api->setLocalServiceTrust(f.trust.get());
    f.signIn();
    const auto rewrite = [&f] {
        return QCoro::waitFor(f.api->rewriteInTone(u"hi"_qs, u"Be formal."_qs,
                                                   std::chrono::seconds(5)));
    };
    f.fake.setDefault("POST", "/api/tone", Response::json(200, R"({"text":"Hello."})"));
    cloud.setDefault("POST", "/api/tone", Response::json(200, R"({"text":"Hello."})"));

    // The fixture starts in local mode: the rewrite reaches the fixture's fake and carries that
    // fake's key, not the user's access token.
    QVERIFY(rewrite().has_value());
    const auto local = f.fake.requestsTo("POST", "/api/tone");
    QCOMPARE(local.size(), 1);
    QCOMPARE(local[0].header("authorization"), "Bearer " + f.fake.key());

    // In cloud mode the same rewrite goes out with no Authorization header.
    f.api->setUseLocalMode(false);
    QVERIFY(rewrite().has_value());
    const auto remote = cloud.requestsTo("POST", "/api/tone");
    QCOMPARE(remote.size(), 1);
    QVERIFY(!remote[0].hasHeader("authorization"));
}

// setUseLocalMode writes through to settings, and the next request uses the new base without
// building a new client.
void ApiClientTest::switchingLocalModeAtRunTime()
{
    ClientFixture f;
    f.api->setUseLocalMode(false);
    QCOMPARE(APIClientInternals::makeRequest(*f.api, "GET", u"/x"_qs)->request.url().host(),
             u"cloud.velmora.invalid"_qs);
    QVERIFY(!f.settings.useLocalMode());
    f.api->setUseLocalMode(true);
    QVERIFY(f.settings.useLocalMode());
    f.fake.enqueue("GET", "/api/integrations", Response::json(200, R"([{"provider":"gmail"}])"));
    const auto integrations = QCoro::waitFor(f.api->getIntegrations());
    QVERIFY(integrations.has_value());
    QCOMPARE(integrations->size(), 1u);
    QCOMPARE(f.fake.count("GET", "/api/integrations"), 1);
}

// Only letters and digits stay as they are, non-ASCII letters included. Everything else is escaped
// as UTF-8 bytes, even "-", "_", "." and "~". A bare ".." is refused, and "<fail>" marks that
// case.
void ApiClientTest::nodeIdEscaping_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("escaped");
    QTest::newRow("colon and space") << u"person:Ada Lovelace"_qs << u"person%3AAda%20Lovelace"_qs;
    QTest::newRow("punctuation") << u"a-b_c.d/e~f"_qs << u"a%2Db%5Fc%2Ed%2Fe%7Ef"_qs;
    QTest::newRow("unicode letters stay") << u"Zoë日本3"_qs << u"Zoë日本3"_qs;
    QTest::newRow("emoji is escaped bytewise") << u"a😀"_qs << u"a%F0%9F%98%80"_qs;
    QTest::newRow("percent itself") << u"50%"_qs << u"50%25"_qs;
    QTest::newRow("dot segment is refused") << u".."_qs << u"<fail>"_qs;
    QTest::newRow("dots inside are fine") << u"a..b"_qs << u"a%2E%2Eb"_qs;
    QTest::newRow("query and fragment") << u"a?b#c"_qs << u"a%3Fb%23c"_qs;
}

// A refused id makes deleteGraphNode fail with the decoding description and sends nothing.
void ApiClientTest::nodeIdEscaping()
{
    QFETCH(QString, id);
    QFETCH(QString, escaped);
    QCOMPARE(APIClient::escapeNodeId(id).value_or(u"<fail>"_qs), escaped);
    if (escaped == u"<fail>") {
        ClientFixture f;
        const auto result = QCoro::waitFor(f.api->deleteGraphNode(id));
        QCOMPARE(result.error().description(), u"Failed to decode response"_qs);
        QVERIFY(f.fake.requests().isEmpty());
        return;
    }

    // On the wire the id is one path segment that decodes back to itself. (Qt's URL class
    // writes unreserved characters such as "-" and "." unescaped; that is equivalent.)
    ClientFixture f;
    // Nothing is queued for this path and the result is ignored; only the recorded path is
    // checked.
    QCoro::waitFor(f.api->getGraphNode(id));
    QCOMPARE(f.fake.requests().size(), 1);
    const QByteArray wirePath = f.fake.requests().first().path;
    QVERIFY2(wirePath.startsWith("/api/graph/node/"), wirePath.constData());
    // What follows the prefix must be one segment with no "/", "?" or "#", and it must decode back
    // to the id.
    const QByteArray segment = wirePath.mid(int(qstrlen("/api/graph/node/")));
    QVERIFY2(!segment.contains('/') && !segment.contains('?') && !segment.contains('#'), segment.constData());
    QCOMPARE(QUrl::fromPercentEncoding(segment), id);
}

// The two bad calls fail before sending, so no request is recorded. The nine calls after them
// succeed, including a non-JSON answer and an empty one.
void ApiClientTest::endpointRequests()
{
    ClientFixture f;
    f.signIn();
    // Unpaired surrogate: nothing is sent.
    const QString broken = QString(QChar(0xD800));
    const auto bad = QCoro::waitFor(f.api->deleteGraphNode(broken));
    QVERIFY(!bad);
    QCOMPARE(bad.error().description(), u"Failed to decode response"_qs);
    // An address that cannot be formed from base and path.
    const auto badPath = QCoro::waitFor(f.api->getSessionMessages(u"has space"_qs));
    QVERIFY(!badPath);
    QCOMPARE(badPath.error().kind, Error::Kind::InvalidRequest);
    QCOMPARE(f.fake.requests().size(), 0);

    f.fake.enqueue("DELETE", "/api/integrations/slack", Response::json(204, ""));
    // This answer is not JSON, yet the call succeeds, so its body is not decoded.
    f.fake.enqueue("POST", "/api/flow-state/integration-connected", Response::json(200, "whatever"));
    f.fake.enqueue("POST", "/api/tool-result", Response::json(200, "{}"));
    f.fake.enqueue("POST", "/api/tool-result", Response::json(200, ""));
    f.fake.enqueue("GET", "/api/sessions/s-1/messages", Response::json(200, "[]"));
    f.fake.enqueue("GET", "/api/integrations/gmail/connect", Response::json(200, R"({"url":"http://x/auth","mock":false})"));
    f.fake.enqueue("GET", "/api/integrations/gmail/status", Response::json(200, R"({"connected":false,"app":"gmail"})"));
    f.fake.enqueue("GET", "/api/graph", Response::json(200, R"({"nodes":[{"id":"a"},{"id":"b"}],"edges":[]})"));
    f.fake.enqueue("DELETE", "/api/graph/node/a-b", Response::json(200, "{}"));

    QVERIFY(QCoro::waitFor(f.api->disconnectIntegration(u"slack"_qs)).has_value());
    QVERIFY(QCoro::waitFor(f.api->notifyFlowStateIntegrationConnected(u"gmail"_qs)).has_value());
    QVERIFY(QCoro::waitFor(f.api->sendToolResult(u"c1"_qs, u"out"_qs)).has_value());
    QVERIFY(QCoro::waitFor(f.api->sendToolError(u"c2"_qs, u"boom"_qs)).has_value());
    QVERIFY(QCoro::waitFor(f.api->getSessionMessages(u"s-1"_qs))->empty());
    QCOMPARE(*QCoro::waitFor(f.api->connectIntegration(u"gmail"_qs))->url, u"http://x/auth"_qs);
    QVERIFY(!QCoro::waitFor(f.api->checkIntegrationStatus(u"gmail"_qs))->connected);
    QCOMPARE(QCoro::waitFor(f.api->getGraphNodes())->size(), 2u);
    QVERIFY(QCoro::waitFor(f.api->deleteGraphNode(u"a-b"_qs)).has_value());

    QCOMPARE(bodyOf(f.fake.requestsTo("POST", "/api/flow-state/integration-connected").first()),
             (QJsonObject{{u"app"_qs, u"gmail"_qs}}));
    // A tool result sends a "result" member and a tool error sends an "error" member, each with
    // the call id.
    const auto posts = f.fake.requestsTo("POST", "/api/tool-result");
    QCOMPARE(bodyOf(posts[0]), (QJsonObject{{u"callId"_qs, u"c1"_qs}, {u"result"_qs, u"out"_qs}}));
    QCOMPARE(bodyOf(posts[1]), (QJsonObject{{u"callId"_qs, u"c2"_qs}, {u"error"_qs, u"boom"_qs}}));
    QStringList seen;
    for (const auto &r : f.fake.requests())
        seen << QString::fromUtf8(r.method + ' ' + r.path);
    // Nine queued answers mean nine requests. The list is printed if the count differs.
    QVERIFY2(f.fake.requests().size() == 9, qPrintable(seen.join(u", ")));
}

// The fixture's idle timeout is 800 ms. The answer sends part of its JSON and then leaves the
// connection open, which must end in a Transport "timed out" error that is not marked cancelled,
// well inside 10 s.
void ApiClientTest::idleTimeout()
{
    ClientFixture f(std::chrono::milliseconds(800));
    Response hang = Response::stream({"[{\"id\":"});
    hang.headers = {{"Content-Type", "application/json"}};
    hang.hangAfterBody = true;
    f.fake.enqueue("GET", "/api/sessions", hang);
    QElapsedTimer clock;
    clock.start();
    const auto result = QCoro::waitFor(f.api->listSessions());
    QVERIFY(!result);
    QCOMPARE(result.error().kind, Error::Kind::Transport);
    QCOMPARE(result.error().description(), u"The request timed out."_qs);
    QVERIFY(!result.error().cancelled);
    QVERIFY2(clock.elapsed() < 10000, "the idle timer never fired");
}

// A file URL gives a reply with no HTTP status, which is reported as the generic "Network error".
void ApiClientTest::notHttpResponse()
{
    ClientFixture f;
    QTemporaryFile file;
    QVERIFY(file.open());
    file.write("{}");
    file.close();
    PreparedRequest prepared;
    prepared.request = QNetworkRequest(QUrl::fromLocalFile(file.fileName()));
    prepared.method = "GET";
    const auto result = QCoro::waitFor(APIClientInternals::executeRequest(*f.api, prepared));
    QVERIFY(!result);
    QCOMPARE(result.error().description(), u"Network error"_qs);

    // Nothing listens on the port: the transport failure comes through unchanged.
    f.settings.setServerUrl(u"http://127.0.0.1:1"_qs);
    APIClient closed(f.settings, f.store, f.network, APIClient::Options{QUrl(u"https://c.invalid"_qs)});
    LocalServiceTrust trust(f.network, LocalServiceTrust::fixedKey(
                                           {QUrl(u"http://127.0.0.1:1"_qs), f.fake.key()}));
    closed.setLocalServiceTrust(&trust);
    const auto refused = QCoro::waitFor(closed.listSessions());
    QVERIFY(!refused);
    QCOMPARE(refused.error().kind, Error::Kind::Transport);
    QCOMPARE(refused.error().transportCode, int(QNetworkReply::ConnectionRefusedError));
}

// `toOtherPort` sends the redirect to an absolute URL on a second FakeService; otherwise it points
// to "/moved" on the same service.
void ApiClientTest::redirectsStayOnTheService_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<bool>("toOtherPort"); // else to another path of the same service

    QTest::newRow("bearer call, same service") << QByteArray("GET") << QByteArray("/api/account")
                                               << false;
    QTest::newRow("bearer call, other port") << QByteArray("GET") << QByteArray("/api/account")
                                             << true;
    QTest::newRow("refresh token in the body") << QByteArray("POST")
                                               << QByteArray("/auth/refresh") << true;
    QTest::newRow("password in the body") << QByteArray("POST") << QByteArray("/auth/login")
                                          << true;
    QTest::newRow("chat stream") << QByteArray("POST") << QByteArray("/api/chat") << true;
}

// A service's redirect may move a request within that service, never hand its token,
// password or refresh token to another origin.
void ApiClientTest::redirectsStayOnTheService()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(bool, toOtherPort);
    ClientFixture f;
    f.signIn();
    FakeService other;
    // An absolute URL on the other service, or a path relative to this one.
    const QByteArray target = toOtherPort ? other.baseUrl().toEncoded() + path : "/moved";
    Response redirect = Response::json(307, "");
    redirect.headers = {{"Location", target}};
    // The redirect ends its connection: on a kept-alive one Qt at times sends the first
    // request again and joins two answers' bodies, which is not what this test is about.
    redirect.closeDelimited = true;
    f.fake.enqueue(method, path, redirect);
    f.fake.enqueue("GET", "/moved", Response::json(200, kAccountJson));
    // `other` would answer if it were reached, so an empty request list proves it never was.
    other.setDefault(method, path, Response::json(200, kAccountJson));

    QString error;
    // Keeps the failure's description, or a null string on success.
    const auto errorOf = [&error](const auto &result) {
        error = result ? QString() : result.error().description();
    };
    if (path == "/api/account")
        errorOf(QCoro::waitFor(f.api->getAccount()));
    else if (path == "/auth/refresh")
        errorOf(QCoro::waitFor(f.api->refreshAccessToken()));
    else if (path == "/auth/login")
        errorOf(QCoro::waitFor(f.api->login(u"ada@example.org"_qs, u"secret"_qs)));
    else
        errorOf(QCoro::waitFor(f.api->sendMessage(u"hi"_qs, std::nullopt, [](const SSEEvent &) {})));

    QVERIFY(other.requests().isEmpty());
    // A redirect inside the same service is followed, and the bearer goes with it.
    if (!toOtherPort) {
        QCOMPARE(error, QString());
        QCOMPARE(f.fake.requestsTo("GET", "/moved").first().header("authorization"),
                 QByteArray("Bearer access-1"));
        return;
    }
    QCOMPARE(error, u"The service redirected the request to another address; it was not sent "
                    u"there."_qs);
}

// Answers read whole are held in memory: one over the limit fails with a clear error as soon
// as its length is announced or its bytes have arrived, and is not read further.
void ApiClientTest::answerSizeIsBounded_data()
{
    // `atLimit` is exactly `limit` bytes and decodes to []. `announced` declares limit + 1 bytes
    // but sends only 10, so the refusal must come from the declared length. `unannounced` streams
    // limit/2, then limit/2, then 3 bytes, with no length declared.
    QTest::addColumn<Response>("response");
    QTest::addColumn<bool>("accepted");

    const qsizetype limit = APIClient::maximumAnswerBytes;
    // JSON that decodes to an empty list: spaces, then "[]".
    const QByteArray atLimit = QByteArray(limit - 2, ' ') + "[]";
    QTest::newRow("at the limit") << Response::json(200, atLimit) << true;
    Response announced = Response::json(200, QByteArray(limit - 1, ' ') + "[]");
    announced.cutAfterBytes = 10;
    QTest::newRow("longer length announced") << announced << false;
    Response unannounced = Response::stream({QByteArray(limit / 2, ' '), QByteArray(limit / 2, ' '),
                                             QByteArray(" []")});
    unannounced.headers = {{"Content-Type", "application/json"}};
    QTest::newRow("more arrives than the limit") << unannounced << false;
}

// Accepted answers decode to an empty session list; refused ones give the size error.
void ApiClientTest::answerSizeIsBounded()
{
    QFETCH(Response, response);
    QFETCH(bool, accepted);
    ClientFixture f;
    f.signIn();
    f.fake.enqueue("GET", "/api/sessions", response);
    const auto sessions = QCoro::waitFor(f.api->listSessions());
    if (accepted) {
        QVERIFY2(sessions.has_value(), qPrintable(sessions.error().description()));
        QVERIFY(sessions->empty());
    } else {
        QVERIFY(!sessions);
        QCOMPARE(sessions.error().description(),
                 u"The service's answer is larger than 32 MiB; it was not read."_qs);
    }
}

void ApiClientTest::requestsEndWithTheClient_data()
{
    QTest::addColumn<bool>("streamed");
    QTest::newRow("whole answer") << false;
    QTest::newRow("stream") << true;
}

// A request still waiting for its answer when the client goes ends inside the client's
// destructor, as cancelled: nothing is left waiting on a reply whose client is gone.
void ApiClientTest::requestsEndWithTheClient()
{
    QFETCH(bool, streamed);
    ClientFixture f;
    f.signIn();
    Response hang = Response::stream({"[{\"id\":"});
    hang.headers = {{"Content-Type", streamed ? "text/event-stream" : "application/json"}};
    hang.hangAfterBody = true;
    f.fake.enqueue("GET", "/api/sessions", hang);
    f.fake.enqueue("POST", "/api/chat", hang);
    // QCoro::connect runs `done` when the task finishes, as long as `receiver` is alive.
    QObject receiver;
    std::optional<Error> failure;
    bool ended = false;
    const auto done = [&](const auto &result) {
        ended = true;
        if (!result)
            failure = result.error();
    };
    if (streamed)
        QCoro::connect(f.api->sendMessage(u"hello"_qs, std::nullopt, [](const SSEEvent &) {}),
                       &receiver, done);
    else
        QCoro::connect(f.api->listSessions(), &receiver, done);
    QTRY_COMPARE(f.fake.requests().size(), 1);
    // After the request arrives and 50 ms pass, the task must still be waiting.
    QTest::qWait(50); // the head (and part of the body) has arrived
    QVERIFY(!ended);
    // Destroying the client must end the task at once, inside the destructor, with a cancelled
    // error.
    f.api.reset();
    QVERIFY(ended);
    QVERIFY(failure.has_value());
    QVERIFY(failure->cancelled);
}
