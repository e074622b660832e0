/*
 * Decides whether a local agent service may be trusted: verify takes the expected address and key
 * from the KeySource, checks the requested origin against it, posts a random nonce to
 * /local/handshake and compares the answer with proof. Success is cached per origin and key, and
 * only then does credential return the key for that origin; forget clears both caches. fixedKey
 * and publishedKey build KeySources, the latter from a private per-port JSON file found by
 * publishedPath and read by readPublished.
 */
#include "local_service_trust.h"

#include "cancellable_wait.h"

#include <QCoroNetworkReply>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

QString originOf(const QUrl &url)
{
    return url
        .adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment |
                  QUrl::RemoveUserInfo)
        .toString();
}

QString hostPort(const QUrl &url)
{
    return url.host() + u':' + QString::number(url.port(url.scheme() == u"https" ? 443 : 80));
}

} // namespace

LocalServiceTrust::LocalServiceTrust(QNetworkAccessManager &network, KeySource source,
                                     QObject *parent)
    : QObject(parent), m_network(network), m_source(std::move(source))
{
}

QByteArray LocalServiceTrust::proof(QByteArrayView key, int port, QByteArrayView nonce)
{
    // Port and nonce are both in the signed text, so a proof made for one port or nonce fits no
    // other; the result is 64 lowercase hex characters.
    const QByteArray message =
        "velmora-local-service:" + QByteArray::number(port) + ':' + nonce.toByteArray();
    return QMessageAuthenticationCode::hash(message, key.toByteArray(), QCryptographicHash::Sha256)
        .toHex();
}

QCoro::Task<Status> LocalServiceTrust::verify(QUrl baseUrl, std::shared_ptr<Cancellation> cancel)
{
    const QString origin = originOf(baseUrl);
    const QString where = hostPort(baseUrl);
    // Without a source the error has an empty message. An empty message, from here or from the
    // source, means no key and is replaced below by a generic text naming host and port; any other
    // error is passed on as it is.
    const Result<LocalServiceKey> known =
        m_source ? m_source(baseUrl)
                 : Result<LocalServiceKey>(std::unexpected(Error::serverError(QString())));
    if (!known) {
        if (!known.error().message.isEmpty())
            co_return std::unexpected(known.error());
        co_return std::unexpected(Error::serverError(
            u"Velmora has no key for the local service at %1, so nothing was sent there."_s.arg(
                where)));
    }
    // The key belongs to one address; a request for any other origin fails before anything is
    // sent.
    if (originOf(known->baseUrl) != origin)
        co_return std::unexpected(Error::serverError(
            u"Velmora's local service listens at %1, not at %2; nothing was sent to %2."_s.arg(
                hostPort(known->baseUrl), where)));
    const QByteArray pair = origin.toUtf8() + ' ' + known->key;
    // Cached per origin and key, so a changed key for the same origin is asked again.
    if (m_verified.contains(pair))
        co_return Status{};

    // 32 random bytes, filled as eight 32-bit words and sent as 64 hex characters.
    QByteArray nonceBytes(32, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(nonceBytes.data()),
                                          nonceBytes.size() / 4);
    const QByteArray nonce = nonceBytes.toHex();
    QNetworkRequest request(QUrl(origin + u"/local/handshake"_s));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json"_ba);
    request.setTransferTimeout(10'000);
    // The answer must come from this address itself.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    // The unique_ptr owns the reply and deletes it on every return except after the release below.
    std::unique_ptr<QNetworkReply> reply(
        m_network.post(request, QJsonDocument(QJsonObject{{u"nonce"_s, QString::fromLatin1(nonce)}})
                                    .toJson(QJsonDocument::Compact)));
    // The request that waits for this handshake may be cancelled (its owner went away): the
    // handshake goes with it instead of waiting for a service that may never answer.
    if (cancel) {
        connect(cancel.get(), &Cancellation::cancelled, reply.get(), &QNetworkReply::abort);
        if (cancel->isCancelled())
            reply->abort();
    }
    if (!reply->isFinished()) {
        // Ends as soon as the reply (its network manager going first) or this trust goes, so
        // neither leaves the handshake suspended; then nothing of either is touched.
        const QPointer<QNetworkReply> watched(reply.get());
        const QPointer<LocalServiceTrust> self(this);
        auto finishing = waitFor(reply.get(), &QNetworkReply::finished, nullptr, this);
        co_await std::move(finishing);
        if (!watched)
            (void)reply.release(); // already deleted with its network manager
        if (!watched || !self)
            co_return std::unexpected(Error::transport(
                QNetworkReply::OperationCanceledError,
                u"The handshake with the local service at %1 was cut short."_s.arg(where)));
    }

    // No HTTP status means no HTTP answer at all (refused, timed out, aborted); a redirect is not
    // followed but does carry a status, and so fails the 200 check below.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        co_return std::unexpected(Error::transport(
            reply->error(),
            u"The local service at %1 does not answer: %2"_s.arg(where, reply->errorString())));
    // At most 64 KiB is read; a body that is not a JSON object yields an empty object and so an
    // empty claimed proof.
    const QByteArray answer = reply->read(64 * 1024);
    const QJsonObject object = QJsonDocument::fromJson(answer).object();
    const QByteArray claimed = object.value(u"proof"_s).toString().toLatin1();
    // Computed for the port of the requested address, 80 when it names none.
    const QByteArray expected = proof(known->key, baseUrl.port(80), nonce);
    // Length first, then byte by byte; the claim must match exactly, so uppercase hex fails.
    bool same = claimed.size() == expected.size();
    for (qsizetype i = 0; same && i < claimed.size(); ++i)
        same = claimed.at(i) == expected.at(i);
    if (status.toInt() != 200 || !same)
        co_return std::unexpected(Error::serverError(
            u"The service at %1 is not Velmora's local service: it could not prove that it holds "
            u"this user's key. Nothing was sent to it."_s.arg(where)));
    // Recorded only after both checks pass; m_keys holds one key per origin, so a later success
    // with another key replaces it.
    m_verified.insert(pair);
    m_keys.insert(origin, known->key);
    co_return Status{};
}

std::optional<QString> LocalServiceTrust::credential(const QUrl &baseUrl) const
{
    // Looked up by origin, so any path on a verified address gets the key; nothing is returned
    // until verify has succeeded there.
    const auto it = m_keys.constFind(originOf(baseUrl));
    if (it == m_keys.constEnd())
        return std::nullopt;
    return QString::fromLatin1(*it);
}

void LocalServiceTrust::forget()
{
    m_verified.clear();
    m_keys.clear();
}

LocalServiceTrust::KeySource LocalServiceTrust::fixedKey(LocalServiceKey key)
{
    // The key is captured by value and returned for every address; verify then refuses origins
    // other than the key's.
    return [key](const QUrl &) -> Result<LocalServiceKey> { return key; };
}

QString LocalServiceTrust::publishedPath(int port)
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // A missing or relative variable gives the empty string, which publishedKey treats as no
    // location; otherwise port 8787 maps to "<dir>/velmora/service-8787.json".
    if (!runtime.startsWith(u'/'))
        return {};
    return runtime + u"/velmora/service-"_s + QString::number(port) + u".json"_s;
}

Result<LocalServiceKey> LocalServiceTrust::readPublished(const QString &path)
{
    const auto fail = [&path](const QString &why) -> Result<LocalServiceKey> {
        return std::unexpected(Error::serverError(why.arg(path)));
    };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(u"No local service has published its key in %1: start velmora-devserver, "
                    u"or clear the server address so that Velmora starts its own service."_s);
    // Only a file of this user that nobody else can read or write holds a key worth trusting.
    struct stat info
    {
    };
    // The checks run on the open descriptor, so they describe the very file that is then read:
    // owned by the effective user, no group or other permission bits, a regular file.
    if (::fstat(file.handle(), &info) != 0 || info.st_uid != ::geteuid() ||
        (info.st_mode & 077) != 0 || !S_ISREG(info.st_mode))
        return fail(u"%1 is not a private file of this user; its key is not used."_s);
    const QJsonObject record = QJsonDocument::fromJson(file.read(64 * 1024)).object();
    const QUrl url(record.value(u"url"_s).toString(), QUrl::StrictMode);
    const QByteArray key = record.value(u"secret"_s).toString().toLatin1();
    // Only an http address parsed strictly and a secret of at least 32 Latin-1 bytes are accepted.
    if (!url.isValid() || url.scheme() != u"http" || key.size() < 32)
        return fail(u"%1 does not hold a service address and key."_s);
    return LocalServiceKey{url, key};
}

LocalServiceTrust::KeySource LocalServiceTrust::publishedKey()
{
    return [](const QUrl &baseUrl) -> Result<LocalServiceKey> {
        // The file is chosen by the port of the requested address; verify still requires the
        // address inside it to have the same origin.
        const QString path = publishedPath(baseUrl.port(80));
        if (path.isEmpty())
            return std::unexpected(Error::serverError(
                u"XDG_RUNTIME_DIR is not set, so Velmora cannot find the key of the local "
                u"service at %1; nothing was sent there."_s.arg(hostPort(baseUrl))));
        return readPublished(path);
    };
}

} // namespace velmora
