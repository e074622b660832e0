#pragma once

#include "file_token_store.h"
#include "token_store.h"

#include <QObject>

#include <chrono>
#include <deque>
#include <optional>

namespace QKeychain {
class Job;
}

namespace velmora {

// Keeps the tokens in the desktop keyring (Secret Service) as one entry. Keyring calls are
// asynchronous: writes wait in a queue and run one after another. When the keyring does not
// answer (no service, refused, or silent for `timeout`), the store switches to the 0600 file
// for the rest of the session. `entry` names the keyring entry ("tokens" for the bearer
// tokens; other secrets of the app are kept the same way under their own entry and file).
class KeychainTokenStore : public QObject, public TokenStore
{
    Q_OBJECT

public:
    explicit KeychainTokenStore(QString fallbackPath = FileTokenStore::defaultPath(),
                                std::chrono::milliseconds timeout = std::chrono::seconds(5),
                                QObject *parent = nullptr,
                                QString entry = QStringLiteral("tokens"));
    ~KeychainTokenStore() override;

    QCoro::Task<StoredTokens> load() override;
    void save(const QString &accessToken, const QString &refreshToken) override;
    void clear() override;
    QCoro::Task<> flush() override;

    bool usingFallback() const { return m_useFile; }

signals:
    void idle();

private:
    struct Write
    {
        std::optional<StoredTokens> tokens; // absent: clear
    };
    void enqueue(Write write);
    void runNext();
    void finishWrite(bool keyringFailed);
    QCoro::Task<bool> runJob(QKeychain::Job *job);

    FileTokenStore m_file;
    QString m_entry;
    std::chrono::milliseconds m_timeout;
    std::deque<Write> m_queue;
    bool m_running = false;
    bool m_useFile = false;
};

} // namespace velmora
