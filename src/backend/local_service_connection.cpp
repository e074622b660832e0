/*
 * Ties the API client to the local agent service. The constructor hands the client a trust checker
 * whose key source depends on the settings: the launcher's own key when this app runs the service,
 * or else the key the service published for that address. prepare starts the embedded service
 * once, and concurrent callers wait for the same start. A stop of the service makes the trust
 * forget its key.
 */
#include "local_service_connection.h"

#include "api_client.h"
#include "settings.h"
#include "next_signal.h"


using namespace Qt::StringLiterals;

namespace velmora {

LocalServiceConnection::LocalServiceConnection(APIClient &api, Settings &settings,
                                               QNetworkAccessManager &network, QString program,
                                               QObject *parent)
    : QObject(parent), m_api(api), m_settings(settings), m_launcher(std::move(program)),
      m_trust(network, [this](const QUrl &baseUrl) -> Result<LocalServiceKey> {
          // Chosen anew on each call, so a change of the server address in the settings switches
          // the key source without rebuilding the trust.
          if (embedded())
              return m_launcher.key();
          return LocalServiceTrust::publishedKey()(baseUrl);
      })
{
    m_api.setLocalServiceTrust(&m_trust);
    connect(&m_launcher, &LocalServiceLauncher::stopped, this, [this](const QString &reason) {
        qWarning().noquote() << "[LocalService]" << reason;
        // Drops the proven key, so later requests must prove the key again instead of reaching
        // whatever might listen on the old port.
        m_trust.forget();
    });
    // Local mode turned on in the settings: the service starts then.
    connect(&m_api, &APIClient::baseURLChanged, this, [this] {
        if (m_api.usesLocalService() && embedded() && !m_launcher.running())
            prepare();
    });
}

LocalServiceConnection::~LocalServiceConnection()
{
    // The client is detached first, because m_trust is destroyed with this object.
    m_api.setLocalServiceTrust(nullptr);
}

bool LocalServiceConnection::embedded() const
{
    const std::optional<QString> address = m_settings.serverUrl();
    // An address made only of whitespace counts as none.
    return !address || address->trimmed().isEmpty();
}

QCoro::Task<> LocalServiceConnection::prepare()
{
    // The waiter resumes on the `prepared` signal of the start already running, whether it
    // succeeded or failed.
    if (m_preparing) { // a start is under way: wait for it
        auto prepared = nextSignal(this, &LocalServiceConnection::prepared);
        co_await std::move(prepared);
        co_return;
    }
    if (!m_api.usesLocalService() || !embedded() || m_launcher.running())
        co_return;
    m_preparing = true;
    QPointer<LocalServiceConnection> self(this);
    auto start = m_launcher.start();
    const Result<LocalServiceKey> started = co_await std::move(start);
    // The connection may be destroyed while the start is awaited; nothing of it may be touched
    // after that.
    if (!self)
        co_return;
    m_preparing = false;
    if (started)
        m_api.setLocalURL(started->baseUrl);
    emit prepared();
}

} // namespace velmora
