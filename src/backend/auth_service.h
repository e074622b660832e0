#pragma once

#include "records.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <optional>

namespace velmora {

class APIClient;
class Settings;

// The user-visible sign-in state: signed out, checking a stored session at launch, or signed
// in. Performs sign-in, sign-up and sign-out through the API client, which owns the tokens.
// Local mode signs in as a built-in local account without asking any service; its credential
// is the local service's key (see LocalServiceTrust), never a stored or shared token.
class AuthService : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isLoggedIn READ isLoggedIn NOTIFY isLoggedInChanged)
    Q_PROPERTY(bool isInitializing READ isInitializing NOTIFY isInitializingChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY errorMessageChanged)
    Q_PROPERTY(bool hasUser READ hasUser NOTIFY userChanged)
    Q_PROPERTY(QString userEmail READ userEmail NOTIFY userChanged)
    Q_PROPERTY(QString userDisplayName READ userDisplayName NOTIFY userChanged)
    Q_PROPERTY(QString agentName READ agentName NOTIFY userChanged)
    Q_PROPERTY(QString subscriptionPlan READ subscriptionPlan NOTIFY userChanged)
    Q_PROPERTY(QString subscriptionStatus READ subscriptionStatus NOTIFY userChanged)

public:
    static constexpr auto kLocalEmail = "local@velmora.invalid";

    // Decides the starting state from the client's tokens (already loaded) and the local-mode
    // setting; with a stored token it starts the launch validation, limited to
    // `validationLimit`.
    AuthService(APIClient &api, Settings &settings,
                std::chrono::milliseconds validationLimit = std::chrono::seconds(5),
                QObject *parent = nullptr);

    static UserAccount localAccount();

    bool isLoggedIn() const { return m_isLoggedIn; }
    bool isInitializing() const { return m_isInitializing; }
    bool isLoading() const { return m_isLoading; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    QString errorMessageText() const { return m_errorMessage.value_or(QString()); }
    const std::optional<UserAccount> &user() const { return m_user; }
    bool hasUser() const { return m_user.has_value(); }
    QString userEmail() const { return m_user ? m_user->email : QString(); }
    QString userDisplayName() const;
    QString agentName() const { return m_user ? m_user->agentName : QString(); }
    QString subscriptionPlan() const;
    QString subscriptionStatus() const;

    QCoro::Task<> login(QString email, QString password);
    QCoro::Task<> signup(QString email, QString password, QString displayName, QString agentName);
    // For views: start the operation, the outcome arrives through the properties.
    Q_INVOKABLE void startLogin(const QString &email, const QString &password);
    Q_INVOKABLE void startSignup(const QString &email, const QString &password,
                                 const QString &displayName, const QString &agentName);
    Q_INVOKABLE void logout();

    // Completes when the launch validation has ended (at once when none runs).
    QCoro::Task<> launchValidationFinished();

signals:
    void isLoggedInChanged();
    void isInitializingChanged();
    void isLoadingChanged();
    void errorMessageChanged();
    void userChanged();
    void initialized();

private:
    QCoro::Task<> runLaunchValidation(std::chrono::milliseconds limit);
    QCoro::Task<> validateSession(std::shared_ptr<class Cancellation> cancel);
    void setLoggedIn(bool on);
    void setInitializing(bool on);
    void setLoading(bool on);
    void setErrorMessage(std::optional<QString> message);
    void setUser(std::optional<UserAccount> user);

    APIClient &m_api;
    Settings &m_settings;
    bool m_isLoggedIn = false;
    bool m_isInitializing = true;
    bool m_isLoading = false;
    std::optional<QString> m_errorMessage;
    std::optional<UserAccount> m_user;
};

} // namespace velmora
