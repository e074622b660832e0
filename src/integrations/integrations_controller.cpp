#include "integrations_controller.h"

#include "backend/api_client.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace velmora {

using integrations::App;
using Outcome = IntegrationConnector::Result::Outcome;

IntegrationsController::IntegrationsController(APIClient &api, DesktopLauncher &desktop,
                                               Options options, QObject *parent)
    : QObject(parent), m_api(api), m_desktop(desktop), m_options(std::move(options)),
      m_sections(m_states)
{
    m_states.faviconLookupBase = m_options.faviconLookupBase;
    m_states.now = m_options.now;
    m_sections.setApps(integrations::filterApps(m_searchText));
}

IntegrationsController::~IntegrationsController()
{
    // Each connect under way ends now, touching nothing.
    m_connectors.clear();
}

void IntegrationsController::setSearchText(const QString &text)
{
    if (text == m_searchText)
        return;
    m_searchText = text;
    m_sections.setApps(integrations::filterApps(m_searchText));
    emit searchTextChanged();
}

void IntegrationsController::setLoading(bool loading)
{
    if (loading == m_isLoading)
        return;
    m_isLoading = loading;
    emit isLoadingChanged();
}

void IntegrationsController::setErrorMessage(const QString &message)
{
    if (message == m_errorMessage)
        return;
    m_errorMessage = message;
    emit errorMessageChanged();
}

void IntegrationsController::alert(const QString &message)
{
    m_alertMessage = message;
    m_showAlert = true;
    emit alertChanged();
}

void IntegrationsController::dismissAlert()
{
    if (!m_showAlert)
        return;
    m_showAlert = false;
    emit alertChanged();
}

void IntegrationsController::cardsChanged()
{
    m_sections.statesChanged();
}

void IntegrationsController::setLoadingApp(const QString &appId)
{
    if (appId == m_states.loadingApp)
        return;
    m_states.loadingApp = appId;
    cardsChanged();
}

void IntegrationsController::setWaiting(const QString &appId, const QString &message)
{
    if (appId == m_states.waitingApp && message == m_states.waitingMessage)
        return;
    m_states.waitingApp = appId;
    m_states.waitingMessage = message;
    cardsChanged();
}

void IntegrationsController::shown()
{
    setSearchText(QString());
    dismissAlert();
    m_states.connected.clear();
    cardsChanged();
    load();
}

void IntegrationsController::forget()
{
    m_connectors.clear(); // each run ends now, touching nothing
    m_states.connected.clear();
    m_states.loadingApp.clear();
    m_states.waitingApp.clear();
    m_states.waitingMessage.clear();
    cardsChanged();
    setSearchText(QString());
    setErrorMessage(QString());
    dismissAlert();
}

void IntegrationsController::load()
{
    loadIntegrations(); // returns at once while the load goes on
}

void IntegrationsController::connectApp(const QString &appId)
{
    connectAndWait(appId);
}

void IntegrationsController::disconnectApp(const QString &appId)
{
    disconnectAndWait(appId);
}

QCoro::Task<> IntegrationsController::loadIntegrations()
{
    QPointer<IntegrationsController> self(this);
    setLoading(true);
    setErrorMessage(QString());
    auto call = m_api.getIntegrations();
    auto list = co_await std::move(call);
    if (!self)
        co_return;
    // An answer that is not a list of integrations reads as no integration connected; a
    // failed request keeps what was shown.
    if (!list && list.error().kind == Error::Kind::Decoding)
        list = std::vector<Integration>{};
    if (!list) {
        setErrorMessage(u"Could not load integrations"_s);
        setLoading(false);
        co_return;
    }
    QHash<QString, QString> connected;
    for (const Integration &integration : *list)
        connected.insert(integration.provider, integration.connectedAt.value_or(u"Connected"_s));
    m_states.connected = std::move(connected);
    cardsChanged();
    setLoading(false);
}

QCoro::Task<> IntegrationsController::connectAndWait(QString appId)
{
    const App *app = integrations::findApp(appId);
    if (!app)
        co_return;
    QPointer<IntegrationsController> self(this);
    auto policy = IntegrationConnector::Policy::integrationsScreen();
    if (m_options.checkInterval)
        policy.checkInterval = *m_options.checkInterval;
    // Replacing a connect of the same app still under way ends it.
    auto &slot = m_connectors[appId];
    // A child as well, so that one left to deleteLater goes with the controller at the latest.
    slot = std::make_unique<IntegrationConnector>(appId, m_api, m_desktop, std::move(policy), this);
    IntegrationConnector *connector = slot.get();
    connect(connector, &IntegrationConnector::stateChanged, this, [this, connector, appId] {
        // The page is open: the card waits for the browser.
        if (connector->state() == IntegrationConnector::State::Waiting) {
            setLoadingApp(QString());
            setWaiting(appId, connector->waitingMessage());
        }
    });
    connect(connector, &IntegrationConnector::waitingMessageChanged, this,
            [this, connector, appId] {
                // A later message shows only while the indicator is still this app's.
                const QString message = connector->waitingMessage();
                if (!message.isEmpty() && m_states.waitingApp == appId)
                    setWaiting(appId, message);
            });

    setLoadingApp(appId);
    auto run = connector->run();
    const auto result = co_await std::move(run);
    if (!self || result.outcome == Outcome::Cancelled || result.outcome == Outcome::AlreadyRunning)
        co_return;
    // This connect is over: its connector goes once the run has left it.
    if (auto it = m_connectors.find(appId);
        it != m_connectors.end() && it->second.get() == connector) {
        it->second.release()->deleteLater();
        m_connectors.erase(it);
    }

    switch (result.outcome) {
    case Outcome::RequestFailed:
    case Outcome::CheckFailed: // not under this policy
        setLoadingApp(QString());
        alert(u"Failed to connect "_s + app->name + u": "_s + result.detail);
        co_return;
    case Outcome::ServiceError:
        setLoadingApp(QString());
        alert(result.detail);
        co_return;
    case Outcome::NoPage:
        setLoadingApp(QString());
        alert(u"No connection URL returned"_s);
        co_return;
    default:
        break;
    }
    // Connected, or the checks ran out: the list is reloaded either way, then the waiting ends.
    auto reload = loadIntegrations();
    co_await std::move(reload);
    if (!self)
        co_return;
    setWaiting(QString(), QString());
    if (result.outcome != Outcome::Connected)
        alert(u"Connection timed out. If you completed setup, try refreshing."_s);
}

QCoro::Task<> IntegrationsController::disconnectAndWait(QString appId)
{
    const App *app = integrations::findApp(appId);
    if (!app)
        co_return;
    QPointer<IntegrationsController> self(this);
    setLoadingApp(appId);
    auto call = m_api.disconnectIntegration(appId);
    const auto done = co_await std::move(call);
    if (!self)
        co_return;
    if (done) {
        // No reload: the card turns at once.
        m_states.connected.remove(appId);
    } else {
        setErrorMessage(u"Failed to disconnect "_s + app->name + u": "_s +
                        done.error().description());
    }
    setLoadingApp(QString());
    cardsChanged();
}

} // namespace velmora
