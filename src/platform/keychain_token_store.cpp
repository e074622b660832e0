#include "keychain_token_store.h"
#include "next_signal.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <QTimer>

#include <memory>

#include <qt6keychain/keychain.h>

namespace velmora {

namespace {
const QString kService = QStringLiteral("Velmora");

bool keyringUnavailable(QKeychain::Error e)
{
    return e == QKeychain::NoBackendAvailable || e == QKeychain::NotImplemented ||
           e == QKeychain::OtherError || e == QKeychain::AccessDenied ||
           e == QKeychain::AccessDeniedByUser;
}

} // namespace

KeychainTokenStore::KeychainTokenStore(QString fallbackPath, std::chrono::milliseconds timeout,
                                       QObject *parent, QString entry)
    : QObject(parent), m_file(std::move(fallbackPath)), m_entry(std::move(entry)),
      m_timeout(timeout)
{
}

KeychainTokenStore::~KeychainTokenStore() = default;

// Runs a keyring job to its end or until the timeout; true when it finished without error.
// A job that times out is left to finish on its own and deletes itself.
QCoro::Task<bool> KeychainTokenStore::runJob(QKeychain::Job *job)
{
    job->setAutoDelete(true);
    // Connected before the job starts so its answer cannot be missed.
    auto answer = qCoro(job, &QKeychain::Job::finished, m_timeout);
    job->start();
    const std::optional<QKeychain::Job *> finished = co_await answer;
    if (!finished) {
        qWarning("[tokens] the keyring did not answer; using the private token file");
        co_return false;
    }
    const QKeychain::Error error = (*finished)->error();
    if (error != QKeychain::NoError && error != QKeychain::EntryNotFound &&
        keyringUnavailable(error)) {
        qWarning("[tokens] the keyring is not available; using the private token file");
        co_return false;
    }
    co_return true;
}

QCoro::Task<StoredTokens> KeychainTokenStore::load()
{
    if (m_useFile)
        co_return m_file.read();
    auto *job = new QKeychain::ReadPasswordJob(kService);
    job->setKey(m_entry);
    // Shared with the slot: a job that answers after the timeout must not write into a
    // finished coroutine's frame.
    struct ReadState
    {
        StoredTokens tokens;
        bool found = false;
    };
    auto state = std::make_shared<ReadState>();
    connect(job, &QKeychain::Job::finished, this, [state](QKeychain::Job *j) {
        if (j->error() == QKeychain::NoError) {
            state->tokens = decodeTokens(static_cast<QKeychain::ReadPasswordJob *>(j)->binaryData());
            state->found = true;
        }
    });
    const bool ok = co_await runJob(job);
    if (!ok) {
        m_useFile = true;
        co_return m_file.read();
    }
    // Tokens written while no keyring answered are still in the file: use them once.
    if (!state->found)
        co_return m_file.read();
    co_return state->tokens;
}

void KeychainTokenStore::save(const QString &accessToken, const QString &refreshToken)
{
    enqueue({StoredTokens{accessToken, refreshToken}});
}

void KeychainTokenStore::clear() { enqueue({std::nullopt}); }

void KeychainTokenStore::enqueue(Write write)
{
    m_queue.push_back(std::move(write));
    if (!m_running)
        runNext();
}

void KeychainTokenStore::runNext()
{
    if (m_queue.empty()) {
        m_running = false;
        emit idle();
        return;
    }
    m_running = true;
    if (m_useFile) {
        const Write w = std::move(m_queue.front());
        m_queue.pop_front();
        if (w.tokens)
            m_file.write(*w.tokens);
        else
            m_file.remove();
        // Continue from the event loop so a long queue cannot recurse deeply.
        QTimer::singleShot(0, this, &KeychainTokenStore::runNext);
        return;
    }
    const Write &w = m_queue.front();
    QKeychain::Job *job;
    if (w.tokens) {
        auto *write = new QKeychain::WritePasswordJob(kService);
        write->setKey(m_entry);
        write->setBinaryData(encodeTokens(*w.tokens));
        job = write;
    } else {
        auto *del = new QKeychain::DeletePasswordJob(kService);
        del->setKey(m_entry);
        job = del;
    }
    QCoro::connect(runJob(job), this, [this](bool ok) { finishWrite(!ok); });
}

void KeychainTokenStore::finishWrite(bool keyringFailed)
{
    if (keyringFailed) {
        // Leave the write in the queue: the file path applies it next.
        m_useFile = true;
    } else {
        // The keyring holds the truth now; no clear-text copy may linger.
        m_file.remove();
        m_queue.pop_front();
    }
    runNext();
}

QCoro::Task<> KeychainTokenStore::flush()
{
    while (m_running) {
        auto idle = nextSignal(this, &KeychainTokenStore::idle);
        co_await std::move(idle);
    }
}

} // namespace velmora
