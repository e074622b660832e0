#pragma once

#include "cancellation.h"
#include "error.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QSet>
#include <QUrl>

#include <functional>
#include <memory>

class QNetworkAccessManager;

namespace velmora {

// Where a local agent service listens and the key it holds.
struct LocalServiceKey
{
    QUrl baseUrl;
    QByteArray key;
};

// Vouches for the local agent service. A loopback port belongs to whoever binds it first,
// whatever their account, so before anything is sent to a local address the service there
// must prove that it holds the key of this user's service: it answers a fresh nonce with
// HMAC-SHA256(key, "velmora-local-service:PORT:NONCE"). Only then does the app send it
// messages and tokens, and the key itself as the local account's credential.
class LocalServiceTrust : public QObject
{
    Q_OBJECT

public:
    // The key for a base address, or the reason there is none.
    using KeySource = std::function<Result<LocalServiceKey>(const QUrl &baseUrl)>;

    LocalServiceTrust(QNetworkAccessManager &network, KeySource source, QObject *parent = nullptr);

    // Succeeds once the service at `baseUrl` has proved it holds the key (asked once per
    // address and key); otherwise an error whose text says what is wrong. Cancelling `cancel`
    // aborts the handshake, which then fails at once.
    QCoro::Task<Status> verify(QUrl baseUrl, std::shared_ptr<Cancellation> cancel = {});
    // The local account's credential for `baseUrl`: the key, once its service has proved it
    // holds it.
    std::optional<QString> credential(const QUrl &baseUrl) const;
    // Asks again before the next request (the service may have gone; another may listen).
    void forget();

    // A key known in advance: the service the app started, or one a test started.
    static KeySource fixedKey(LocalServiceKey key);
    // The key a service started by hand published for the port of the address, in
    // $XDG_RUNTIME_DIR/velmora/service-PORT.json (a file of this user, mode 0600).
    static KeySource publishedKey();
    static QString publishedPath(int port);
    // Reads a published file; the reason when it is missing, not private or not valid.
    static Result<LocalServiceKey> readPublished(const QString &path);

    static QByteArray proof(QByteArrayView key, int port, QByteArrayView nonce);

private:
    QNetworkAccessManager &m_network;
    KeySource m_source;
    // "origin key" pairs whose service proved it holds the key.
    QSet<QByteArray> m_verified;
    QHash<QString, QByteArray> m_keys; // origin -> proved key
};

} // namespace velmora
