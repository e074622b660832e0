#include "auth_service.h"

#include "api_client.h"
#include "cancellation.h"
#include "settings.h"
#include "next_signal.h"

#include <QTimer>

#include <pwd.h>
#include <unistd.h>

namespace velmora {

AuthService::AuthService(APIClient &api, Settings &settings,
                         std::chrono::milliseconds validationLimit, QObject *parent)
    : QObject(parent), m_api(api), m_settings(settings)
{
    // A stored token wins over local mode: the user sees the signed-in interface at once
    // while the stored session is checked in the background.
    if (m_api.accessToken()) {
        m_isLoggedIn = true;
        m_isInitializing = true;
        runLaunchValidation(validationLimit);
        return;
    }
    if (m_settings.useLocalMode()) {
        // The local account needs no stored token: its credential is the local service's key,
        // which the client adds only once that service has proved it holds it.
        m_isLoggedIn = true;
        m_isInitializing = false;
        m_user = localAccount();
        return;
    }
    m_isLoggedIn = false;
    m_isInitializing = false;
}

namespace {

// The name of the person using this computer: the full name in their system account entry (up
// to its first comma), else their login name.
std::optional<QString> ownerName()
{
    const passwd *entry = getpwuid(getuid());
    if (!entry)
        return std::nullopt;
    const QString full = QString::fromLocal8Bit(entry->pw_gecos ? entry->pw_gecos : "")
                             .section(u',', 0, 0)
                             .trimmed();
    if (!full.isEmpty())
        return full;
    if (entry->pw_name && *entry->pw_name)
        return QString::fromLocal8Bit(entry->pw_name);
    return std::nullopt;
}

} // namespace

UserAccount AuthService::localAccount()
{
    UserAccount account;
    account.id = QStringLiteral("local");
    account.email = QString::fromLatin1(kLocalEmail);
    account.agentName = QStringLiteral("Agent");
    // The local account is the person at this computer: the profile card shows them, not a
    // placeholder.
    account.displayName = ownerName();
    return account;
}

QString AuthService::userDisplayName() const
{
    return m_user && m_user->displayName ? *m_user->displayName : QString();
}

QString AuthService::subscriptionPlan() const
{
    return m_user && m_user->subscription ? m_user->subscription->plan : QString();
}

QString AuthService::subscriptionStatus() const
{
    return m_user && m_user->subscription ? m_user->subscription->status : QString();
}

// Races the validation against the limit: whichever ends first cancels the other. A
// validation that runs out of time ends with a cancellation, which keeps the user signed in.
QCoro::Task<> AuthService::runLaunchValidation(std::chrono::milliseconds limit)
{
    auto cancel = std::make_shared<Cancellation>();
    QTimer limitTimer;
    limitTimer.setSingleShot(true);
    connect(&limitTimer, &QTimer::timeout, cancel.get(), &Cancellation::cancel);
    limitTimer.start(limit);
    co_await validateSession(cancel);
    limitTimer.stop();
    setInitializing(false);
    emit initialized();
}

QCoro::Task<> AuthService::validateSession(std::shared_ptr<Cancellation> cancel)
{
    auto call = m_api.getAccount(cancel);
    const auto account = co_await std::move(call);
    if (account) {
        setUser(*account);
        setLoggedIn(true);
        co_return;
    }
    if (account.error().kind == Error::Kind::NotAuthenticated) {
        m_api.clearTokens();
        setLoggedIn(false);
        setUser(std::nullopt);
        co_return;
    }
    // Offline, slow, or the service failed: stay signed in on the stored tokens.
    setLoggedIn(true);
}

QCoro::Task<> AuthService::launchValidationFinished()
{
    if (m_isInitializing) {
        auto initialized = nextSignal(this, &AuthService::initialized);
        co_await std::move(initialized);
    }
}

QCoro::Task<> AuthService::login(QString email, QString password)
{
    setLoading(true);
    setErrorMessage(std::nullopt);
    auto call = m_api.login(email, password);
    const auto account = co_await std::move(call);
    if (account) {
        setUser(*account);
        setLoggedIn(true);
    } else {
        setErrorMessage(account.error().description());
    }
    setLoading(false);
}

QCoro::Task<> AuthService::signup(QString email, QString password, QString displayName,
                                  QString agentName)
{
    setLoading(true);
    setErrorMessage(std::nullopt);
    // The arguments are made before the await: GCC 12 destroys temporaries of a co_await
    // operand twice.
    std::optional<QString> name;
    if (!displayName.isEmpty())
        name = displayName;
    const QString agent = agentName.isEmpty() ? QStringLiteral("Agent") : agentName;
    auto call = m_api.signup(email, password, name, agent);
    const auto account = co_await std::move(call);
    if (account) {
        setUser(*account);
        setLoggedIn(true);
    } else {
        setErrorMessage(account.error().description());
    }
    setLoading(false);
}

void AuthService::startLogin(const QString &email, const QString &password)
{
    login(email, password);
}

void AuthService::startSignup(const QString &email, const QString &password,
                              const QString &displayName, const QString &agentName)
{
    signup(email, password, displayName, agentName);
}

void AuthService::logout()
{
    // The service revokes the tokens; the request carries them before they are cleared here,
    // and signing out does not wait for (or depend on) its answer.
    m_api.logout();
    m_api.clearTokens();
    setUser(std::nullopt);
    setLoggedIn(false);
}

void AuthService::setLoggedIn(bool on)
{
    if (m_isLoggedIn == on)
        return;
    m_isLoggedIn = on;
    emit isLoggedInChanged();
}

void AuthService::setInitializing(bool on)
{
    if (m_isInitializing == on)
        return;
    m_isInitializing = on;
    emit isInitializingChanged();
}

void AuthService::setLoading(bool on)
{
    if (m_isLoading == on)
        return;
    m_isLoading = on;
    emit isLoadingChanged();
}

void AuthService::setErrorMessage(std::optional<QString> message)
{
    if (m_errorMessage == message)
        return;
    m_errorMessage = std::move(message);
    emit errorMessageChanged();
}

void AuthService::setUser(std::optional<UserAccount> user)
{
    if (m_user == user)
        return;
    m_user = std::move(user);
    emit userChanged();
}

} // namespace velmora
