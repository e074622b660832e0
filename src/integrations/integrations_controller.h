#pragma once

#include "integrations/integration_connector.h"
#include "integrations/integration_models.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>

namespace velmora {

class APIClient;
class DesktopLauncher;

// The Integrations tab: the catalogue filtered by the search, grouped in sections, each card
// showing whether the service lists the app as connected; connecting (the authorisation page
// in the browser, then the service polled until it reports the app connected) and
// disconnecting, with the inline warning and the "Integration Error" alert.
//
// The connection list is reloaded each time the screen is shown (`shown()`), on `load()`, and
// at the end of every connect. Several apps may connect at once; the waiting indicator shows
// the one that opened its page last, and the end of any connect clears it.
class IntegrationsController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the integrations assembly")
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(velmora::IntegrationSectionModel *sections READ sections CONSTANT)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(bool showAlert READ showAlert NOTIFY alertChanged)
    Q_PROPERTY(QString alertMessage READ alertMessage NOTIFY alertChanged)

public:
    struct Options
    {
        // The favicon lookup service (queried with `domain` and `sz`); empty: symbols only.
        QUrl faviconLookupBase;
        // Time between two status checks of a connect; unset, the screen's policy (3 s).
        std::optional<std::chrono::milliseconds> checkInterval;
        // The clock the "Since" phrases are measured from (tests fix it).
        std::function<QDateTime()> now;
    };

    IntegrationsController(APIClient &api, DesktopLauncher &desktop, Options options,
                           QObject *parent = nullptr);
    ~IntegrationsController() override;

    QString searchText() const { return m_searchText; }
    void setSearchText(const QString &text);
    IntegrationSectionModel *sections() { return &m_sections; }
    bool isLoading() const { return m_isLoading; }
    QString errorMessage() const { return m_errorMessage; }
    bool showAlert() const { return m_showAlert; }
    QString alertMessage() const { return m_alertMessage; }

    // What the cards show (tests).
    const IntegrationCardStates &cardStates() const { return m_states; }

    // The screen is shown: it starts afresh (empty search, nothing known to be connected, no
    // warning or alert) and loads the connection list. Connects under way go on.
    Q_INVOKABLE void shown();
    // The account signed out: connects under way end without a word, and nothing of the
    // account's connections is kept.
    void forget();
    // Reloads the connection list (also the refresh key).
    Q_INVOKABLE void load();
    Q_INVOKABLE void connectApp(const QString &appId);
    Q_INVOKABLE void disconnectApp(const QString &appId);
    // The alert's OK.
    Q_INVOKABLE void dismissAlert();

    // The same operations for callers that wait for them.
    QCoro::Task<> loadIntegrations();
    QCoro::Task<> connectAndWait(QString appId);
    QCoro::Task<> disconnectAndWait(QString appId);

signals:
    void searchTextChanged();
    void isLoadingChanged();
    void errorMessageChanged();
    void alertChanged();

private:
    void setLoading(bool loading);
    void setErrorMessage(const QString &message);
    void alert(const QString &message);
    void setLoadingApp(const QString &appId);
    void setWaiting(const QString &appId, const QString &message);
    void cardsChanged();

    APIClient &m_api;
    DesktopLauncher &m_desktop;
    Options m_options;
    IntegrationCardStates m_states;
    IntegrationSectionModel m_sections;
    QString m_searchText;
    bool m_isLoading = true;
    QString m_errorMessage;
    bool m_showAlert = false;
    QString m_alertMessage;
    // The connect under way per app. A new press for the same app replaces it: the old one's
    // run ends at once and touches nothing.
    std::map<QString, std::unique_ptr<IntegrationConnector>> m_connectors;
};

} // namespace velmora
