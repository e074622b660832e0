/*
 * Backs the tray panel's QML properties by forwarding each read to the authentication service or
 * the application state and re-emitting their change signals as its own. The three plan properties
 * all derive from the signed-in user's subscription, so they share one change signal fed by the
 * user change. The actions either emit signals for the owner to act on or change the application
 * state directly. Choosing a tone also writes the chosen preset into the settings as compact JSON.
 */
#include "menu_bar_controller.h"

#include "account_text.h"
#include "backend/auth_service.h"
#include "backend/settings.h"
#include "conversation/app_state.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// Serializes a tone preset for storage: an absent preset becomes the literal null, otherwise the
// preset's variant map is turned into a JSON object and written without whitespace.
QByteArray toneJson(const std::optional<TonePreset> &tone)
{
    if (!tone)
        return "null"_ba;
    return QJsonDocument(QJsonObject::fromVariantMap(tone->toVariant()))
        .toJson(QJsonDocument::Compact);
}

} // namespace

// The tone chip model is built over the application state's tone list, so that list must outlive
// this controller.
MenuBarController::MenuBarController(AppState &appState, AuthService &auth, Settings &settings,
                                     QObject *parent)
    : QObject(parent), m_appState(appState), m_auth(auth), m_settings(settings),
      m_toneChips(*appState.tones())
{
    connect(&m_auth, &AuthService::isLoggedInChanged, this, &MenuBarController::isLoggedInChanged);
    // The user change stands for all three plan properties, since each is read from the user's
    // subscription.
    connect(&m_auth, &AuthService::userChanged, this, &MenuBarController::planChanged);
    connect(&m_appState, &AppState::agentNameChanged, this, &MenuBarController::agentNameChanged);
    connect(&m_appState, &AppState::isConnectedChanged, this,
            &MenuBarController::isConnectedChanged);
}

bool MenuBarController::isLoggedIn() const
{
    return m_auth.isLoggedIn();
}

QString MenuBarController::agentName() const
{
    return m_appState.agentName();
}

bool MenuBarController::isConnected() const
{
    return m_appState.isConnected();
}

QString MenuBarController::connectionText() const
{
    return connectionLabel(isConnected());
}

bool MenuBarController::hasPlanBadge() const
{
    // Both the user and its subscription must be present; planBadgeText and planBadgeIsPro rely on
    // this check before dereferencing them.
    return m_auth.user() && m_auth.user()->subscription;
}

QString MenuBarController::planBadgeText() const
{
    return hasPlanBadge() ? m_auth.user()->subscription->plan.toUpper() : QString();
}

bool MenuBarController::planBadgeIsPro() const
{
    // The comparison is exact and case-sensitive: a plan of "Pro" still gets the upper-cased text
    // but not the accent badge.
    return hasPlanBadge() && m_auth.user()->subscription->plan == u"pro";
}

void MenuBarController::openMainWindow()
{
    emit showMainWindow();
}

void MenuBarController::newConversation()
{
    // Clearing the session id is what makes the next message start a new session; emptying the
    // list only clears what is shown.
    m_appState.setCurrentSessionId(std::nullopt);
    m_appState.messages()->setMessages({});
    emit showMainWindow();
}

void MenuBarController::selectTone(const QString &toneId)
{
    m_appState.tones()->selectToneById(toneId);
    // The JSON is built from the list's selection after the call, not from toneId, so what is
    // stored follows whatever selectToneById settled on.
    m_settings.setSelectedToneJson(toneJson(m_appState.tones()->selectedTone()));
}

void MenuBarController::quit()
{
    emit quitRequested();
}

} // namespace velmora
