// Trust in the local agent service: nothing reaches a local address before the service there
// proves it holds the key; the key is the local account's credential; cloud and local tokens
// never cross; the app's own service gets its key privately and ends with the app.
#include "api_client.h"
#include "client_fixture.h"
#include "local_service.h"
#include "local_service_launcher.h"
#include "local_service_trust.h"
#include "test_classes.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace velmora;
using namespace velmora::testing;
using namespace Qt::StringLiterals;
using Response = FakeService::Response;

namespace {

// Every kind of call the app makes, each answering its error text (empty on success).
QStringList everyCall(APIClient &api)
{
    QStringList errors;
    const auto text = [](const auto &r) { return r ? QString() : r.error().description(); };
    errors << text(QCoro::waitFor(api.getAccount()));
    errors << text(QCoro::waitFor(api.login(u"ada@example.org"_s, u"the password"_s)));
    errors << text(QCoro::waitFor(
        api.sendMessage(u"my private message"_s, std::nullopt, [](const SSEEvent &) {})));
    errors << text(QCoro::waitFor(api.sendToolResult(u"c1"_s, u"private output"_s)));
    errors << text(QCoro::waitFor(api.getServiceConfig()));
    return errors;
}

// The text of every request a fake service saw, heads and bodies.
QByteArray everythingSeen(const FakeService &fake)
{
    QByteArray all;
    for (const auto &r : fake.requests()) {
        all += r.method + ' ' + r.path + '\n';
        for (auto it = r.headers.begin(); it != r.headers.end(); ++it)
            all += it.key() + ": " + it.value() + '\n';
        all += r.body + '\n';
    }
    return all;
}

// Points XDG_RUNTIME_DIR elsewhere for a scope.
struct RuntimeDir
{
    explicit RuntimeDir(const QString &path) : old(qgetenv("XDG_RUNTIME_DIR"))
    {
        qputenv("XDG_RUNTIME_DIR", path.toLocal8Bit());
    }
    ~RuntimeDir() { qputenv("XDG_RUNTIME_DIR", old); }
    QByteArray old;
};

} // namespace

void LocalServiceTest::refusesAListenerWithoutTheKey_data()
{
    QTest::addColumn<QString>("listener");
    QTest::addColumn<QString>("says"); // part of every error
    QTest::newRow("answers with another key's proof")
        << u"impostor"_s << u"is not Velmora's local service"_s;
    QTest::newRow("no key published for the address") << u"unpublished"_s << u"No local service"_s;
    QTest::newRow("nothing listens") << u"closed"_s << u"does not answer"_s;
}

void LocalServiceTest::refusesAListenerWithoutTheKey()
{
    QFETCH(QString, listener);
    QFETCH(QString, says);
    QTemporaryDir runtime; // holds no published key
    const RuntimeDir scoped(runtime.path());
    ClientFixture f;
    f.signIn(u"local-access"_s, u"local-refresh"_s);
    QUrl address = f.fake.baseUrl();
    if (listener == u"impostor") {
        f.fake.setProvesKey(false);
    } else if (listener == u"unpublished") {
        f.trust = std::make_unique<LocalServiceTrust>(f.network, LocalServiceTrust::publishedKey());
        f.api->setLocalServiceTrust(f.trust.get());
    } else {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        address.setPort(probe.serverPort());
        probe.close();
        f.trust = std::make_unique<LocalServiceTrust>(
            f.network, LocalServiceTrust::fixedKey({address, f.fake.key()}));
        f.api->setLocalServiceTrust(f.trust.get());
        f.api->setLocalURL(address);
    }

    const QStringList errors = everyCall(*f.api);
    for (const QString &error : errors)
        QVERIFY2(error.contains(says), qPrintable(errors.join(u" | "_s)));
    // Nothing but handshakes reached the listener: no message, no token, no credential.
    QVERIFY2(f.fake.requests().isEmpty(), everythingSeen(f.fake).constData());
    // The tokens are kept for when the real service is back.
    QCOMPARE(f.api->accessToken(), std::optional<QString>(u"local-access"_s));
}

void LocalServiceTest::cancellingReachesTheHandshake_data()
{
    QTest::addColumn<bool>("cancelFirst");
    QTest::newRow("cancelled while the handshake waits") << false;
    QTest::newRow("cancelled before the request") << true;
}

// A request whose owner cancels it while the local service's handshake is still unanswered
// ends then, instead of waiting out the handshake's own time limit (or, once the network layer
// is gone, for ever: the waiting coroutine would never be resumed nor freed).
void LocalServiceTest::cancellingReachesTheHandshake()
{
    QFETCH(bool, cancelFirst);
    QTcpServer silent; // accepts the handshake and never answers it
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    ClientFixture f;
    QUrl address = f.fake.baseUrl();
    address.setPort(silent.serverPort());
    f.trust = std::make_unique<LocalServiceTrust>(
        f.network, LocalServiceTrust::fixedKey({address, f.fake.key()}));
    f.api->setLocalServiceTrust(f.trust.get());
    f.api->setLocalURL(address);

    auto cancel = std::make_shared<Cancellation>();
    if (cancelFirst)
        cancel->cancel();
    std::optional<Result<ServiceConfigAnswer>> result;
    f.api->getServiceConfig(cancel).then([&result](Result<ServiceConfigAnswer> r) {
        result = std::move(r);
    });
    if (!cancelFirst) {
        // The handshake went out (the event loop runs meanwhile: the request is Qt's to send).
        QTRY_VERIFY_WITH_TIMEOUT(silent.hasPendingConnections(), 5000);
        QTest::qWait(50);
        QVERIFY(!result);
        cancel->cancel();
    }
    QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 2000);
    QVERIFY(!*result);
    QVERIFY(f.fake.requests().isEmpty());
}

void LocalServiceTest::keyIsTheLocalCredentialOnceProved()
{
    ClientFixture f;
    f.fake.setDefault("GET", "/api/account", Response::json(200, kAccountJson));
    QVERIFY(QCoro::waitFor(f.api->getAccount()));
    QVERIFY(QCoro::waitFor(f.api->getAccount()));
    QCOMPARE(f.fake.handshakes(), 1); // asked once per address and key
    for (const auto &r : f.fake.requests())
        QCOMPARE(r.header("authorization"), "Bearer " + f.fake.key());
    // Signing in carries no credential, and tokens of the local service win over the key.
    f.fake.enqueue("POST", "/auth/login",
                   Response::json(200, R"({"user":)" + kAccountJson +
                                           R"(,"accessToken":"la","refreshToken":"lr"})"));
    QVERIFY(QCoro::waitFor(f.api->login(u"ada@example.org"_s, u"pw"_s)));
    QVERIFY(!f.fake.requestsTo("POST", "/auth/login").first().hasHeader("authorization"));
    QVERIFY(QCoro::waitFor(f.api->getAccount()));
    QCOMPARE(f.fake.requests().last().header("authorization"), QByteArray("Bearer la"));
}

void LocalServiceTest::tokensNeverCrossAddresses()
{
    QTemporaryDir dir;
    Settings settings(dir.filePath(u"s.ini"_s));
    FakeService cloud, local;
    settings.setServerUrl(local.baseUrl().toString());
    MemoryTokenStore cloudStore, localStore;
    QNetworkAccessManager network;
    APIClient api(settings, cloudStore, network,
                  APIClient::Options{cloud.baseUrl(), std::chrono::seconds(15), &localStore});
    LocalServiceTrust trust(network, LocalServiceTrust::fixedKey({local.baseUrl(), local.key()}));
    api.setLocalServiceTrust(&trust);
    cloud.setDefault("GET", "/api/account", Response::json(200, kAccountJson));
    local.setDefault("GET", "/api/account", Response::json(200, kAccountJson));

    api.saveTokens(u"cloud-a"_s, u"cloud-r"_s);
    api.setUseLocalMode(true);
    QVERIFY(!api.accessToken()); // the cloud's token is not the local service's
    QVERIFY(QCoro::waitFor(api.getAccount()));
    api.saveTokens(u"local-a"_s, u"local-r"_s);
    QVERIFY(QCoro::waitFor(api.getAccount()));
    api.setUseLocalMode(false);
    QVERIFY(QCoro::waitFor(api.getAccount()));

    QCOMPARE(cloudStore.stored, (StoredTokens{u"cloud-a"_s, u"cloud-r"_s}));
    QCOMPARE(localStore.stored, (StoredTokens{u"local-a"_s, u"local-r"_s}));
    const QByteArray seenByLocal = everythingSeen(local), seenByCloud = everythingSeen(cloud);
    QVERIFY(!seenByLocal.contains("cloud-"));
    QVERIFY(!seenByCloud.contains("local-") && !seenByCloud.contains(local.key()));
    QVERIFY(seenByLocal.contains("Bearer " + local.key()) &&
            seenByLocal.contains("Bearer local-a"));
    QCOMPARE(cloud.requests().last().header("authorization"), QByteArray("Bearer cloud-a"));
    QCOMPARE(cloud.handshakes(), 0); // the cloud is not asked for the local key

    // A restart in local mode picks the local set.
    settings.setUseLocalMode(true);
    APIClient again(settings, cloudStore, network,
                    APIClient::Options{cloud.baseUrl(), std::chrono::seconds(15), &localStore});
    QCoro::waitFor(again.loadTokens());
    QCOMPARE(again.accessToken(), std::optional<QString>(u"local-a"_s));
}

void LocalServiceTest::launcherHandsTheKeyOverPrivately()
{
#ifndef VELMORA_DEVSERVER_PATH
    QSKIP("the local agent service is not part of this build");
#else
    QNetworkAccessManager network;
    qint64 pid = 0;
    {
        LocalServiceLauncher launcher(QStringLiteral(VELMORA_DEVSERVER_PATH),
                                      {u"--db"_s, u":memory:"_s});
        const auto started = QCoro::waitFor(launcher.start());
        QVERIFY2(started, qPrintable(started ? QString() : started.error().description()));
        QVERIFY(started->baseUrl.port() > 0 && started->baseUrl.port() != 3333);
        QVERIFY(launcher.running());

        // Neither the command line nor the environment, which other accounts can read,
        // holds the key.
        pid = launcher.processId();
        QVERIFY(pid > 0);
        for (const char *file : {"cmdline", "environ"}) {
            QFile f(u"/proc/%1/%2"_s.arg(pid).arg(QLatin1String(file)));
            QVERIFY(f.open(QIODevice::ReadOnly));
            QVERIFY2(!f.readAll().contains(started->key), file);
        }

        LocalServiceTrust trust(network, LocalServiceTrust::fixedKey(*started));
        QVERIFY(QCoro::waitFor(trust.verify(started->baseUrl)));
        QCOMPARE(trust.credential(started->baseUrl), std::optional<QString>(started->key));
    }
    // It ends with its launcher.
    QVERIFY(QTest::qWaitFor([pid] { return !QFile::exists(u"/proc/%1"_s.arg(pid)); }, 3000));
#endif
}

// Another account on this machine takes the address the user configured (after the user's
// own service there ended, leaving its published file behind): the app refuses it, and the
// other account receives no message and no token, as its own request log shows.
void LocalServiceTest::otherAccountOnTheAddressGetsNothing()
{
#ifndef VELMORA_DEVSERVER_PATH
    QSKIP("the local agent service is not part of this build");
#else
    if (::geteuid() != 0)
        QSKIP("playing a second account needs root (setpriv to nobody)");
    const QString setpriv = QStandardPaths::findExecutable(u"setpriv"_s);
    if (setpriv.isEmpty())
        QSKIP("setpriv is missing");

    // The other account's listener: a real service of its own, with its own key, logging
    // every request it gets.
    QProcess other;
    other.setProgram(setpriv);
    other.setArguments({u"--reuid=nobody"_s, u"--regid=nogroup"_s, u"--clear-groups"_s,
                        QStringLiteral(VELMORA_DEVSERVER_PATH), u"--port"_s, u"0"_s, u"--db"_s,
                        u":memory:"_s, u"--test-control"_s, u"--quiet"_s, u"--secret-fd"_s,
                        u"0"_s});
    other.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    other.start();
    QVERIFY(other.waitForStarted(5000));
    other.write("key-of-the-other-account-0123456789abcdef\n");
    other.closeWriteChannel();
    QVERIFY(other.waitForReadyRead(10000));
    const QString first = QString::fromUtf8(other.readLine()).trimmed();
    QVERIFY2(first.startsWith(u"listening http://127.0.0.1:"_s), qPrintable(first));
    const QUrl address(first.mid(qsizetype(qstrlen("listening "))));
    // The user's own key for that address, published by the user's service that ran there.
    QTemporaryDir runtime;
    const RuntimeDir scoped(runtime.path());
    QDir().mkpath(runtime.filePath(u"velmora"_s));
    QFile published(LocalServiceTrust::publishedPath(address.port()));
    QVERIFY(published.open(QIODevice::WriteOnly));
    published.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    const QByteArray userKey = "the-users-own-key-0123456789abcdef0123456789";
    published.write(QJsonDocument(QJsonObject{{u"url"_s, address.toString()},
                                              {u"secret"_s, QString::fromLatin1(userKey)}})
                        .toJson());
    published.close();

    ClientFixture f(std::chrono::seconds(15), address.toString());
    f.signIn(u"users-local-access"_s, u"users-local-refresh"_s);
    for (const QString &error : everyCall(*f.api))
        QVERIFY2(error.contains(u"is not Velmora's local service"_s), qPrintable(error));

    // What the other account's service saw.
    QNetworkRequest logRequest(QUrl(address.toString() + u"/__test/requests"_s));
    std::unique_ptr<QNetworkReply> reply(f.network.get(logRequest));
    QVERIFY(QTest::qWaitFor([&] { return reply->isFinished(); }, 5000));
    const QByteArray log = reply->readAll();
    const QJsonArray entries = QJsonDocument::fromJson(log).array();
    QVERIFY2(!entries.isEmpty(), log.constData()); // the handshakes came
    for (const QJsonValue &entry : entries) {
        QCOMPARE(entry.toObject().value(u"path"_s).toString(), u"/local/handshake"_s);
        QVERIFY(!entry.toObject().value(u"headers"_s).toObject().contains(u"Authorization"_s));
    }
    for (const QByteArray &secret :
         {QByteArray("private"), QByteArray("users-local"), userKey, QByteArray("the password")})
        QVERIFY2(!log.contains(secret), log.constData());
    other.terminate();
    other.waitForFinished(5000);
#endif
}
