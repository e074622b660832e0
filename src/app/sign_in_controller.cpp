/*
 * Backs the sign-in screen: the fields live here, while loading and error state are read from the
 * auth service. `canSubmit` is cached so that `canSubmitChanged` fires only when its value really
 * flips. A successful sign-in empties the form through `reset`.
 */
#include "sign_in_controller.h"

#include "backend/auth_service.h"

using namespace Qt::StringLiterals;

namespace velmora {

SignInController::SignInController(AuthService &auth, QObject *parent)
    : QObject(parent), m_auth(auth)
{
    // `canSubmit` depends on both the fields and the service's loading flag, so this runs on
    // either signal and emits only when the cached value differs.
    const auto updateCanSubmit = [this] {
        const bool can = canSubmit();
        if (can != m_canSubmit) {
            m_canSubmit = can;
            emit canSubmitChanged();
        }
    };
    connect(this, &SignInController::fieldsChanged, this, updateCanSubmit);
    connect(&m_auth, &AuthService::isLoadingChanged, this, &SignInController::isLoadingChanged);
    connect(&m_auth, &AuthService::isLoadingChanged, this, updateCanSubmit);
    // Any new service error is shown again, even one hidden by a mode switch.
    connect(&m_auth, &AuthService::errorMessageChanged, this, [this] {
        // A new attempt or a new failure is shown again.
        m_errorHidden = false;
        emit errorMessageChanged();
    });
    connect(&m_auth, &AuthService::isLoggedInChanged, this, [this] {
        if (m_auth.isLoggedIn())
            reset();
    });
    // Seeds the cache, since no signal has run yet; with empty fields this is false.
    m_canSubmit = canSubmit();
}

void SignInController::setField(QString &field, const QString &text)
{
    // Equal text emits nothing, so a binding writing back the same value causes no extra updates.
    if (field == text)
        return;
    field = text;
    emit fieldsChanged();
}

void SignInController::setEmail(const QString &text)
{
    setField(m_email, text);
}
void SignInController::setPassword(const QString &text)
{
    setField(m_password, text);
}
void SignInController::setDisplayName(const QString &text)
{
    setField(m_displayName, text);
}
void SignInController::setAgentName(const QString &text)
{
    setField(m_agentName, text);
}

QString SignInController::subtitle() const
{
    return m_isSignup ? u"Create your account"_s : u"Welcome back"_s;
}

QString SignInController::buttonText() const
{
    return m_isSignup ? u"Create Account"_s : u"Sign In"_s;
}

QString SignInController::switchPrompt() const
{
    return m_isSignup ? u"Already have an account?"_s : u"Don't have an account?"_s;
}

QString SignInController::switchAction() const
{
    return m_isSignup ? u"Sign In"_s : u"Sign Up"_s;
}

bool SignInController::isLoading() const
{
    return m_auth.isLoading();
}

bool SignInController::canSubmit() const
{
    return !m_email.isEmpty() && !m_password.isEmpty() && !m_auth.isLoading();
}

qreal SignInController::buttonOpacity() const
{
    // Unlike `canSubmit`, loading does not dim the button.
    return !m_email.isEmpty() && !m_password.isEmpty() ? 1.0 : 0.6;
}

QString SignInController::errorMessage() const
{
    return m_errorHidden ? QString() : m_auth.errorMessageText();
}

void SignInController::setErrorHidden(bool hidden)
{
    // Compares the visible text before and after, so hiding when the service has no error emits
    // nothing.
    const QString before = errorMessage();
    m_errorHidden = hidden;
    if (errorMessage() != before)
        emit errorMessageChanged();
}

void SignInController::submit()
{
    submitAndWait();
}

QCoro::Task<> SignInController::submitAndWait()
{
    // An empty e-mail or password, or a request in flight, returns without calling the service.
    if (!canSubmit())
        co_return;
    if (m_isSignup) {
        // Display name and agent name are sent only when signing up.
        auto call = m_auth.signup(m_email, m_password, m_displayName, m_agentName);
        co_await std::move(call);
    } else {
        auto call = m_auth.login(m_email, m_password);
        co_await std::move(call);
    }
}

void SignInController::switchMode()
{
    m_isSignup = !m_isSignup;
    emit isSignupChanged();
    setErrorHidden(true);
}

void SignInController::reset()
{
    m_email.clear();
    m_password.clear();
    m_displayName.clear();
    // Restores the same default agent name the field starts with; `fieldsChanged` is emitted once
    // for all four fields, even if they were already empty.
    m_agentName = u"Agent"_s;
    emit fieldsChanged();
    if (m_isSignup) {
        m_isSignup = false;
        emit isSignupChanged();
    }
    setErrorHidden(true);
}

} // namespace velmora
