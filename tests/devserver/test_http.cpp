// velmora-devserver over real HTTP: every route's success and failure statuses, tokens, the
// tool-call round trip, bad input, test control, integrations, memory graph and Flow State.
#include "harness.h"

#include <sqlite3.h>

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMessageAuthenticationCode>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

using namespace devtest;
using namespace std::chrono_literals;

namespace {

// Timestamps the server returns must be UTC in this exact shape: seconds precision with an
// optional three-digit fraction and a trailing Z, anchored at both ends so extra text fails.
// Session created and updated times and the connected_at of integrations are checked against it.
const QRegularExpression
    kIso(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(\\.\\d{3})?Z$"));

// Encodes every byte outside ASCII letters and digits as %XX with uppercase hex, including
// characters a URL may carry unescaped, so the tests show that the server decodes node ids before
// it looks them up. For example, "person:maya_chen" becomes "person%3Amaya%5Fchen".
std::string percentEncodeAll(const std::string &id)
{
    // As the client does: only ASCII letters and digits stay literal here.
    static const char *hex = "0123456789ABCDEF";
    std::string out;
    // Iterating as unsigned char keeps bytes of 0x80 and above non-negative, which std::isalnum
    // requires and the nibble indexing relies on. Each byte of a UTF-8 sequence is encoded on its
    // own, so "ü" becomes "%C3%BC".
    for (unsigned char c : id) {
        if (std::isalnum(c))
            out.push_back(char(c));
        else {
            out.push_back('%');
            // High nibble first, then low nibble: ':' is 0x3A, so it yields '3' and then 'A'.
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

// Linear scan that answers the first event whose "type" matches, in stream order. An empty object
// means there is no such event; callers test it with isEmpty() or let its missing values fail the
// later comparisons.
QJsonObject firstOfType(const std::vector<QJsonObject> &events, const QString &type)
{
    for (const auto &e : events)
        if (e.value("type").toString() == type)
            return e;
    return {};
}

} // namespace

// Most slots share one server that initTestCase starts with test control enabled, pace 0 and a
// three-second tool timeout. Slots that need other options start their own ServerProcess and stop
// it before returning. QtTest runs private slots in the order they are declared, so the final log
// check sees the standard error of every earlier slot on the shared server.
class TestDevServerHttp : public QObject
{
    Q_OBJECT

private:
    // Shared for the whole run. It is stopped only in cleanupTestCase, so its log keeps growing
    // across all slots.
    ServerProcess m_server;
    // Created only after the server has started, because the port the server picked is known only
    // then.
    std::unique_ptr<Http> m_http;
    // Every slot adds accounts to the same database, so each e-mail address needs this counter to
    // stay unique across the run.
    int m_userCount = 0;
    // Filled only by newUser; the last slot checks that no non-empty entry appears anywhere in the
    // server's log.
    QStringList m_secrets; // passwords and tokens that must never reach the log

    QString freshEmail() { return QStringLiteral("user%1@example.com").arg(++m_userCount); }
    // Signs up a fresh user on the shared server; answers its access token.
    std::string newUser(const QString &agentName = QStringLiteral("Agent"))
    {
        const QString password = QStringLiteral("pw-%1-secret").arg(m_userCount + 1);
        // signup answers an empty object on failure, so the token values pushed next would be
        // empty strings, which the log check skips.
        const QJsonObject auth = m_http->signup(freshEmail(), password, agentName);
        // The refresh token is recorded as well, even though newUser answers only the access
        // token, because both must stay out of the log.
        m_secrets << password << auth.value("accessToken").toString()
                  << auth.value("refreshToken").toString();
        return tokenOf(auth);
    }

private slots:
    // A failing QVERIFY2 here aborts the whole test case. The message is the harness's error text,
    // for instance a missing listening line.
    void initTestCase()
    {
        // --test-control makes the /__test routes available. The three-second tool timeout bounds
        // how long a turn on the shared server waits for a posted tool result.
        QVERIFY2(m_server.start({"--test-control", "--pace", "0", "--tool-timeout", "3"}),
                 qPrintable(m_server.error()));
        // Every request to the shared server goes through this client.
        m_http = std::make_unique<Http>(m_server.port());
    }

    // stop() answers -1 when the process had to be killed, so expecting 0 requires an orderly exit
    // after every slot has run.
    void cleanupTestCase() { QCOMPARE(m_server.stop(), 0); }

    // ---- process, options and binding ----

    void firstLineNamesThePort()
    {
        // The harness passes "--port 0", so this checks that the announced port is the one the
        // server actually bound.
        QCOMPARE(m_server.firstLine(),
                 QStringLiteral("listening http://127.0.0.1:%1").arg(m_server.port()));
    }

    // Linux only: the kernel's table of IPv4 TCP sockets is read as text.
    void listensOnLoopbackOnly()
    {
        // Only the IPv4 table is read; the IPv6 table is not consulted here.
        QFile tcp(QStringLiteral("/proc/net/tcp"));
        QVERIFY(tcp.open(QIODevice::ReadOnly));
        // The table prints ports as four uppercase hex digits, zero-padded. For example, port 8080
        // appears as "1F90".
        const QString portHex =
            QStringLiteral("%1").arg(m_server.port(), 4, 16, QChar(u'0')).toUpper();
        // The file is read in one go and searched as one string, one socket per line.
        const QString all = QString::fromLatin1(tcp.readAll());
        QVERIFY2(all.contains(QStringLiteral("0100007F:") + portHex +
                              QStringLiteral(" 00000000:0000 0A")),
                 "no listening socket on 127.0.0.1");
        QVERIFY(!all.contains(QStringLiteral("00000000:") + portHex +
                              QStringLiteral(" 00000000:0000 0A")));
    }

    // A free port is found by letting a QTcpServer bind port 0, then the server is asked to use
    // that fixed port.
    void fixedPortOption()
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const int port = probe.serverPort();
        // Closed before the server starts, so the server can bind the port itself.
        probe.close();
        ServerProcess server;
        QVERIFY2(server.start({"--port", QString::number(port)}), qPrintable(server.error()));
        QCOMPARE(server.port(), port);
        // A request on that port shows the fixed port really serves, not just that it was
        // announced.
        QCOMPARE(Http(port).get("/api/config").status, 200);
        QCOMPARE(server.stop(), 0);
    }

    // --help exits 0 with usage on standard output. Every refused option exits 2 with usage on
    // standard error.
    void badOptionsExitWithUsage_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("help") << QStringList{"--help"} << 0;
        QTest::newRow("port not a number") << QStringList{"--port", "abc"} << 2;
        QTest::newRow("port out of range") << QStringList{"--port", "70000"} << 2;
        QTest::newRow("unknown option") << QStringList{"--frobnicate"} << 2;
        QTest::newRow("missing value") << QStringList{"--db"} << 2;
        // A token lifetime of zero is refused at startup rather than producing tokens that are
        // expired the moment they are issued.
        QTest::newRow("zero token ttl") << QStringList{"--token-ttl", "0"} << 2;
    }
    void badOptionsExitWithUsage()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        // Runs the binary directly instead of through ServerProcess, because these runs exit
        // before printing any listening line.
        QProcess p;
        p.start(serverBinary(), args);
        // A server that accepted the options and began listening never finishes, so it fails this
        // ten-second wait.
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitCode(), exitCode);
        // The stream to inspect depends on the exit code: standard output for help, standard error
        // for refusals.
        const QByteArray text =
            exitCode == 0 ? p.readAllStandardOutput() : p.readAllStandardError();
        // The output itself is the failure message, so a mismatch shows what was printed.
        QVERIFY2(text.contains("Usage: velmora-devserver"), text.constData());
    }

    // ---- accounts ----

    void signupAndAccount()
    {
        // Sent as a raw JSON object so that all four fields, including the optional display and
        // agent names, reach the server.
        const QString email = freshEmail();
        const Reply r = m_http->post("/auth/signup", QJsonObject{{"email", email},
                                                                 {"password", "long enough"},
                                                                 {"displayName", "Ann Lee"},
                                                                 {"agentName", "Jarvis"}});
        QCOMPARE(r.status, 200);
        const QJsonObject body = r.object();
        QVERIFY(body.value("accessToken").isString());
        QVERIFY(body.value("refreshToken").isString());
        // Access and refresh tokens are distinct values.
        QVERIFY(body.value("accessToken") != body.value("refreshToken"));
        const QJsonObject user = body.value("user").toObject();
        QCOMPARE(user.value("email").toString(), email);
        QCOMPARE(user.value("displayName").toString(), QStringLiteral("Ann Lee"));
        QCOMPARE(user.value("agentName").toString(), QStringLiteral("Jarvis"));
        // The server assigns the id; only non-emptiness is checked here, and the account route
        // must return the same id.
        QVERIFY(!user.value("id").toString().isEmpty());

        // The access token from signup opens the account at once, with no separate login.
        const Reply account = m_http->get("/api/account", tokenOf(body));
        QCOMPARE(account.status, 200);
        const QJsonObject acc = account.object();
        QCOMPARE(acc.value("id"), user.value("id"));
        // A fresh account reports the free plan with an active status.
        QCOMPARE(acc.value("subscription").toObject(),
                 (QJsonObject{{"plan", "free"}, {"status", "active"}}));

        // With a valid token, /api/config reflects that user's agent name.
        // configWithoutOrWithBadToken shows the default it falls back to without one.
        const Reply config = m_http->get("/api/config", tokenOf(body));
        QCOMPARE(config.status, 200);
        QCOMPARE(config.object().value("current").toObject().value("agentName").toString(),
                 QStringLiteral("Jarvis"));
    }

    // An empty agent name results in the default "Agent", and the display name is left out of the
    // user object instead of appearing as an empty string.
    void signupDefaults()
    {
        const QJsonObject auth =
            m_http->signup(freshEmail(), QStringLiteral("long enough"), QString());
        // An empty object would mean the signup failed.
        QVERIFY(!auth.isEmpty());
        const QJsonObject user = auth.value("user").toObject();
        QCOMPARE(user.value("agentName").toString(), QStringLiteral("Agent"));
        QVERIFY(!user.contains("displayName")); // the empty display name is absent
    }

    // Shape and validation errors answer 400. A taken address answers 409 even when written in a
    // different case than the stored lower-case seed, so comparing against existing accounts
    // ignores case.
    void signupRefusals_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::newRow("missing password") << QByteArray(R"({"email":"x1@example.com"})") << 400;
        QTest::newRow("missing email") << QByteArray(R"({"password":"long enough"})") << 400;
        QTest::newRow("email a number")
            << QByteArray(R"({"email":5,"password":"long enough"})") << 400;
        QTest::newRow("password an array")
            << QByteArray(R"({"email":"x2@example.com","password":[]})") << 400;
        QTest::newRow("agentName an object")
            << QByteArray(R"({"email":"x3@example.com","password":"long enough","agentName":{}})")
            << 400;
        QTest::newRow("short password")
            << QByteArray(R"({"email":"x4@example.com","password":"short"})") << 400;
        QTest::newRow("not an e-mail")
            << QByteArray(R"({"email":"nobody","password":"long enough"})") << 400;
        QTest::newRow("e-mail taken")
            << QByteArray(R"({"email":"TAKEN@example.com","password":"long enough"})") << 409;
    }
    // Runs once per data row on the shared server.
    void signupRefusals()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        // The function-local static survives across rows, so the taken address is signed up only
        // on the first row; a second signup of it would itself answer 409 and fail this QVERIFY.
        static bool seeded = false;
        if (!seeded) {
            QVERIFY(
                !m_http->signup(QStringLiteral("taken@example.com"), QStringLiteral("long enough"))
                     .isEmpty());
            seeded = true;
        }
        // Sent as a raw string, so wrong types and invalid values reach the server exactly as
        // written in the row.
        const Reply r = m_http->post("/auth/signup", body.toStdString());
        QCOMPARE(r.status, status);
        // Every refusal carries a non-empty string member "error".
        QVERIFY2(r.isJsonError(), r.body.c_str());
    }

    void login()
    {
        const QString email = freshEmail();
        // The default password from the harness is not used, so the wrong-password case below is a
        // different string.
        QVERIFY(!m_http->signup(email, QStringLiteral("right password")).isEmpty());
        // The address is upper-cased for login, yet the answer returns the stored lower-case
        // address, as the comparison that follows shows.
        const Reply ok = m_http->post(
            "/auth/login", QJsonObject{{"email", email.toUpper()}, {"password", "right password"}});
        QCOMPARE(ok.status, 200);
        QCOMPARE(ok.object().value("user").toObject().value("email").toString(), email);
        QCOMPARE(m_http->get("/api/account", tokenOf(ok.object())).status, 200);

        const Reply wrong = m_http->post(
            "/auth/login", QJsonObject{{"email", email}, {"password", "wrong password"}});
        // Wrong password: 401 with this exact wording.
        QCOMPARE(wrong.status, 401);
        QCOMPARE(wrong.object().value("error").toString(),
                 QStringLiteral("Invalid email or password"));
        const Reply unknown = m_http->post(
            "/auth/login", QJsonObject{{"email", "ghost@example.com"}, {"password", "whatever1"}});
        QCOMPARE(unknown.status, 401);
        // Byte-identical bodies for an unknown account and for a wrong password.
        QCOMPARE(unknown.body, wrong.body); // no hint whether the account exists
        // The local account's address cannot be used for a password sign-in; it is reached only
        // through its key.
        const Reply local =
            m_http->post("/auth/login", QJsonObject{{"email", "local@velmora.invalid"},
                                                    {"password", "anything1"}});
        QCOMPARE(local.status, 401);
    }

    // Uses its own server with a one-second access token lifetime and a zero grace, so any reuse
    // of a rotated refresh token already counts as a replay.
    void tokenExpiryAndRotation()
    {
        ServerProcess server;
        // The token TTL is in seconds, as the 1.3-second sleep below shows.
        QVERIFY2(server.start({"--token-ttl", "1", "--refresh-grace", "0"}),
                 qPrintable(server.error()));
        Http http(server.port());
        const QJsonObject auth = http.signup(QStringLiteral("expiry@example.com"));
        const std::string access = tokenOf(auth);
        const std::string refresh = tokenOf(auth, "refreshToken");
        QCOMPARE(http.get("/api/account", access).status, 200);

        // Waits 300 ms past the one-second lifetime so the access token has surely expired.
        std::this_thread::sleep_for(1300ms);
        const Reply expired = http.get("/api/account", access);
        QCOMPARE(expired.status, 401);
        QVERIFY(expired.isJsonError());

        // The refresh token still works after the access token has expired, and it yields a new
        // pair in which both tokens differ from the old ones.
        const Reply rotated = http.post(
            "/auth/refresh", QJsonObject{{"refreshToken", QString::fromStdString(refresh)}});
        QCOMPARE(rotated.status, 200);
        const std::string access2 = tokenOf(rotated.object());
        const std::string refresh2 = tokenOf(rotated.object(), "refreshToken");
        QVERIFY(!access2.empty() && access2 != access);
        QVERIFY(!refresh2.empty() && refresh2 != refresh);
        // The new access token is accepted straight away.
        QCOMPARE(http.get("/api/account", access2).status, 200);

        // The short pause puts the reuse clearly after the moment of rotation, which a zero grace
        // cannot cover.
        std::this_thread::sleep_for(50ms);
        const Reply reused = http.post(
            "/auth/refresh", QJsonObject{{"refreshToken", QString::fromStdString(refresh)}});
        // The rotated-away refresh token is refused with a JSON error.
        QCOMPARE(reused.status, 401); // the old refresh token was rotated away
        QVERIFY(reused.isJsonError());
        // A replay after the grace ends the whole sign-in: what was issued from it goes too.
        const Reply again = http.post(
            "/auth/refresh", QJsonObject{{"refreshToken", QString::fromStdString(refresh2)}});
        // refresh2 was valid until the replay above. The replay revoked the whole chain, so both
        // refresh2 and access2 now fail.
        QCOMPARE(again.status, 401);
        QCOMPARE(http.get("/api/account", access2).status, 401);
        // Another sign-in of the same user is untouched.
        const Reply other = http.post("/auth/login", QJsonObject{{"email", "expiry@example.com"},
                                                                  {"password", "correct horse"}});
        // A separate login by password starts an independent sign-in, and that sign-in keeps
        // working.
        QCOMPARE(http.get("/api/account", tokenOf(other.object())).status, 200);

        // An unknown refresh token answers 401, while a missing field or a non-string answers 400.
        // Bad input is kept apart from a bad credential.
        QCOMPARE(http.post("/auth/refresh", QJsonObject{{"refreshToken", "vrt_nonsense"}}).status,
                 401);
        QCOMPARE(http.post("/auth/refresh", QJsonObject{}).status, 400);
        QCOMPARE(http.post("/auth/refresh", QJsonObject{{"refreshToken", 42}}).status, 400);
        QCOMPARE(server.stop(), 0);
    }

    // The shared server was started without --refresh-grace, so its own default grace applies. Two
    // back-to-back refreshes with the same token both fall within it.
    void overlappingRefreshesWithinGrace()
    {
        const QJsonObject auth = m_http->signup(freshEmail());
        const QString refresh = auth.value("refreshToken").toString();
        const Reply first = m_http->post("/auth/refresh", QJsonObject{{"refreshToken", refresh}});
        const Reply second = m_http->post("/auth/refresh", QJsonObject{{"refreshToken", refresh}});
        // Both refreshes succeed.
        QCOMPARE(first.status, 200);
        QCOMPARE(second.status, 200);
        // The same successor, not a second independent sign-in.
        QCOMPARE(second.object(), first.object());
        // That shared successor access token is accepted.
        QCOMPARE(m_http->get("/api/account", tokenOf(second.object())).status, 200);
    }

    // Signing out ends the sign-in of the token (and of the refresh token sent with it);
    // other sign-ins stay.
    void logoutRevokes()
    {
        // Two sign-ins of one user: one from signup and one from a password login.
        const QString email = freshEmail();
        const QJsonObject one = m_http->signup(email);
        const Reply two = m_http->post("/auth/login", QJsonObject{{"email", email},
                                                                  {"password", "correct horse"}});
        // Logout takes the access token in the header and its refresh token in the body, and
        // answers 204 with no body.
        QCOMPARE(m_http->post("/auth/logout", QJsonObject{{"refreshToken", one.value("refreshToken")}},
                              tokenOf(one))
                     .status,
                 204);
        // Both tokens of the first sign-in are dead afterwards.
        QCOMPARE(m_http->get("/api/account", tokenOf(one)).status, 401);
        QCOMPARE(m_http->post("/auth/refresh", QJsonObject{{"refreshToken", one.value("refreshToken")}})
                     .status,
                 401);
        // The second sign-in is unaffected.
        QCOMPARE(m_http->get("/api/account", tokenOf(two.object())).status, 200);
        // No token at all: 401 instead of 204, so logout is a protected route.
        QCOMPARE(m_http->post("/auth/logout", std::string()).status, 401);
    }

    // The harness hands kLocalKey to the shared server on standard input. The key maps to a fixed
    // account with id "local", and the following assertions check that account's fields.
    void localAccountKey()
    {
        const Reply account = m_http->get("/api/account", kLocalKey);
        QCOMPARE(account.status, 200);
        const QJsonObject user = account.object();
        QCOMPARE(user.value("id").toString(), QStringLiteral("local"));
        QCOMPARE(user.value("email").toString(), QStringLiteral("local@velmora.invalid"));
        QCOMPARE(user.value("agentName").toString(), QStringLiteral("Agent"));

        // The key is no refresh token, and neither the old shared word nor a key that
        // differs in its last character opens the account.
        QCOMPARE(m_http->post("/auth/refresh", QJsonObject{{"refreshToken", kLocalKey}}).status,
                 401);
        // Flips the last character between '0' and '1', giving a string of the same length that
        // differs only in its final character.
        std::string nearMiss = kLocalKey;
        nearMiss.back() = nearMiss.back() == '0' ? '1' : '0';
        // The literal "localdev", the near miss and the first 20 characters of the key are each
        // refused with 401.
        for (const std::string &token : {std::string("localdev"), nearMiss,
                                         std::string(kLocalKey).substr(0, 20)})
            QCOMPARE(m_http->get("/api/account", token).status, 401);

        // The local account has its own memory graph and can chat.
        QVERIFY(m_http->get("/api/graph", kLocalKey).object().value("nodes").toArray().size() >=
                12);
        // A full chat turn runs on the key and ends with a "done" event.
        const auto turn =
            m_http->stream("/api/chat", QJsonObject{{"message", "hello"}}, kLocalKey);
        QCOMPARE(turn.status, 200);
        QCOMPARE(typesOf(turn.events).last(), QStringLiteral("done"));
    }

    // /api/config is public: no token and an invalid token both answer 200 with the default agent
    // name, not 401.
    void configWithoutOrWithBadToken()
    {
        for (const std::string &token : {std::string(), std::string("not-a-token")}) {
            const Reply r = m_http->get("/api/config", token);
            QCOMPARE(r.status, 200);
            QCOMPARE(r.object().value("current").toObject().value("agentName").toString(),
                     QStringLiteral("Agent"));
        }
    }

    // Every protected route with its method. The node paths carry ':' percent-encoded as %3A.
    void protectedRoutesNeedAToken_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::newRow("account") << "GET"
                                 << "/api/account";
        QTest::newRow("chat") << "POST"
                              << "/api/chat";
        QTest::newRow("tool-result") << "POST"
                                     << "/api/tool-result";
        QTest::newRow("sessions") << "GET"
                                  << "/api/sessions";
        QTest::newRow("session messages") << "GET"
                                          << "/api/sessions/abc/messages";
        QTest::newRow("integrations") << "GET"
                                      << "/api/integrations";
        QTest::newRow("connect") << "GET"
                                 << "/api/integrations/gmail/connect";
        QTest::newRow("status") << "GET"
                                << "/api/integrations/gmail/status";
        QTest::newRow("disconnect") << "DELETE"
                                    << "/api/integrations/gmail";
        QTest::newRow("graph") << "GET"
                               << "/api/graph";
        QTest::newRow("graph post") << "POST"
                                    << "/api/graph";
        QTest::newRow("node") << "GET"
                              << "/api/graph/node/person%3Ame";
        QTest::newRow("node delete") << "DELETE"
                                     << "/api/graph/node/person%3Ame";
        QTest::newRow("flow start") << "POST"
                                    << "/api/flow-state/start";
        QTest::newRow("flow message") << "POST"
                                      << "/api/flow-state/message";
        QTest::newRow("flow connected") << "POST"
                                        << "/api/flow-state/integration-connected";
    }
    // Each route is tried with no token, an unknown token and the literal "localdev", and each
    // attempt must answer 401 with a JSON error.
    void protectedRoutesNeedAToken()
    {
        QFETCH(QString, method);
        QFETCH(QString, path);
        for (const std::string &token :
             {std::string(), std::string("vat_bogus"), std::string("localdev")}) {
            // The body "{}" is valid JSON, so the 401 comes from the token check, not from parsing
            // the body.
            const Reply r = m_http->send(method.toStdString(), path.toStdString(), "{}", token);
            QCOMPARE(r.status, 401);
            QVERIFY2(r.isJsonError(), r.body.c_str());
        }
    }

    // Uses its own server with a file database in a "data" subfolder that does not exist yet; the
    // start succeeding shows the server creates the folder.
    void passwordsAndTokensStoredHashed()
    {
        ServerProcess server;
        QTemporaryDir dir;
        const QString db = dir.filePath(QStringLiteral("data/devserver.sqlite3"));
        QVERIFY2(server.start({"--db", db}), qPrintable(server.error()));
        Http http(server.port());
        const QJsonObject auth =
            http.signup(QStringLiteral("stored@example.com"), QStringLiteral("plain secret 123"));
        QVERIFY(!auth.isEmpty());
        // The server is stopped before the files are read, so its writes are complete and the
        // files are closed.
        QCOMPARE(server.stop(), 0);

        QFile file(db);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QByteArray bytes = file.readAll();
        // SQLite in WAL mode can keep recent writes in the "-wal" file beside the database. Its
        // bytes are appended when it exists, so a secret stored there would also be found.
        QFile wal(db + QStringLiteral("-wal"));
        if (wal.open(QIODevice::ReadOnly))
            bytes += wal.readAll();
        // A plain byte search over the database files: neither the password nor either token may
        // appear as written.
        QVERIFY(!bytes.contains("plain secret 123"));
        QVERIFY(!bytes.contains(auth.value("accessToken").toString().toUtf8()));
        QVERIFY(!bytes.contains(auth.value("refreshToken").toString().toUtf8()));

        // Read-only open, so the check cannot change the database the restart below uses.
        sqlite3 *handle = nullptr;
        QCOMPARE(sqlite3_open_v2(db.toUtf8().constData(), &handle, SQLITE_OPEN_READONLY, nullptr),
                 SQLITE_OK);
        sqlite3_stmt *stmt = nullptr;
        // The stored hash for the account is read back from the users table.
        QCOMPARE(sqlite3_prepare_v2(
                     handle, "SELECT password_hash FROM users WHERE email = 'stored@example.com'",
                     -1, &stmt, nullptr),
                 SQLITE_OK);
        QCOMPARE(sqlite3_step(stmt), SQLITE_ROW);
        const QString hash =
            QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)));
        // The statement is finalized before the handle is closed, as SQLite requires for a clean
        // close.
        sqlite3_finalize(stmt);
        sqlite3_close(handle);
        // The stored value must be an Argon2id hash string.
        QVERIFY2(hash.startsWith(QStringLiteral("$argon2id$")), qPrintable(hash));

        // The data survives a restart: the same account signs in again, tokens still work.
        ServerProcess again;
        // A restart on the same file: the password login works, the access token issued before the
        // restart is still accepted, and a second signup of the same address answers 409.
        QVERIFY2(again.start({"--db", db}), qPrintable(again.error()));
        Http http2(again.port());
        QCOMPARE(http2
                     .post("/auth/login", QJsonObject{{"email", "stored@example.com"},
                                                      {"password", "plain secret 123"}})
                     .status,
                 200);
        // The old access token is still valid on the restarted server.
        QCOMPARE(http2.get("/api/account", tokenOf(auth)).status, 200);
        QCOMPARE(http2
                     .post("/auth/signup", QJsonObject{{"email", "stored@example.com"},
                                                       {"password", "another one"}})
                     .status,
                 409);
        QCOMPARE(again.stop(), 0);
    }

    // ---- bad input ----

    void unknownRoutes_data()
    {
        // Unknown paths, the root, a GET on the POST-only chat route, methods no route takes, and
        // a /__test path that does not exist must all answer 404.
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::newRow("unknown path") << "GET"
                                      << "/nope";
        QTest::newRow("root") << "GET"
                              << "/";
        QTest::newRow("wrong method") << "GET"
                                      << "/api/chat";
        QTest::newRow("PUT") << "PUT"
                             << "/api/account";
        QTest::newRow("PATCH") << "PATCH"
                               << "/api/graph";
        QTest::newRow("test control") << "POST"
                                      << "/__test/nothing";
    }
    void unknownRoutes()
    {
        QFETCH(QString, method);
        QFETCH(QString, path);
        // Sent with the local key, so a 404 cannot be an authentication refusal in disguise.
        const Reply r = m_http->send(method.toStdString(), path.toStdString(), "{}", kLocalKey);
        QCOMPARE(r.status, 404);
        QVERIFY2(r.isJsonError(), r.body.c_str());
        // A 404 still answers with a JSON content type, not an HTML or plain-text default.
        QVERIFY(r.header("Content-Type").starts_with("application/json"));
    }

    void malformedBodies_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        // Bodies that are not a JSON object: cut-off JSON, a non-object value, nothing at all, raw
        // bytes, or an object followed by junk.
        const QList<QPair<const char *, QByteArray>> bodies{
            {"truncated", "{\"email\":"},
            {"array", "[1,2]"},
            {"string", "\"hello\""},
            {"null", "null"},
            {"empty", ""},
            {"binary", QByteArray("\x00\xff\xfe{", 4)},
            {"trailing garbage", "{} x"},
        };
        // Every body is tried on every JSON route, public and protected, including the
        // test-control route: 10 paths times 7 bodies gives 70 rows.
        for (const char *path :
             {"/auth/signup", "/auth/login", "/auth/refresh", "/api/chat", "/api/tool-result",
              "/api/tone", "/api/graph", "/api/flow-state/message",
              "/api/flow-state/integration-connected", "/__test/next-turn"})
            for (const auto &[name, body] : bodies)
                QTest::addRow("%s %s", path, name) << QString::fromLatin1(path) << body;
    }
    void malformedBodies()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        // Each body is posted with the local key, so protected routes get past authentication to
        // parse the body.
        const Reply r = m_http->post(path.toStdString(), body.toStdString(), kLocalKey);
        // Every combination must answer 400 with a JSON error.
        QCOMPARE(r.status, 400);
        QVERIFY2(r.isJsonError(), r.body.c_str());
    }

    void wrongTypes_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        // Each body parses as a JSON object, but a field has the wrong type or an invalid value: a
        // whitespace-only message, both or neither of result and error, an unknown tone, a
        // fractional mention count, or a negative script delay.
        QTest::newRow("chat message number") << "/api/chat" << QByteArray(R"({"message":5})");
        QTest::newRow("chat message empty") << "/api/chat" << QByteArray(R"({"message":"   "})");
        QTest::newRow("chat session object")
            << "/api/chat" << QByteArray(R"({"message":"hi","sessionId":{}})");
        QTest::newRow("chat timezone bool")
            << "/api/chat" << QByteArray(R"({"message":"hi","timezone":true})");
        QTest::newRow("tool-result no outcome")
            << "/api/tool-result" << QByteArray(R"({"callId":"c"})");
        QTest::newRow("tool-result both")
            << "/api/tool-result" << QByteArray(R"({"callId":"c","result":"a","error":"b"})");
        QTest::newRow("tool-result id number")
            << "/api/tool-result" << QByteArray(R"({"callId":1,"result":"a"})");
        QTest::newRow("tool-result result number")
            << "/api/tool-result" << QByteArray(R"({"callId":"c","result":3})");
        QTest::newRow("tone text array")
            << "/api/tone" << QByteArray(R"({"text":[],"tone":"Flow"})");
        QTest::newRow("tone unknown")
            << "/api/tone" << QByteArray(R"({"text":"hi","tone":"Pirate"})");
        QTest::newRow("tone missing") << "/api/tone" << QByteArray(R"({"text":"hi"})");
        QTest::newRow("graph id object")
            << "/api/graph" << QByteArray(R"({"id":{},"type":"meeting"})");
        QTest::newRow("graph id missing") << "/api/graph" << QByteArray(R"({"name":"x"})");
        QTest::newRow("graph aliases string")
            << "/api/graph" << QByteArray(R"({"id":"a:b","aliases":"x"})");
        QTest::newRow("graph mentions fraction")
            << "/api/graph" << QByteArray(R"({"id":"a:b","mentions":1.5})");
        QTest::newRow("flow message number")
            << "/api/flow-state/message" << QByteArray(R"({"message":1})");
        QTest::newRow("flow connected missing")
            << "/api/flow-state/integration-connected" << QByteArray(R"({})");
        QTest::newRow("next-turn lines object")
            << "/__test/next-turn" << QByteArray(R"({"lines":{}})");
        QTest::newRow("next-turn bad item")
            << "/__test/next-turn" << QByteArray(R"({"lines":[1]})");
        QTest::newRow("next-turn negative delay")
            << "/__test/next-turn" << QByteArray(R"({"lines":[{"delayMs":-1}]})");
    }
    void wrongTypes()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        const Reply r = m_http->post(path.toStdString(), body.toStdString(), kLocalKey);
        // All of these answer 400 with a JSON error, just as unparseable bodies do.
        QCOMPARE(r.status, 400);
        QVERIFY2(r.isJsonError(), r.body.c_str());
    }

    void oversizeBodies()
    {
        // The body limit is 1 MiB (1048576 bytes). Here the message alone is 1048586 characters,
        // plus 14 characters of JSON around it.
        const std::string big = "{\"message\":\"" + std::string(1024 * 1024 + 10, 'a') + "\"}";
        const Reply r = m_http->post("/api/chat", big, kLocalKey);
        // Refused with 413 on an authenticated route.
        QCOMPARE(r.status, 413);
        QVERIFY2(r.isJsonError(), r.body.c_str());
        const Reply login = m_http->post("/auth/login", big);
        // The public sign-in route is refused the same way, without a token.
        QCOMPARE(login.status, 413);

        // Without a length: a chunked request body is refused as well.
        httplib::Client c("127.0.0.1", m_server.port());
        // A content provider without a declared length makes cpp-httplib send the body with
        // chunked transfer encoding.
        auto chunked = c.Post(
            "/api/tone", httplib::Headers{},
            [&](size_t offset, httplib::DataSink &sink) {
                // Writes 64 KiB pieces until the offset reaches 2 MiB, 32 pieces in all, then ends
                // the body; the server must refuse it once its total passes the limit.
                if (offset >= 2 * 1024 * 1024) {
                    sink.done();
                    return true;
                }
                const std::string piece(64 * 1024, 'x');
                sink.write(piece.data(), piece.size());
                return true;
            },
            "application/json");
        // A transport failure would leave the result empty, so the 413 must actually arrive.
        QVERIFY(chunked);
        QCOMPARE(chunked->status, 413);

        // Form bodies are not read at all; the answer says what to send instead.
        auto form =
            c.Post("/api/tone", std::string(9000, 'x'), "application/x-www-form-urlencoded");
        // A 9000-byte form body is refused with 415 without being read.
        QVERIFY(form);
        QCOMPARE(form->status, 415);
        // The 415 answer names application/json as the type to send instead.
        QVERIFY(QByteArray::fromStdString(form->body).contains("application/json"));

        // Exactly at the limit is accepted (here: a valid JSON object padded with blanks).
        const std::string atLimit =
            "{\"text\":\"ok\",\"tone\":\"Flow\"}" + std::string(1024 * 1024 - 27, ' ');
        // The JSON object is 27 characters long, so 1048576 - 27 blanks pad it to exactly 1048576
        // bytes. Trailing whitespace is valid JSON, and a body of that size is served with 200.
        QCOMPARE(atLimit.size(), std::size_t(1024 * 1024));
        QCOMPARE(m_http->post("/api/tone", atLimit).status, 200);
        // The server keeps answering after the oversize refusals.
        QCOMPARE(m_http->get("/api/config").status, 200);
    }

    void pathTricks_data()
    {
        // Each row pairs a path trick with its expected status.
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        // Traversal, SQL text and NUL bytes in session ids, node ids and app names answer 404,
        // like any other unknown id. Broken percent escapes (%ZZ, a cut-off %4) answer 400. So
        // does an authorize link whose state is malformed or absent, while an unknown app there
        // answers 404.
        QTest::newRow("session dot dot") << "GET"
                                         << "/api/sessions/../account/messages" << 404;
        QTest::newRow("session encoded traversal")
            << "GET"
            << "/api/sessions/..%2F..%2Fetc%2Fpasswd/messages" << 404;
        QTest::newRow("session sql") << "GET"
                                     << "/api/sessions/'%20OR%20'1'%3D'1/messages" << 404;
        QTest::newRow("session nul") << "GET"
                                     << "/api/sessions/%00/messages" << 404;
        QTest::newRow("node traversal") << "GET"
                                        << "/api/graph/node/..%2F..%2Fetc%2Fpasswd" << 404;
        QTest::newRow("node raw traversal") << "GET"
                                            << "/api/graph/node/../../etc/passwd" << 404;
        QTest::newRow("node bad escape") << "GET"
                                         << "/api/graph/node/%ZZ" << 400;
        QTest::newRow("node cut escape") << "GET"
                                         << "/api/graph/node/abc%4" << 400;
        QTest::newRow("node nul") << "GET"
                                  << "/api/graph/node/%00" << 404;
        QTest::newRow("node delete sql")
            << "DELETE"
            << "/api/graph/node/x'%3B%20DROP%20TABLE%20graph_nodes%3B--" << 404;
        QTest::newRow("integration traversal") << "GET"
                                               << "/api/integrations/..%2Fgmail/status" << 404;
        QTest::newRow("integration nul") << "DELETE"
                                         << "/api/integrations/gmail%00" << 404;
        QTest::newRow("integration unknown") << "GET"
                                             << "/api/integrations/evil/status" << 404;
        QTest::newRow("authorize unknown") << "GET"
                                           << "/authorize/evil?state=x" << 404;
        QTest::newRow("authorize bad state") << "GET"
                                             << "/authorize/gmail?state=00" << 400;
        QTest::newRow("authorize no state") << "GET"
                                            << "/authorize/gmail" << 400;
    }
    void pathTricks()
    {
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(int, status);
        // An empty body: all of these requests are GET or DELETE.
        const Reply r = m_http->send(method.toStdString(), path.toStdString(), {}, kLocalKey);
        QCOMPARE(r.status, status);
        // Every row's answer, 400 or 404, carries a JSON error.
        QVERIFY2(r.isJsonError(), r.body.c_str());
        // The graph is intact.
        QVERIFY(m_http->get("/api/graph", kLocalKey).object().value("nodes").toArray().size() > 0);
    }

    // Only requests addressed to a loopback name and only JSON bodies are served: a web page in
    // the user's browser reaches the port through a rebinding DNS name, a form or a
    // text/plain POST, and gets nothing done.
    void refusesForeignHostsAndNonJsonBodies_data()
    {
        // Request heads are written by hand, so the Host header can be wrong or missing.
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        const QByteArray login = R"({"email":"nobody@example.org","password":"whatever1"})";
        // A null host drops the Host header entirely; isNull is used rather than isEmpty, so only
        // a default-built QByteArray means absent.
        const auto get = [](const QByteArray &host) {
            return "GET /api/config HTTP/1.1\r\n" +
                   (host.isNull() ? QByteArray() : "Host: " + host + "\r\n");
        };
        // A null type drops the Content-Type header in the same way.
        const auto post = [](const QByteArray &host, const QByteArray &type) {
            return "POST /auth/login HTTP/1.1\r\nHost: " + host + "\r\n" +
                   (type.isNull() ? QByteArray() : "Content-Type: " + type + "\r\n");
        };
        // Any Host that is not a loopback name answers 421. That includes names that merely begin
        // with a loopback name, a LAN address and no Host at all, and it happens before the
        // sign-in route is reached.
        QTest::newRow("rebinding name") << get("evil.example:3333") << QByteArray() << 421;
        QTest::newRow("loopback as a prefix") << get("127.0.0.1.evil.example") << QByteArray() << 421;
        QTest::newRow("localhost as a prefix") << get("localhost.evil.example") << QByteArray() << 421;
        QTest::newRow("other address") << get("192.168.1.2") << QByteArray() << 421;
        QTest::newRow("no host") << get(QByteArray()) << QByteArray() << 421;
        QTest::newRow("rebinding name, sign-in") << post("evil.example", "application/json")
                                                 << login << 421;
        // Bodies that are not declared as plain JSON answer 415: text/plain, form, multipart, no
        // type at all, or a content encoding.
        QTest::newRow("text/plain") << post("127.0.0.1", "text/plain") << login << 415;
        QTest::newRow("form") << post("localhost", "application/x-www-form-urlencoded") << login
                              << 415;
        QTest::newRow("multipart") << post("localhost", "multipart/form-data; boundary=x") << login
                                   << 415;
        QTest::newRow("body without a type") << post("127.0.0.1", QByteArray()) << login << 415;
        QTest::newRow("gzip body") << post("127.0.0.1", "application/json") +
                                          "Content-Encoding: gzip\r\n"
                                   << login << 415;
        // A charset parameter is accepted; the 401 comes from the unknown account, which shows the
        // request reached sign-in.
        QTest::newRow("json with charset")
            << post("127.0.0.1", "application/json; charset=utf-8") << login << 401;
        QTest::newRow("localhost") << get("localhost") << QByteArray() << 200;
        QTest::newRow("loopback with port") << get("127.0.0.1:1") << QByteArray() << 200;
        QTest::newRow("IPv6 loopback") << get("[::1]:80") << QByteArray() << 200;
        QTest::newRow("upper case") << get("LOCALHOST") << QByteArray() << 200;
    }
    void refusesForeignHostsAndNonJsonBodies()
    {
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        // "Connection: close" makes the server close after answering, so rawExchange returns
        // without waiting out its timeout.
        QByteArray bytes = head + "Connection: close\r\n";
        // Content-Length is added only for rows that carry a body.
        if (!body.isEmpty())
            bytes += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
        bytes += "\r\n" + body;
        const std::string answer = rawExchange(m_server.port(), bytes.toStdString(), 8000);
        // Only the status line is compared, and at most the first 300 characters of the answer are
        // shown on failure.
        QVERIFY2(answer.starts_with("HTTP/1.1 " + std::to_string(status)),
                 answer.substr(0, 300).c_str());
        // Every refusal, whether 415 or 421, still carries a JSON "error" member.
        if (status >= 400)
            QVERIFY2(answer.find("\"error\"") != std::string::npos, answer.c_str());
    }

    // The service proves it holds its key: the HMAC of the nonce for its own port.
    void handshakeProvesTheKey()
    {
        // A 64-character nonce made only of lowercase hex digits.
        const QByteArray nonce = QByteArray("0123456789abcdef").repeated(4);
        const Reply r = m_http->post("/local/handshake", QJsonObject{{"nonce", QString(nonce)}});
        QCOMPARE(r.status, 200);
        // HMAC-SHA256 keyed with the local key over "velmora-local-service:<port>:<nonce>",
        // hex-encoded in lowercase by toHex. Because the port is part of the message, a proof from
        // one port does not match a service on another port.
        const QByteArray expected =
            QMessageAuthenticationCode::hash("velmora-local-service:" +
                                                 QByteArray::number(m_server.port()) + ':' + nonce,
                                             kLocalKey, QCryptographicHash::Sha256)
                .toHex();
        QCOMPARE(r.object().value("proof").toString().toLatin1(), expected);
        // Refused with 400: an empty nonce, non-hex characters, a short nonce, and 32 characters
        // that end in a non-hex 'g'.
        for (const char *bad : {"", "xyz", "0123", "0123456789abcdef0123456789abcdeg"})
            QCOMPARE(m_http->post("/local/handshake", QJsonObject{{"nonce", bad}}).status, 400);
    }

    // Started by hand, the service makes its own key and publishes it with its address in a
    // private file, gone when the service ends; without a runtime folder it does not start.
    void publishesItsKeyWhenStartedByHand()
    {
        // The runtime folder is a temporary directory, so the published record can be inspected
        // and is removed afterwards.
        QTemporaryDir runtime;
        const QByteArray old = qgetenv("XDG_RUNTIME_DIR");
        // The child process takes the environment as it is at start, so the variable is set only
        // around the start.
        qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
        ServerProcess server;
        const bool started = server.start({"--publish"});
        // Restored at once, before any check can return early, so later slots see the original
        // environment.
        qputenv("XDG_RUNTIME_DIR", old);
        QVERIFY2(started, qPrintable(server.error()));
        // The record lives at velmora/service-<port>.json under the runtime folder.
        const QString path =
            runtime.filePath(QStringLiteral("velmora/service-%1.json").arg(server.port()));
        QFileInfo file(path), folder(runtime.filePath(QStringLiteral("velmora")));
        QVERIFY(file.exists());
        // Masking with 0x0777 keeps Qt's user, group and other flags. The file must be read-write
        // for the user only, and the folder read-write-execute for the user only.
        QCOMPARE(int(file.permissions() & 0x0777), int(QFile::ReadUser | QFile::WriteUser));
        QCOMPARE(int(folder.permissions() & 0x0777),
                 int(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QJsonObject record = QJsonDocument::fromJson(f.readAll()).object();
        QCOMPARE(record.value("url").toString(), server.baseUrl());
        // The published key is 64 characters and opens the local account.
        const std::string key = record.value("secret").toString().toStdString();
        QCOMPARE(key.size(), std::size_t(64));
        Http http(server.port());
        QCOMPARE(http.get("/api/account", key).object().value("id").toString(),
                 QStringLiteral("local"));
        // A server that publishes its own key does not also accept the key the harness hands over.
        QCOMPARE(http.get("/api/account", kLocalKey).status, 401); // not handed this one
        QCOMPARE(server.stop(), 0);
        // Stopping the server removes the record.
        QVERIFY(!QFile::exists(path));

        // With no runtime folder at all, the server must fail to start within five seconds.
        qunsetenv("XDG_RUNTIME_DIR");
        ServerProcess nowhere;
        const bool startedNowhere = nowhere.start({"--publish"}, 5000);
        // Restored before any assertion, because a failing QVERIFY returns from the slot.
        qputenv("XDG_RUNTIME_DIR", old);
        QVERIFY(!startedNowhere);
        // Standard error names the missing variable.
        QVERIFY2(nowhere.log().contains(QStringLiteral("XDG_RUNTIME_DIR")), qPrintable(nowhere.log()));
    }

    // The data folder and every file of the database are the user's alone, also when an
    // earlier version left them readable by others.
    void dataIsPrivate()
    {
        // The folder is made before the server starts, so the server must tighten permissions it
        // did not create itself.
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("velmora"));
        QVERIFY(QDir().mkpath(folder));
        const QString db = folder + QStringLiteral("/devserver.sqlite3");
        // 0x7755 in Qt's flags is owner and user read-write-execute, and group and others
        // read-execute: a folder that others can read.
        QFile::setPermissions(folder, QFileDevice::Permissions(0x7755));
        ServerProcess server;
        QVERIFY2(server.start({"--db", db}), qPrintable(server.error()));
        // A signup forces a write, so the database's side files exist when the permissions are
        // checked.
        Http(server.port()).signup(freshEmail()); // writes the journal
        const auto mode = [](const QString &path) {
            return int(QFileInfo(path).permissions() & 0x0777);
        };
        // The folder must end up read-write-execute for the user alone.
        QCOMPARE(mode(folder), int(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser));
        // Every file in the folder must be read-write for the user alone.
        for (const QString &file : QDir(folder).entryList(QDir::Files))
            QVERIFY2(mode(folder + u'/' + file) == int(QFile::ReadUser | QFile::WriteUser),
                     qPrintable(file));
        // At least two files must exist, so the check above covered more than the main database
        // file.
        QVERIFY(QDir(folder).entryList(QDir::Files).size() >= 2);
        QCOMPARE(server.stop(), 0);
    }

    // Requests that are not valid HTTP still get a JSON answer with a proper status.
    void rawGarbageIsAnsweredAndServingContinues_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("statusLine");
        // 400 for a line that is not HTTP, an unknown version, a missing target or an invalid
        // chunk size; 414 for a 10000-character target.
        QTest::newRow("not http") << QByteArray("GARBAGE\r\n\r\n") << QByteArray("HTTP/1.1 400");
        QTest::newRow("bad version")
            << QByteArray("GET / HTTP/9.9\r\n\r\n") << QByteArray("HTTP/1.1 400");
        QTest::newRow("no target")
            << QByteArray("GET\r\nHost: x\r\n\r\n") << QByteArray("HTTP/1.1 400");
        QTest::newRow("long target")
            << QByteArray("GET /" + QByteArray(10000, 'a') + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            << QByteArray("HTTP/1.1 414");
        QTest::newRow("bad chunk")
            << QByteArray(
                   "POST /api/tone HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                   "Transfer-Encoding: chunked\r\n\r\nzz\r\n")
            << QByteArray("HTTP/1.1 400");
    }
    void rawGarbageIsAnsweredAndServingContinues()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, statusLine);
        // No "Connection: close" here, so the 8-second timeout of rawExchange bounds the wait if
        // the server keeps the connection open.
        const std::string answer = rawExchange(m_server.port(), bytes.toStdString(), 8000);
        QVERIFY2(answer.starts_with(statusLine.toStdString()), answer.substr(0, 200).c_str());
        // The body starts after the first blank line; it must be a JSON object with a string
        // "error".
        const auto bodyAt = answer.find("\r\n\r\n");
        QVERIFY(bodyAt != std::string::npos);
        const QJsonDocument body =
            QJsonDocument::fromJson(QByteArray::fromStdString(answer.substr(bodyAt + 4)));
        QVERIFY2(body.object().value("error").isString(), answer.c_str());
        // The server keeps answering and its process is still alive after each row.
        QCOMPARE(m_http->get("/api/config").status, 200);
        QVERIFY(m_server.running());
    }

    // Clients that send the start of a head and then trickle or stall cannot hold the server:
    // past the number allowed to wait, the longest waiting is closed as another arrives, the
    // rest are closed at the head deadline, and whole requests are served throughout. A
    // streamed answer that lasts longer than the deadline is not cut.
    void slowHeadsCannotHoldTheServer()
    {
        // Uses its own server: a 1000 ms head deadline, at most 8 connections allowed to wait for
        // a head, 16 threads, and a 20-second tool timeout so the stream below can outlast the
        // deadline.
        ServerProcess server;
        QVERIFY2(server.start({"--pace", "0", "--tool-timeout", "20", "--head-timeout", "1000",
                               "--max-waiting-heads", "8", "--max-threads", "16"}),
                 qPrintable(server.error()));
        Http http(server.port());
        std::vector<int> slow;
        // 40 connections, more than the 16 threads. Each sends a request line and a Host header
        // but never the blank line that ends the head.
        for (int i = 0; i < 40; ++i) {
            const int fd =
                openPartialConnection(server.port(), "GET /api/config HTTP/1.1\r\nHost: 127.0.0.1\r\n");
            // -1 means the connection could not be opened.
            QVERIFY(fd >= 0);
            slow.push_back(fd);
        }
        // More slow connections than workers, yet a whole request is answered.
        QCOMPARE(http.get("/api/config").status, 200);
        // The first ones were closed to make room, without waiting for the deadline.
        QVERIFY(closedByServer(slow.front(), 500));
        // After the deadline, none is left open.
        for (const int fd : slow) {
            // Five seconds per connection leaves ample time past the one-second deadline. The
            // descriptor belongs to the test, so it is closed here whether or not the server
            // closed first.
            QVERIFY(closedByServer(fd, 5000));
            ::close(fd);
        }
        // A stream that lasts longer than the head deadline goes on to its end.
        const auto turn = http.stream(
            "/api/chat", QJsonObject{{"message", "run `make`"}}, kLocalKey,
            [&](const QJsonObject &e) {
                // Only the tool_call event starts the delayed answer.
                if (e.value("type") != QLatin1String("tool_call"))
                    return;
                // The port and call id are captured by value and the thread builds its own Http,
                // so the detached thread needs nothing from this stack frame. The result arrives
                // 2.5 s after the call, which is well past the 1000 ms head deadline.
                std::thread([port = server.port(), id = e.value("callId")] {
                    std::this_thread::sleep_for(2500ms);
                    Http(port).post("/api/tool-result",
                                    QJsonObject{{"callId", id}, {"result", "built"}}, kLocalKey);
                }).detach();
            });
        // The turn reaches "done", so a stream that outlasts the head deadline is not cut.
        QCOMPARE(typesOf(turn.events).last(), QStringLiteral("done"));
        // Ordinary requests are still served after the slow connections are gone.
        QCOMPARE(http.get("/api/config").status, 200);
        QCOMPARE(server.stop(), 0);
    }

    // ---- chat and sessions ----

    void chatStreamsAndStoresTheTurn()
    {
        // A new user with the agent name "Jarvis", which the reply must mention.
        const std::string token = newUser(QStringLiteral("Jarvis"));
        const auto turn = m_http->stream(
            "/api/chat", QJsonObject{{"message", "hello there"}, {"timezone", "Europe/Berlin"}},
            token);
        QCOMPARE(turn.status, 200);
        // The reply is a server-sent event stream.
        QVERIFY(turn.contentType.starts_with("text/event-stream"));
        // At least a session event, some text and a final event.
        QVERIFY(turn.events.size() >= 3);
        // The first event is "session" and carries the session id that the rest of the test uses.
        QCOMPARE(turn.events.front().value("type").toString(), QStringLiteral("session"));
        const QString sessionId = turn.events.front().value("id").toString();
        QVERIFY(!sessionId.isEmpty());
        QCOMPARE(typesOf(turn.events).last(), QStringLiteral("done"));
        // More than three text events: the reply is streamed word by word rather than in one
        // piece.
        QVERIFY(typesOf(turn.events).count(QStringLiteral("text")) > 3); // word by word
        QVERIFY(replyOf(turn.events).contains(QStringLiteral("Jarvis")));
        // Every line of the body is either blank or starts with "data: {", so a plain turn sends
        // no event:, id: or comment lines.
        for (const auto &line : turn.lines) // only data lines and blank separators
            QVERIFY2(line.empty() || line.starts_with("data: {"), line.c_str());

        const Reply sessions = m_http->get("/api/sessions", token);
        QCOMPARE(sessions.status, 200);
        // One turn creates exactly one session.
        QCOMPARE(sessions.array().size(), 1);
        const QJsonObject info = sessions.array().first().toObject();
        QCOMPARE(info.value("id").toString(), sessionId);
        // Two messages after one turn: the user's and the assistant's.
        QCOMPARE(info.value("messageCount").toInt(), 2);
        // The preview is the user's first message; sessionPreviewIsCut shows how long ones are
        // shortened.
        QCOMPARE(info.value("preview").toString(), QStringLiteral("hello there"));
        QVERIFY(kIso.match(info.value("created").toString()).hasMatch());
        QVERIFY(kIso.match(info.value("updated").toString()).hasMatch());

        // The stored assistant content equals the concatenated streamed text, replyOf.
        const Reply messages =
            m_http->get("/api/sessions/" + sessionId.toStdString() + "/messages", token);
        QCOMPARE(messages.status, 200);
        const QJsonArray list = messages.array();
        QCOMPARE(list.size(), 2);
        QCOMPARE(list.at(0).toObject().value("role").toString(), QStringLiteral("user"));
        QCOMPARE(list.at(0).toObject().value("content").toString(), QStringLiteral("hello there"));
        QCOMPARE(list.at(1).toObject().value("role").toString(), QStringLiteral("assistant"));
        QCOMPARE(list.at(1).toObject().value("content").toString(), replyOf(turn.events));
        QVERIFY(!list.at(1).toObject().value("id").toString().isEmpty());

        // The same session continues.
        const auto next = m_http->stream(
            "/api/chat", QJsonObject{{"message", "who are you?"}, {"sessionId", sessionId}}, token);
        // Sending the session id continues that session, and the message count goes from 2 to 4.
        QCOMPARE(next.events.front().value("id").toString(), sessionId);
        QCOMPARE(m_http->get("/api/sessions", token)
                     .array()
                     .first()
                     .toObject()
                     .value("messageCount")
                     .toInt(),
                 4);

        // An unknown session id starts a new session.
        const auto fresh = m_http->stream(
            "/api/chat", QJsonObject{{"message", "hi"}, {"sessionId", "no-such-session"}}, token);
        // An unknown session id starts a new session with a fresh id instead of failing. The user
        // now has two sessions, while reading the unknown id's messages answers 404.
        const QString freshId = fresh.events.front().value("id").toString();
        QVERIFY(freshId != sessionId && freshId != QStringLiteral("no-such-session"));
        QCOMPARE(m_http->get("/api/sessions", token).array().size(), 2);
        QCOMPARE(m_http->get("/api/sessions/no-such-session/messages", token).status, 404);

        // Another user can neither read nor continue it.
        const std::string other = newUser();
        // Another user's session answers 404, the same as an unknown one, not 403.
        const Reply foreign =
            m_http->get("/api/sessions/" + sessionId.toStdString() + "/messages", other);
        QCOMPARE(foreign.status, 404);
        QVERIFY(foreign.isJsonError());
        // Naming another user's session in chat starts a new session, and the owner's session
        // stays at 4 messages.
        const auto hijack = m_http->stream(
            "/api/chat", QJsonObject{{"message", "hi"}, {"sessionId", sessionId}}, other);
        QVERIFY(hijack.events.front().value("id").toString() != sessionId);
        for (const auto &v : m_http->get("/api/sessions", token).array())
            if (v.toObject().value("id").toString() == sessionId)
                QCOMPARE(v.toObject().value("messageCount").toInt(), 4);
    }

    void sessionPreviewIsCut()
    {
        const std::string token = newUser();
        // 120 characters, 40 more than the preview keeps.
        const QString longMessage = QString(120, u'x');
        m_http->stream("/api/chat", QJsonObject{{"message", longMessage}}, token);
        const QString preview = m_http->get("/api/sessions", token)
                                    .array()
                                    .first()
                                    .toObject()
                                    .value("preview")
                                    .toString();
        // The first 80 characters plus "..." (83 characters in all).
        QCOMPARE(preview, QString(80, u'x') + QStringLiteral("..."));
        // A new user starts with an empty session list.
        QCOMPARE(m_http->get("/api/sessions", newUser()).array().size(), 0);
    }

    void toolCallRoundTrip_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QJsonObject>("arguments");
        QTest::newRow("run command") << "run `ls ~`"
                                     << "run_command" << QJsonObject{{"command", "ls ~"}};
        QTest::newRow("run plain") << "please run echo hi"
                                   << "run_command" << QJsonObject{{"command", "echo hi"}};
        QTest::newRow("read file") << "read the file ~/notes.txt"
                                   << "read_project_file" << QJsonObject{{"path", "~/notes.txt"}};
        QTest::newRow("write file")
            << "write \"hello\" to ~/hello.txt"
            << "write_project_file" << QJsonObject{{"path", "~/hello.txt"}, {"content", "hello"}};
        QTest::newRow("edit file")
            << "replace \"hello\" with \"bye\" in ~/hello.txt"
            << "edit_file"
            << QJsonObject{{"path", "~/hello.txt"}, {"old_text", "hello"}, {"new_text", "bye"}};
        QTest::newRow("screenshot") << "take a screenshot"
                                    << "take_screenshot" << QJsonObject{};
        QTest::newRow("read clipboard") << "show me my clipboard"
                                        << "read_clipboard" << QJsonObject{};
        QTest::newRow("copy clipboard") << "copy \"abc\" to my clipboard"
                                        << "copy_to_clipboard" << QJsonObject{{"text", "abc"}};
        QTest::newRow("open url") << "open example.com"
                                  << "open_url" << QJsonObject{{"url", "https://example.com"}};
        QTest::newRow("open app") << "open Firefox"
                                  << "open_app" << QJsonObject{{"name", "Firefox"}};
        QTest::newRow("type text") << "type \"hello world\""
                                   << "type_text" << QJsonObject{{"text", "hello world"}};
    }
    void toolCallRoundTrip()
    {
        QFETCH(QString, message);
        QFETCH(QString, tool);
        QFETCH(QJsonObject, arguments);
        const std::string token = newUser();
        // A marker per tool, so the reply check below can tell which posted result came back.
        const QString marker = QStringLiteral("RESULT-%1").arg(tool);
        std::chrono::steady_clock::time_point posted{};
        Reply postReply;
        // Each event is stored with the time it arrived. The callback runs on the reading thread,
        // so the sleep inside it holds back further reading.
        std::vector<std::pair<QString, std::chrono::steady_clock::time_point>> arrivals;
        const auto turn = m_http->stream(
            "/api/chat", QJsonObject{{"message", message}}, token, [&](const QJsonObject &e) {
                arrivals.emplace_back(e.value("type").toString(), std::chrono::steady_clock::now());
                // Only the tool_call event triggers the pause and the posted result.
                if (e.value("type") != QLatin1String("tool_call"))
                    return;
                // The turn must wait for us: answer after a pause.
                std::this_thread::sleep_for(300ms);
                // The post time is taken after the pause, right before the result is sent.
                posted = std::chrono::steady_clock::now();
                // The result goes out in a separate request while the stream is still open, with
                // the same user's token.
                postReply = m_http->post(
                    "/api/tool-result",
                    QJsonObject{{"callId", e.value("callId")}, {"result", marker}}, token);
            });
        QCOMPARE(turn.status, 200);
        // The result post itself answers 200.
        QCOMPARE(postReply.status, 200);
        const QJsonObject call = firstOfType(turn.events, QStringLiteral("tool_call"));
        QCOMPARE(call.value("tool").toString(), tool);
        // The arguments must match the row exactly, with no extra keys.
        QCOMPARE(call.value("arguments").toObject(), arguments);
        // The call id is an opaque string longer than eight characters.
        QVERIFY(call.value("callId").toString().size() > 8);

        const QStringList types = typesOf(turn.events);
        QCOMPARE(types.first(), QStringLiteral("session"));
        // Event order: plan and tool_status come before tool_call, step_done comes after it, and
        // the last two events are tool_summary then done.
        QVERIFY(types.indexOf(QStringLiteral("plan")) < types.indexOf(QStringLiteral("tool_call")));
        QVERIFY(types.indexOf(QStringLiteral("tool_status")) <
                types.indexOf(QStringLiteral("tool_call")));
        QVERIFY(types.indexOf(QStringLiteral("step_done")) >
                types.indexOf(QStringLiteral("tool_call")));
        QCOMPARE(types.last(), QStringLiteral("done"));
        QCOMPARE(types.at(types.size() - 2), QStringLiteral("tool_summary"));
        QCOMPARE(firstOfType(turn.events, QStringLiteral("step_done")).value("status").toString(),
                 QStringLiteral("done"));
        // The summary lists exactly one tool, with status "done".
        const QJsonArray tools =
            firstOfType(turn.events, QStringLiteral("tool_summary")).value("tools").toArray();
        QCOMPARE(tools.size(), 1);
        QCOMPARE(tools.first().toObject().value("tool").toString(), tool);
        QCOMPARE(tools.first().toObject().value("status").toString(), QStringLiteral("done"));

        // Nothing after the tool call arrived before the result was posted.
        const auto callAt = std::find_if(arrivals.begin(), arrivals.end(), [](const auto &a) {
            // Finds the arrival record of the tool_call event.
            return a.first == QLatin1String("tool_call");
        });
        // There must be an event after the tool_call, and it must have arrived no earlier than the
        // post. The server held the turn until the result came.
        QVERIFY(callAt != arrivals.end() && callAt + 1 != arrivals.end());
        QVERIFY((callAt + 1)->second >= posted);
        // Only these two tools quote the result in the reply, so only their replies are checked
        // for the marker.
        if (tool == QLatin1String("run_command") || tool == QLatin1String("read_project_file"))
            QVERIFY2(replyOf(turn.events).contains(marker), qPrintable(replyOf(turn.events)));
    }

    // Every tool's failure reaches the reply with the desktop's own error text.
    void toolErrorOutcome_data() { toolCallRoundTrip_data(); }
    // Reuses the rows above, but answers each call with an error outcome instead of a result.
    void toolErrorOutcome()
    {
        QFETCH(QString, message);
        const std::string token = newUser();
        // The error text is posted verbatim, and the reply must end with ": " followed by it.
        const QString failure = QStringLiteral("Cannot do that here: gone");
        const auto turn =
            m_http->stream("/api/chat", QJsonObject{{"message", message}}, token,
                           [&](const QJsonObject &e) {
                               // The error is posted straight away, with no pause.
                               if (e.value("type") == QLatin1String("tool_call"))
                                   m_http->post("/api/tool-result",
                                                QJsonObject{{"callId", e.value("callId")},
                                                            {"error", failure}},
                                                token);
                           });
        // A failed outcome marks the step and the summary entry "failed", yet the turn still ends
        // with "done", not "error".
        QCOMPARE(firstOfType(turn.events, QStringLiteral("step_done")).value("status").toString(),
                 QStringLiteral("failed"));
        const QString reply = replyOf(turn.events);
        QVERIFY2(reply.endsWith(": " + failure), qPrintable(reply));
        QCOMPARE(firstOfType(turn.events, QStringLiteral("tool_summary"))
                     .value("tools")
                     .toArray()
                     .first()
                     .toObject()
                     .value("status")
                     .toString(),
                 QStringLiteral("failed"));
        QCOMPARE(typesOf(turn.events).last(), QStringLiteral("done"));
    }

    void toolTimeoutEndsWithError()
    {
        ServerProcess server;
        // Uses its own server with a one-second tool timeout; the tool call is never answered.
        QVERIFY2(server.start({"--pace", "0", "--tool-timeout", "1"}), qPrintable(server.error()));
        Http http(server.port());
        QString callId;
        QElapsedTimer timer;
        timer.start();
        const auto turn = http.stream("/api/chat", QJsonObject{{"message", "run `sleep 100`"}},
                                      kLocalKey, [&](const QJsonObject &e) {
                                          if (e.value("type") == QLatin1String("tool_call"))
                                              callId = e.value("callId").toString();
                                      });
        // The timeout ends the turn after about one second: no sooner than 900 ms and well before
        // five seconds.
        QVERIFY(timer.elapsed() >= 900 && timer.elapsed() < 5000);
        QVERIFY(!callId.isEmpty());
        // The turn ends with an "error" event whose text names the tool that timed out.
        QCOMPARE(typesOf(turn.events).last(), QStringLiteral("error"));
        QVERIFY(
            turn.events.back().value("error").toString().contains(QStringLiteral("run_command")));
        // The late result is refused: nobody waits for it any more.
        const Reply late = http.post("/api/tool-result",
                                     QJsonObject{{"callId", callId}, {"result", "x"}}, kLocalKey);
        // After the timeout the call is no longer pending, so a late result answers 404, the same
        // as an unknown id.
        QCOMPARE(late.status, 404);
        QVERIFY(late.isJsonError());
        QCOMPARE(server.stop(), 0);
    }

    void longToolWaitKeepsTheStreamAlive()
    {
        // Clients give up after 15 s without data; a waiting turn sends comment lines.
        ServerProcess server;
        // A 20-second tool timeout, so the 5.5-second wait below stays well inside it.
        QVERIFY2(server.start({"--pace", "0", "--tool-timeout", "20"}), qPrintable(server.error()));
        Http http(server.port());
        const auto turn = http.stream(
            "/api/chat", QJsonObject{{"message", "run `make`"}}, kLocalKey,
            [&](const QJsonObject &e) {
                if (e.value("type") != QLatin1String("tool_call"))
                    return;
                // The result is posted 5.5 s after the call from a detached thread, leaving the
                // stream idle with no data in the meantime.
                std::thread([&http, id = e.value("callId")] {
                    std::this_thread::sleep_for(5500ms);
                    http.post("/api/tool-result", QJsonObject{{"callId", id}, {"result", "built"}},
                              kLocalKey);
                }).detach();
            });
        // A ": keep-alive" comment line must appear, so the idle gap was bridged by comments sent
        // more often than every 5.5 s.
        const auto keepAlive = std::find(turn.lines.begin(), turn.lines.end(), ": keep-alive");
        QVERIFY(keepAlive != turn.lines.end());
        // The step_done line is matched byte for byte, with keys in alphabetical order, and it
        // must come after the keep-alive line.
        QVERIFY(std::find(keepAlive, turn.lines.end(),
                          std::string("data: {\"description\":\"Ran "
                                      "`make`\",\"status\":\"done\",\"type\":\"step_done\"}")) !=
                turn.lines.end());
        // The turn still ends with "done" once the late result arrives.
        QCOMPARE(typesOf(turn.events).last(), QStringLiteral("done"));
        QCOMPARE(server.stop(), 0);
    }

    void stopsPromptlyWhileTurnsWait()
    {
        ServerProcess server;
        // A 60-second tool timeout, so the chat turn would wait far longer than the 3-second limit
        // checked below.
        QVERIFY2(server.start({"--pace", "0", "--tool-timeout", "60"}), qPrintable(server.error()));
        Http http(server.port());
        // Set on the reading threads and polled by this thread, so they are atomics.
        std::atomic<bool> waiting{false}, researching{false};
        // A chat turn whose tool call is never answered.
        std::thread chat([&] {
            http.stream("/api/chat", QJsonObject{{"message", "run `sleep 60`"}}, kLocalKey,
                        [&](const QJsonObject &e) {
                            if (e.value("type") == QLatin1String("tool_call"))
                                waiting = true;
                        });
        });
        // A Flow State run whose research stream stays open after its briefing ("done"), waiting
        // for answers, as flowStateRun shows.
        std::thread flow([&] {
            http.stream("/api/flow-state/start", QJsonObject{}, kLocalKey,
                        [&](const QJsonObject &e) {
                            if (e.value("type") == QLatin1String("done"))
                                researching = true;
                        });
        });
        QElapsedTimer timer;
        timer.start();
        // Polls for up to 10 seconds until both streams are waiting.
        while ((!waiting || !researching) && timer.elapsed() < 10000)
            std::this_thread::sleep_for(10ms);
        QVERIFY(waiting && researching);
        timer.restart();
        // SIGTERM with up to 8 seconds allowed, but exit 0 within 3 seconds is required even
        // though both streams are still waiting.
        const int code = server.stop(8000);
        // The threads join only after their streams end, so the server must close open streams
        // when it stops.
        chat.join();
        flow.join();
        QCOMPARE(code, 0);
        QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
    }

    void toolResultOnlyFromTheCaller()
    {
        // Two separate accounts: the one that owns the turn and one that tries to answer its call.
        const std::string owner = newUser();
        const std::string stranger = newUser();
        Reply strangerReply, unknownReply, ownerReply, duplicate;
        const auto turn = m_http->stream(
            "/api/chat", QJsonObject{{"message", "run `id`"}}, owner, [&](const QJsonObject &e) {
                if (e.value("type") != QLatin1String("tool_call"))
                    return;
                // Another user's result for a real call id answers 404, the same as an unknown id,
                // and is ignored.
                strangerReply = m_http->post(
                    "/api/tool-result",
                    QJsonObject{{"callId", e.value("callId")}, {"result", "stolen"}}, stranger);
                unknownReply =
                    m_http->post("/api/tool-result",
                                 QJsonObject{{"callId", "call_unknown"}, {"result", "x"}}, owner);
                // The owner's result is accepted.
                ownerReply = m_http->post(
                    "/api/tool-result",
                    QJsonObject{{"callId", e.value("callId")}, {"result", "uid=1000"}}, owner);
                // A second result for the same call is refused with 409 or 404, either way as a
                // JSON error.
                duplicate = m_http->post(
                    "/api/tool-result",
                    QJsonObject{{"callId", e.value("callId")}, {"result", "again"}}, owner);
            });
        QCOMPARE(strangerReply.status, 404);
        QCOMPARE(unknownReply.status, 404);
        QCOMPARE(ownerReply.status, 200);
        QVERIFY(duplicate.status == 409 || duplicate.status == 404);
        QVERIFY(duplicate.isJsonError());
        // Only the owner's result reaches the reply; the stranger's never does.
        QVERIFY(replyOf(turn.events).contains(QStringLiteral("uid=1000")));
        QVERIFY(!replyOf(turn.events).contains(QStringLiteral("stolen")));
    }

    void waitingTurnsDoNotBlockOtherRequests()
    {
        // 20 turns wait for tool results at once; other requests are still answered quickly.
        const std::string token = newUser();
        // Guards callIds, which the 20 reading threads append to.
        std::mutex mutex;
        std::vector<QString> callIds;
        std::vector<std::thread> turns;
        // On a failed check QtTest returns from the slot early, and destroying a joinable
        // std::thread calls std::terminate. Declared after `turns`, this guard is destroyed first
        // and joins every thread. Turns that still wait end by the shared server's three-second
        // tool timeout.
        struct JoinAll
        {
            std::vector<std::thread> &threads;
            ~JoinAll()
            {
                for (auto &t : threads)
                    if (t.joinable())
                        t.join();
            }
        } joinAll{turns};
        std::atomic<int> finished{0};
        for (int i = 0; i < 20; ++i)
            turns.emplace_back([&] {
                const auto turn =
                    m_http->stream("/api/chat", QJsonObject{{"message", "run `true`"}}, token,
                                   [&](const QJsonObject &e) {
                                       if (e.value("type") == QLatin1String("tool_call")) {
                                           std::lock_guard lock(mutex);
                                           callIds.push_back(e.value("callId").toString());
                                       }
                                   });
                // Counts the turns whose last event is "done", which happens only for turns that
                // received their result.
                if (!turn.events.empty() &&
                    turn.events.back().value("type") == QLatin1String("done"))
                    ++finished;
            });
        QElapsedTimer timer;
        timer.start();
        // Waits up to 5 s for all 20 tool calls to arrive.
        while (timer.elapsed() < 5000) {
            {
                std::lock_guard lock(mutex);
                if (callIds.size() == 20)
                    break;
            }
            std::this_thread::sleep_for(10ms);
        }
        QElapsedTimer quick;
        quick.start();
        // Ten tone-list requests within 2 s while 20 turns hold their connections open. The
        // results below must still be posted inside the shared server's three-second tool timeout.
        for (int i = 0; i < 10; ++i)
            QCOMPARE(m_http->get("/api/tones").status, 200);
        QVERIFY(quick.elapsed() < 2000);
        {
            std::lock_guard lock(mutex);
            QCOMPARE(int(callIds.size()), 20);
            // An empty result string is a valid outcome and answers 200.
            for (const auto &id : callIds)
                QCOMPARE(m_http
                             ->post("/api/tool-result", QJsonObject{{"callId", id}, {"result", ""}},
                                    token)
                             .status,
                         200);
        }
        // Joined here so `finished` is final; the guard then finds nothing left to join.
        for (auto &t : turns)
            t.join();
        QCOMPARE(finished.load(), 20);
    }

    void connectPromptUntilConnected_data()
    {
        // Messages about mail, the calendar or Slack produce a connect_prompt for the matching app
        // while it is not connected.
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("app");
        QTest::newRow("mail") << "Summarize my unread emails"
                              << "gmail";
        QTest::newRow("calendar") << "Check my schedule for today"
                                  << "googlecalendar";
        QTest::newRow("slack") << "anything new in slack?"
                               << "slack";
    }
    void connectPromptUntilConnected()
    {
        QFETCH(QString, message);
        QFETCH(QString, app);
        const std::string token = newUser();
        const auto before = m_http->stream("/api/chat", QJsonObject{{"message", message}}, token);
        const QJsonObject prompt = firstOfType(before.events, QStringLiteral("connect_prompt"));
        QCOMPARE(prompt.value("app").toString(), app);
        QVERIFY(!prompt.value("message").toString().isEmpty());
        // The prompt turn still ends normally with "done".
        QCOMPARE(typesOf(before.events).last(), QStringLiteral("done"));

        const Reply connect =
            m_http->get("/api/integrations/" + app.toStdString() + "/connect", token);
        // The connect URL is absolute, on this server.
        const std::string url = connect.object().value("url").toString().toStdString();
        const std::string base = m_server.baseUrl().toStdString();
        QVERIFY(url.starts_with(base));
        // Fetching its path without a token plays the browser that completes the authorization.
        QCOMPARE(m_http->get(url.substr(base.size())).status, 200);

        const auto after = m_http->stream("/api/chat", QJsonObject{{"message", message}}, token);
        // Once connected, the prompt no longer appears, and the tool summary names the app as the
        // service.
        QVERIFY(firstOfType(after.events, QStringLiteral("connect_prompt")).isEmpty());
        const QJsonArray tools =
            firstOfType(after.events, QStringLiteral("tool_summary")).value("tools").toArray();
        QCOMPARE(tools.first().toObject().value("service").toString(), app);
        QCOMPARE(typesOf(after.events).last(), QStringLiteral("done"));
    }

    void revisingReplyResetsText()
    {
        const std::string token = newUser();
        const auto turn = m_http->stream(
            "/api/chat", QJsonObject{{"message", "write a haiku about Linux"}}, token);
        const QStringList types = typesOf(turn.events);
        // A revised reply sends some text, then a text_reset, then more text.
        const auto reset = types.indexOf(QStringLiteral("text_reset"));
        QVERIFY(reset > types.indexOf(QStringLiteral("text")));
        QVERIFY(types.lastIndexOf(QStringLiteral("text")) > reset);
        QCOMPARE(types.last(), QStringLiteral("done"));
        const QString sessionId = turn.events.front().value("id").toString();
        const QJsonArray stored =
            m_http->get("/api/sessions/" + sessionId.toStdString() + "/messages", token).array();
        // The stored assistant message keeps only the text after the last reset, the same value
        // replyOf computes.
        QCOMPARE(stored.at(1).toObject().value("content").toString(), replyOf(turn.events));
        // The discarded first attempt appears neither in the stored message nor in the final
        // reply.
        QVERIFY(!replyOf(turn.events).contains(QStringLiteral("first try")));
    }

    void unknownRequestGetsHelp()
    {
        const auto turn = m_http->stream(
            "/api/chat", QJsonObject{{"message", "blorp the frobnicator"}}, kLocalKey);
        const QString reply = replyOf(turn.events);
        // A message the agent does not recognise gets a help reply that mentions each capability.
        for (const char *part : {"Run a command", "Read a file", "Write a file", "screenshot",
                                 "clipboard", "web address", "Open an app", "Type text", "mail"})
            QVERIFY2(reply.contains(QLatin1String(part)), part);
        QCOMPARE(typesOf(turn.events).last(), QStringLiteral("done"));
    }

    void failureBecomesErrorEvent()
    {
        // This message makes the turn fail.
        const auto turn =
            m_http->stream("/api/chat", QJsonObject{{"message", "simulate an error"}}, kLocalKey);
        // The HTTP status is still 200: the failure arrives as a final "error" event inside the
        // stream.
        QCOMPARE(turn.status, 200);
        QCOMPARE(typesOf(turn.events).last(), QStringLiteral("error"));
        QVERIFY(!turn.events.back().value("error").toString().isEmpty());
    }

    void meetingNotesPrompt()
    {
        // Notes with a bullet item, a tab-indented numbered item and a plain line, followed by a
        // transcript.
        const QString prompt =
            QStringLiteral("I just finished a 12-minute meeting. Here's the transcript and my "
                           "rough notes. Generate clean, "
                           "structured meeting notes.\n\nMY NOTES:\nbudget\n\u2022 call Anna\n"
                           "\t2. hire\n\nTRANSCRIPT:\nWe "
                           "reviewed the budget for the launch. "
                           "Sam will send the final numbers by Friday. The design is almost "
                           "done.\n\nGenerate meeting notes with "
                           "these sections:\n## Summary\n...");
        const auto turn = m_http->stream("/api/chat", QJsonObject{{"message", prompt}}, kLocalKey);
        const QString reply = replyOf(turn.events);
        // The reply contains all four section headings.
        for (const char *h : {"## Summary", "## Key Points", "## Action Items", "## Details"})
            QVERIFY2(reply.contains(QLatin1String(h)), qPrintable(reply));
        // A transcript sentence is carried over verbatim.
        QVERIFY(reply.contains(QStringLiteral("Sam will send the final numbers by Friday.")));
        // Typed list items become bullets of their own, without their markers.
        QVERIFY2(reply.contains(QStringLiteral("From your notes:\n- budget\n- call Anna\n- hire")),
                 qPrintable(reply));
    }

    // ---- test control ----

    void scriptedTurnWritesExactBytes()
    {
        // Plain strings are written as lines with a newline appended. An object with "raw" writes
        // those bytes without a newline after waiting delayMs. An object with only delayMs just
        // waits. The delays add up to 100 + 100 + 50 = 250 ms.
        const QJsonArray lines{
            "event: message",
            "data: {\"type\":\"text\",\"text\":\"scripted\"}",
            "",
            "data: [DONE]",
            "data:{\"type\":\"text\",\"text\":\"no space\"}",
            QJsonObject{{"raw", "data: {\"type\":\"te"}, {"delayMs", 100}},
            QJsonObject{{"raw", "xt\",\"text\":\"!\"}\n"}, {"delayMs", 100}},
            QJsonObject{{"delayMs", 50}},
        };
        // The script replaces the whole next chat turn, session event included.
        QCOMPARE(
            m_http->post("/__test/next-turn", QJsonObject{{"lines", lines}, {"target", "chat"}})
                .status,
            200);
        QElapsedTimer timer;
        timer.start();
        const auto turn =
            m_http->stream("/api/chat", QJsonObject{{"message", "anything"}}, kLocalKey);
        // The turn takes at least the 250 ms of scripted delays.
        QVERIFY2(timer.elapsed() >= 250, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(turn.status, 200);
        // The two raw pieces join into one data line. The "data: [DONE]" line and the line without
        // a space after "data:" pass through but are not decoded, so only the "scripted" and "!"
        // texts count as events.
        QCOMPARE(
            turn.raw,
            std::string(
                "event: message\ndata: {\"type\":\"text\",\"text\":\"scripted\"}\n\ndata: [DONE]\n"
                "data:{\"type\":\"text\",\"text\":\"no space\"}\ndata: "
                "{\"type\":\"text\",\"text\":\"!\"}\n"));
        QCOMPARE(typesOf(turn.events), (QStringList{"text", "text"}));

        // The next turn is the scripted agent again.
        const auto normal =
            m_http->stream("/api/chat", QJsonObject{{"message", "hello"}}, kLocalKey);
        // A script is used for one turn only; the next turn starts with a session event again.
        QCOMPARE(typesOf(normal.events).first(), QStringLiteral("session"));
    }

    void scriptedTurnWithStatus()
    {
        // A script can also set the status and the content type; "oops" is written with a newline
        // appended.
        QCOMPARE(m_http
                     ->post("/__test/next-turn", QJsonObject{{"lines", QJsonArray{"oops"}},
                                                             {"status", 500},
                                                             {"contentType", "text/plain"}})
                     .status,
                 200);
        const auto turn = m_http->stream("/api/chat", QJsonObject{{"message", "x"}}, kLocalKey);
        QCOMPARE(turn.status, 500);
        QCOMPARE(turn.raw, std::string("oops\n"));
        QVERIFY(turn.contentType.starts_with("text/plain"));
    }

    // A script targeted at flow-state is left alone by chat turns and taken by the next Flow State
    // message.
    void scriptedFlowStateStream()
    {
        QCOMPARE(m_http
                     ->post("/__test/next-turn",
                            QJsonObject{{"lines", QJsonArray{"data: {\"type\":\"flow_complete\"}"}},
                                        {"target", "flow-state"}})
                     .status,
                 200);
        // A chat turn does not take a flow-state script.
        QCOMPARE(
            typesOf(
                m_http->stream("/api/chat", QJsonObject{{"message", "hello"}}, kLocalKey).events)
                .first(),
            QStringLiteral("session"));
        const auto flow = m_http->stream("/api/flow-state/message",
                                         QJsonObject{{"message", "answer"}}, kLocalKey);
        QCOMPARE(flow.raw, std::string("data: {\"type\":\"flow_complete\"}\n"));
    }

    void requestLog()
    {
        // Clears the request log; the DELETE itself does not end up in it.
        QCOMPARE(m_http->del("/__test/requests").status, 204);
        m_http->stream("/api/chat",
                       QJsonObject{{"message", "hello log"}, {"timezone", "Europe/Paris"}},
                       kLocalKey);
        // A 404 request is logged too, after the chat turn and in order.
        m_http->get("/does/not/exist");
        const Reply log = m_http->get("/__test/requests");
        QCOMPARE(log.status, 200);
        const QJsonArray entries = log.array();
        // Exactly two entries, so neither the clearing DELETE nor this GET of the log is recorded.
        QCOMPARE(entries.size(), 2);
        const QJsonObject chat = entries.at(0).toObject();
        QCOMPARE(chat.value("method").toString(), QStringLiteral("POST"));
        QCOMPARE(chat.value("path").toString(), QStringLiteral("/api/chat"));
        // The Authorization header is recorded as "[redacted]", never as the key itself.
        QCOMPARE(chat.value("headers").toObject().value("Authorization").toString(),
                 QStringLiteral("[redacted]"));
        // The body is recorded as a string and parses back to the object that was sent.
        const QJsonObject body =
            QJsonDocument::fromJson(chat.value("body").toString().toUtf8()).object();
        QCOMPARE(body, (QJsonObject{{"message", "hello log"}, {"timezone", "Europe/Paris"}}));
        QCOMPARE(entries.at(1).toObject().value("path").toString(),
                 QStringLiteral("/does/not/exist"));
    }

    void testControlNeedsTheFlag()
    {
        ServerProcess plain;
        // No options at all, so test control is off.
        QVERIFY2(plain.start(), qPrintable(plain.error()));
        Http http(plain.port());
        for (const auto &[method, path] :
             {std::pair{"POST", "/__test/next-turn"}, std::pair{"GET", "/__test/requests"},
              std::pair{"POST", "/__test/reset"}, std::pair{"DELETE", "/__test/requests"}}) {
            // The same JSON body goes with every method; each of the four test routes must answer
            // 404 with a JSON error.
            const Reply r = http.send(method, path, R"({"lines":["data: x"]})");
            QCOMPARE(r.status, 404);
            QVERIFY(r.isJsonError());
        }
        QCOMPARE(plain.stop(), 0);
    }

    // ---- tones and config ----

    void tonesList()
    {
        const Reply r = m_http->get("/api/tones");
        QCOMPARE(r.status, 200);
        const QJsonArray tones = r.array();
        // Exactly three tones, each with exactly these four keys, and each value a non-empty
        // string.
        QCOMPARE(tones.size(), 3);
        QStringList ids;
        for (const auto &v : tones) {
            const QJsonObject t = v.toObject();
            QCOMPARE(t.keys(), (QStringList{"description", "id", "name", "prompt"}));
            for (const auto &key : t.keys())
                QVERIFY(t.value(key).isString() && !t.value(key).toString().isEmpty());
            ids << t.value("id").toString();
        }
        // The first two ids are "flow" and "professional", and the first prompt is "Flow", a name
        // /api/tone accepts.
        QCOMPARE(ids.mid(0, 2), (QStringList{"flow", "professional"}));
        QCOMPARE(tones.at(0).toObject().value("prompt").toString(), QStringLiteral("Flow"));
    }

    void toneRewrite_data()
    {
        // A tone is matched by name or by id. Flow drops fillers and repeated words and adds
        // capitals and a final period. Professional expands contractions and slang. Casual
        // contracts and shortens "Thank you". Empty text stays empty.
        QTest::addColumn<QString>("tone");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("flow fillers") << "Flow"
                                      << "um so i think we should, like, go to the the store"
                                      << "So I think we should go to the store.";
        QTest::newRow("flow by id") << "flow"
                                    << "uh hello world"
                                    << "Hello world.";
        QTest::newRow("professional") << "Professional"
                                      << "hey, i can't make it, gonna be late!!"
                                      << "Hello, I cannot make it, going to be late.";
        QTest::newRow("professional contractions")
            << "Professional"
            << "we're sure it's fine and they've agreed"
            << "We are sure it is fine and they have agreed.";
        QTest::newRow("casual") << "Casual"
                                << "I am sure that it is fine. Thank you"
                                << "I'm sure that it's fine. Thanks.";
        QTest::newRow("empty") << "Flow"
                               << ""
                               << "";
    }
    void toneRewrite()
    {
        QFETCH(QString, tone);
        QFETCH(QString, text);
        QFETCH(QString, expected);
        // Two identical requests must give identical output.
        for (int i = 0; i < 2; ++i) { // deterministic
            const Reply r = m_http->post("/api/tone", QJsonObject{{"text", text}, {"tone", tone}});
            QCOMPARE(r.status, 200);
            QCOMPARE(r.object().value("text").toString(), expected);
        }
    }

    // ---- integrations ----

    void integrationLifecycle()
    {
        const std::string token = newUser();
        // A new user has no integrations.
        QCOMPARE(m_http->get("/api/integrations", token).array().size(), 0);
        const Reply connect = m_http->get("/api/integrations/gmail/connect", token);
        QCOMPARE(connect.status, 200);
        const QString url = connect.object().value("url").toString();
        // The connect URL points at this server's /authorize/gmail with a state parameter and is
        // marked as a mock.
        QVERIFY2(url.startsWith(m_server.baseUrl() + QStringLiteral("/authorize/gmail?state=")),
                 qPrintable(url));
        QCOMPARE(connect.object().value("mock").toBool(), true);
        QCOMPARE(m_http->get("/api/integrations/gmail/status", token).object(),
                 (QJsonObject{{"connected", false}, {"app", "gmail"}}));

        // Strips the base URL, leaving the path and query for the tokenless fetch.
        const std::string path = url.mid(m_server.baseUrl().size()).toStdString();
        // A tokenless fetch of the link returns an HTML page and marks Gmail connected for this
        // user.
        const Reply page = m_http->get(path); // a browser: no token
        QCOMPARE(page.status, 200);
        QVERIFY(page.header("Content-Type").starts_with("text/html"));
        QVERIFY(page.body.find("Gmail connected") != std::string::npos);
        QCOMPARE(m_http->get("/api/integrations/gmail/status", token).object(),
                 (QJsonObject{{"connected", true}, {"app", "gmail"}}));
        const QJsonArray list = m_http->get("/api/integrations", token).array();
        QCOMPARE(list.size(), 1);
        QCOMPARE(list.first().toObject().value("provider").toString(), QStringLiteral("gmail"));
        // The list entry gives the provider and an ISO connected_at.
        QVERIFY(kIso.match(list.first().toObject().value("connected_at").toString()).hasMatch());
        // The same link used again answers 400.
        QCOMPARE(m_http->get(path).status, 400); // the link works once

        const Reply off = m_http->del("/api/integrations/gmail", token);
        // Disconnecting answers 204 with an empty body.
        QCOMPARE(off.status, 204);
        QVERIFY(off.body.empty());
        QCOMPARE(m_http->get("/api/integrations/gmail/status", token)
                     .object()
                     .value("connected")
                     .toBool(),
                 false);
        QCOMPARE(m_http->get("/api/integrations", token).array().size(), 0);
        // Disconnecting an app that is not connected also answers 204.
        QCOMPARE(m_http->del("/api/integrations/gmail", token).status, 204);
    }

    void integrationCatalogue()
    {
        // 21 known app ids; each must answer its status route and offer a connect URL.
        const QStringList ids{"gmail",       "slack",        "discord", "zoom",    "googlecalendar",
                              "googledrive", "googlesheets", "notion",  "todoist", "asana",
                              "trello",      "dropbox",      "github",  "linear",  "jira",
                              "supabase",    "figma",        "spotify", "twitter", "hubspot",
                              "airtable"};
        for (const QString &id : ids) {
            QCOMPARE(
                m_http->get("/api/integrations/" + id.toStdString() + "/status", kLocalKey).status,
                200);
            QVERIFY(m_http->get("/api/integrations/" + id.toStdString() + "/connect", kLocalKey)
                        .object()
                        .contains("url"));
        }
        // An unknown app's connect route answers 200 with an error naming the app and no URL,
        // while its status and disconnect routes answer 404.
        const Reply unknown = m_http->get("/api/integrations/myspace/connect", kLocalKey);
        QCOMPARE(unknown.status, 200);
        QVERIFY(unknown.object().value("error").toString().contains(QStringLiteral("myspace")));
        QVERIFY(!unknown.object().contains("url"));
        QCOMPARE(m_http->get("/api/integrations/myspace/status", kLocalKey).status, 404);
        QCOMPARE(m_http->del("/api/integrations/myspace", kLocalKey).status, 404);
    }

    void authorizeLinkBelongsToItsApp()
    {
        const std::string token = newUser();
        const QString url =
            m_http->get("/api/integrations/slack/connect", token).object().value("url").toString();
        // The state issued for Slack, moved onto the GitHub authorize path.
        QString path = url.mid(m_server.baseUrl().size());
        path.replace(QStringLiteral("/authorize/slack"), QStringLiteral("/authorize/github"));
        // The state is tied to its app: 400, and GitHub stays disconnected.
        QCOMPARE(m_http->get(path.toStdString()).status, 400);
        QCOMPARE(m_http->get("/api/integrations/github/status", token)
                     .object()
                     .value("connected")
                     .toBool(),
                 false);
    }

    void flowStateIntegrationConnected()
    {
        const std::string token = newUser();
        // Each accepted app is recorded, and the status lists them in the order they were
        // reported.
        QCOMPARE(m_http
                     ->post("/api/flow-state/integration-connected", QJsonObject{{"app", "gmail"}},
                            token)
                     .status,
                 200);
        QCOMPARE(m_http
                     ->post("/api/flow-state/integration-connected",
                            QJsonObject{{"app", "googlecalendar"}}, token)
                     .status,
                 200);
        QCOMPARE(m_http->get("/api/flow-state/status", token)
                     .object()
                     .value("integrationsConnected")
                     .toArray(),
                 (QJsonArray{"gmail", "googlecalendar"}));
        const Reply unknown = m_http->post("/api/flow-state/integration-connected",
                                           QJsonObject{{"app", "nope"}}, token);
        // An unknown app answers 404.
        QCOMPARE(unknown.status, 404);
        QVERIFY(unknown.isJsonError());
    }

    // ---- memory graph ----

    void seededGraph()
    {
        // Every new user gets a seeded graph.
        const std::string token = newUser();
        const QJsonObject graph = m_http->get("/api/graph", token).object();
        const QJsonArray nodes = graph.value("nodes").toArray();
        const QJsonArray edges = graph.value("edges").toArray();
        // At least 12 nodes and 10 edges.
        QVERIFY(nodes.size() >= 12);
        QVERIFY(edges.size() >= 10);
        QSet<QString> ids, types;
        for (const auto &v : nodes) {
            const QJsonObject n = v.toObject();
            QVERIFY(n.value("id").isString());
            ids << n.value("id").toString();
            types << n.value("type").toString();
        }
        // Every kind the app has a title or a colour for, and one it does not know.
        for (const char *t : {"person", "entity", "fact", "preference", "decision", "frustration",
                              "project", "location", "session", "memory", "concept", "document",
                              "event", "note", "task", "tool", "file", "habit"})
            QVERIFY2(types.contains(QLatin1String(t)), t);
        // Every edge's source and target name a node in the same answer.
        for (const auto &v : edges) {
            QVERIFY(ids.contains(v.toObject().value("source").toString()));
            QVERIFY(ids.contains(v.toObject().value("target").toString()));
        }
    }

    // A large answer is compressed with gzip even when the client also accepts Brotli, which
    // takes seconds for a big graph.
    void largeAnswersAreGzipped()
    {
        // Sent by hand so the Accept-Encoding header offers Brotli alongside gzip and deflate.
        const std::string token = newUser();
        const std::string answer = rawExchange(
            m_server.port(),
            "GET /api/graph HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
                "\r\nAccept-Encoding: gzip, deflate, br\r\nConnection: close\r\n\r\n",
            8000);
        QVERIFY2(answer.starts_with("HTTP/1.1 200"), answer.substr(0, 300).c_str());
        // The head ends at the first blank line.
        const std::string head = answer.substr(0, answer.find("\r\n\r\n"));
        // The chosen encoding must be gzip.
        QVERIFY2(head.find("Content-Encoding: gzip") != std::string::npos, head.c_str());
    }

    void nodeDetailAndDelete()
    {
        const std::string token = newUser();
        // Encoded in full, so the server must decode %3A and %5F in the path.
        const std::string path = "/api/graph/node/" + percentEncodeAll("person:maya_chen");
        QVERIFY(path.find("%3A") != std::string::npos && path.find("%5F") != std::string::npos);
        const Reply detail = m_http->get(path, token);
        QCOMPARE(detail.status, 200);
        const QJsonObject node = detail.object();
        QCOMPARE(node.value("id").toString(), QStringLiteral("person:maya_chen"));
        QCOMPARE(node.value("name").toString(), QStringLiteral("Maya Chen"));
        // The detail shows aliases but no score.
        QVERIFY(!node.contains("score"));
        QVERIFY(node.value("aliases").isArray());
        const QJsonArray neighbours = node.value("neighbors").toArray();
        // At least two neighbours, one of which is person:me.
        QVERIFY(neighbours.size() >= 2);
        QStringList neighbourIds;
        for (const auto &n : neighbours)
            neighbourIds << n.toObject().value("id").toString();
        QVERIFY(neighbourIds.contains(QStringLiteral("person:me")));

        // Deleting answers 204, and afterwards both reading and deleting answer 404, unlike the
        // disconnect route. No remaining edge starts or ends at the deleted node, while another
        // user's seeded copy is still readable.
        QCOMPARE(m_http->del(path, token).status, 204);
        QCOMPARE(m_http->get(path, token).status, 404);
        QCOMPARE(m_http->del(path, token).status, 404);
        const QJsonObject graph = m_http->get("/api/graph", token).object();
        for (const auto &v : graph.value("edges").toArray()) {
            QVERIFY(v.toObject().value("source").toString() != QStringLiteral("person:maya_chen"));
            QVERIFY(v.toObject().value("target").toString() != QStringLiteral("person:maya_chen"));
        }
        // Other accounts keep their own copy.
        QCOMPARE(m_http->get(path, newUser()).status, 200);
    }

    void meetingSummaryStoredAsNode()
    {
        const std::string token = newUser();
        // An id with a colon, a hyphen and digits, plus fields the graph stores for meetings.
        const QJsonObject meeting{{"id", "meeting:6F1C-22"},
                                  {"type", "meeting"},
                                  {"name", "Weekly sync"},
                                  {"summary", "## Summary\nWe agreed on the launch date."},
                                  {"date", "2026-03-01T10:00:00Z"},
                                  {"duration", "31m 5s"}};
        // The first post creates the node and answers 201.
        const Reply created = m_http->post("/api/graph", meeting, token);
        QCOMPARE(created.status, 201);
        // A second post with the same id answers 200 and leaves exactly one node, as the count
        // below confirms.
        QCOMPARE(m_http->post("/api/graph", meeting, token).status, 200); // stored again, not twice
        const Reply detail =
            m_http->get("/api/graph/node/" + percentEncodeAll("meeting:6F1C-22"), token);
        QCOMPARE(detail.status, 200);
        const QJsonObject node = detail.object();
        QCOMPARE(node.value("type").toString(), QStringLiteral("meeting"));
        QCOMPARE(node.value("name").toString(), QStringLiteral("Weekly sync"));
        QCOMPARE(node.value("summary").toString(), meeting.value("summary").toString());
        // "date" is returned as the node's timestamp, and the duration appears inside its
        // description.
        QCOMPARE(node.value("timestamp").toString(), QStringLiteral("2026-03-01T10:00:00Z"));
        QVERIFY(node.value("description").toString().contains(QStringLiteral("31m 5s")));
        int count = 0;
        for (const auto &v : m_http->get("/api/graph", token).object().value("nodes").toArray())
            count += v.toObject().value("id").toString() == QStringLiteral("meeting:6F1C-22");
        QCOMPARE(count, 1);
        // Nodes belong to one account; another user gets 404 for the same id.
        QCOMPARE(
            m_http->get("/api/graph/node/" + percentEncodeAll("meeting:6F1C-22"), newUser()).status,
            404);
    }

    void nodeIdsWithAnyCharacters()
    {
        const std::string token = newUser();
        // An id with '/', a space, a literal "%25", a non-ASCII letter and URL delimiters. Fully
        // encoded, "%25" goes out as "%2525", so the server must decode exactly one level to find
        // the node.
        const QString id = QStringLiteral("odd/id %25 ü:?#&");
        QCOMPARE(
            m_http->post("/api/graph", QJsonObject{{"id", id}, {"type", "note"}}, token).status,
            201);
        const Reply r = m_http->get("/api/graph/node/" + percentEncodeAll(id.toStdString()), token);
        QCOMPARE(r.status, 200);
        // The id comes back exactly as posted.
        QCOMPARE(r.object().value("id").toString(), id);
        QCOMPARE(m_http->del("/api/graph/node/" + percentEncodeAll(id.toStdString()), token).status,
                 204);
    }

    // ---- Flow State ----

    void flowStateRun()
    {
        // The /start stream stays open until both answers are given, so it is read on its own
        // thread while this thread sends the answers.
        const std::string token = newUser();
        std::mutex mutex;
        std::vector<QJsonObject> research;
        // Guarded by the mutex. researchEnded is atomic instead, because it is read without the
        // lock.
        bool briefingDone = false;
        std::atomic<bool> researchEnded{false};
        // Written on the reader thread; join() below orders that write before the checks on it.
        Http::Stream start;
        std::thread reader([&] {
            start = m_http->stream("/api/flow-state/start", QJsonObject{}, token,
                                   [&](const QJsonObject &e) {
                                       std::lock_guard lock(mutex);
                                       research.push_back(e);
                                       if (e.value("type") == QLatin1String("done"))
                                           briefingDone = true;
                                   });
            researchEnded = true;
        });
        QElapsedTimer timer;
        timer.start();
        // Polls for up to 10 seconds until the briefing's "done" has been seen.
        while (timer.elapsed() < 10000) {
            {
                std::lock_guard lock(mutex);
                if (briefingDone)
                    break;
            }
            std::this_thread::sleep_for(10ms);
        }
        {
            std::lock_guard lock(mutex);
            QVERIFY(briefingDone);
            QSet<QString> researchTypes;
            bool phaseTwo = false;
            for (const auto &e : research) {
                if (e.value("type") == QLatin1String("research_event"))
                    researchTypes << e.value("researchType").toString();
                if (e.value("type") == QLatin1String("phase_advance") &&
                    e.value("phase").toInt() == 2)
                    phaseTwo = true;
            }
            // Exactly these five research types appear, along with an advance to phase 2.
            QCOMPARE(researchTypes, (QSet<QString>{"agent_spawn", "discovery", "investigation",
                                                   "insight", "status"}));
            QVERIFY(phaseTwo);
            // The first event is tool_status.
            QCOMPARE(typesOf(research).first(), QStringLiteral("tool_status"));
            const QString briefing = replyOf(research);
            QVERIFY2(briefing.contains(QStringLiteral("```action\n")), qPrintable(briefing));
            // A closing fence must follow the action block's opening fence; the search starts 3
            // characters past "```action".
            QVERIFY(briefing.indexOf(QStringLiteral("```"),
                                     briefing.indexOf(QStringLiteral("```action")) + 3) > 0);
        }
        // 200 ms after the briefing, the start stream is still open.
        std::this_thread::sleep_for(200ms);
        QVERIFY(!researchEnded); // the research stream waits for the answers

        // The first answer streams its own reply and ends with "done" without flow_complete; the
        // start stream stays open.
        const auto first = m_http->stream("/api/flow-state/message",
                                          QJsonObject{{"message", "The Linux port"}}, token);
        QCOMPARE(first.status, 200);
        QVERIFY(first.contentType.starts_with("text/event-stream"));
        QVERIFY(!typesOf(first.events).contains(QStringLiteral("flow_complete")));
        QCOMPARE(typesOf(first.events).last(), QStringLiteral("done"));
        QVERIFY(!replyOf(first.events).isEmpty());
        QVERIFY(!researchEnded);

        // The second answer ends with flow_complete then done.
        const auto second = m_http->stream("/api/flow-state/message",
                                           QJsonObject{{"message", "Short summaries"}}, token);
        const QStringList types = typesOf(second.events);
        QCOMPARE(types.mid(types.size() - 2), (QStringList{"flow_complete", "done"}));
        // Only then does the start stream end and the reader thread return.
        reader.join();
        QVERIFY(researchEnded);
        // The start stream answered 200 as an event stream. The first answer is stored as the
        // content of the node preference:focus_project.
        QCOMPARE(start.status, 200);
        QVERIFY(start.contentType.starts_with("text/event-stream"));

        // The answers were remembered.
        QCOMPARE(
            m_http->get("/api/graph/node/" + percentEncodeAll("preference:focus_project"), token)
                .object()
                .value("content")
                .toString(),
            QStringLiteral("The Linux port"));
    }

    void flowStateMessageRefusals()
    {
        // An empty or missing message answers 400, and so does a start body that is a JSON array.
        QCOMPARE(m_http->post("/api/flow-state/message", QJsonObject{{"message", ""}}, kLocalKey)
                     .status,
                 400);
        QCOMPARE(m_http->post("/api/flow-state/message", QJsonObject{}, kLocalKey).status, 400);
        QCOMPARE(m_http->post("/api/flow-state/start", std::string("[]"), kLocalKey).status, 400);
    }

    // ---- last: the log ----

    void logHasOneSafeLinePerRequest()
    {
        // Runs last by declaration order, so this log holds the shared server's lines from every
        // earlier slot.
        const QString log = m_server.log();
        // One line per request: a UTC time, the method (or '-'), the path, a three-digit status,
        // and a duration with one decimal in ms or '-'.
        const QRegularExpression line(QStringLiteral(
            "^\\d{4}-\\d\\d-\\d\\dT[\\d:.]+Z (-|[A-Z?]+) \\S+ \\d{3} (\\d+\\.\\dms|-)$"));
        int requests = 0;
        for (const QString &l : log.split(u'\n', Qt::SkipEmptyParts)) {
            // Lines with this prefix are the server's own messages, not request lines.
            if (l.startsWith(QStringLiteral("velmora-devserver:")))
                continue;
            QVERIFY2(line.match(l).hasMatch(), qPrintable(l));
            ++requests;
        }
        // Well over 100 requests have gone to the shared server by now.
        QVERIFY(requests > 100);
        QVERIFY(log.contains(QStringLiteral(" POST /auth/signup 200 ")));
        QVERIFY(log.contains(QStringLiteral(" GET /nope 404 ")));
        // No query string with a state value is logged, so the authorize links never appear in the
        // log.
        QVERIFY(!log.contains(QStringLiteral("state=")));
        QVERIFY(!m_secrets.isEmpty());
        // None of the passwords or tokens newUser recorded may appear, nor the fixed password
        // "long enough", nor any Authorization value.
        for (const QString &secret : std::as_const(m_secrets))
            if (!secret.isEmpty())
                QVERIFY2(!log.contains(secret), "a password or token reached the log");
        QVERIFY(!log.contains(QStringLiteral("long enough")));
        QVERIFY(!log.contains(QStringLiteral("Bearer")));
    }
};

// A QCoreApplication-based main with no GUI. The class is declared in this .cpp, so its moc output
// is included right below.
QTEST_GUILESS_MAIN(TestDevServerHttp)
#include "test_http.moc"
