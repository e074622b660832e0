#pragma once

#include "local_service_launcher.h"
#include "local_service_trust.h"

#include <QCoroTask>
#include <QObject>

#include <memory>

class QNetworkAccessManager;

namespace velmora {

class APIClient;
class Settings;

// The app's side of the local agent service. In local mode with no address set by the user,
// the app runs its own service (LocalServiceLauncher) and points the client at it; with an
// address set, it trusts only the service that published its key for that address. Either
// way the client sends nothing to a local address whose service has not proved it holds the
// key (LocalServiceTrust).
class LocalServiceConnection : public QObject
{
    Q_OBJECT

public:
    LocalServiceConnection(APIClient &api, Settings &settings, QNetworkAccessManager &network,
                           QString program = {}, QObject *parent = nullptr);
    ~LocalServiceConnection() override;

    // In local mode without an address of the user's, starts the service and waits until it
    // listens (a failure is logged and reported by every request); otherwise does nothing.
    QCoro::Task<> prepare();

    LocalServiceTrust &trust() { return m_trust; }
    LocalServiceLauncher &launcher() { return m_launcher; }
    // Whether this app runs the service itself (no address set by the user).
    bool embedded() const;

signals:
    // A start of the service ended (successfully or not).
    void prepared();

private:
    APIClient &m_api;
    Settings &m_settings;
    LocalServiceLauncher m_launcher;
    LocalServiceTrust m_trust;
    bool m_preparing = false;
};

} // namespace velmora
