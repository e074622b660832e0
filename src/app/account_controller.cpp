#include "account_controller.h"

#include "account_text.h"
#include "backend/auth_service.h"

using namespace Qt::StringLiterals;

namespace velmora {

AccountController::AccountController(AuthService &auth, QObject *parent)
    : QObject(parent), m_auth(auth)
{
    connect(&m_auth, &AuthService::userChanged, this, &AccountController::userChanged);
}

bool AccountController::hasUser() const
{
    return m_auth.user().has_value();
}

QString AccountController::initials() const
{
    return m_auth.user() ? velmora::initials(*m_auth.user()) : QString();
}

QString AccountController::displayName() const
{
    return m_auth.user() ? m_auth.user()->displayName.value_or(u"User"_s) : u"User"_s;
}

QString AccountController::email() const
{
    return m_auth.user() ? m_auth.user()->email : QString();
}

QString AccountController::agentLine() const
{
    return u"Agent: "_s + (m_auth.user() ? m_auth.user()->agentName : QString());
}

QString AccountController::planName() const
{
    const auto &user = m_auth.user();
    return user && user->subscription ? capitalizedFirst(user->subscription->plan) : u"Free"_s;
}

QString AccountController::planStatus() const
{
    const auto &user = m_auth.user();
    return user && user->subscription ? capitalizedFirst(user->subscription->status) : u"Active"_s;
}

void AccountController::signOut()
{
    m_auth.logout();
}

} // namespace velmora
