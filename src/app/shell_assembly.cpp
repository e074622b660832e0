/*
 * Builds the application shell's controllers from the core services and the conversation
 * subsystem's app state, wires two of their links and hands four of them to the main window's
 * property map. Members are built in their declared order, so `autostart` and `updates` already
 * exist when `settingsScreen` receives them.
 */
#include "shell_assembly.h"

#include "backend/auth_service.h"
#include "conversation_assembly.h"
#include "core_services.h"

#include <QCoreApplication>

using namespace Qt::StringLiterals;

namespace velmora {

ShellAssembly::ShellAssembly(CoreServices &core, ConversationAssembly &conversation)
    : mainWindow(*core.auth, conversation.appState, *core.settings),
      menuBar(conversation.appState, *core.auth, *core.settings),
      autostart(QCoreApplication::applicationFilePath()),
      updates(core.network, *core.settings, QCoreApplication::applicationVersion()),
      settingsScreen(conversation.appState, core.api, *core.settings, autostart, core.permissions,
                     &updates, SettingsController::Options{std::nullopt, core.modelKey, {}}),
      account(*core.auth), signIn(*core.auth)
{
    QObject::connect(&settingsScreen, &SettingsController::startFlowStateRequested, &mainWindow,
                     &MainWindowController::startFlowState);
    // Signing in builds the main interface afresh: the Chat tab, the start-up screens decided
    // again from the settings.
    AuthService *auth = core.auth.get();
    // Only a sign-in reloads the main window; a sign-out changes nothing here. Passing
    // `mainWindow` as context drops the connection when it is destroyed.
    QObject::connect(auth, &AuthService::isLoggedInChanged, &mainWindow, [this, auth] {
        if (auth->isLoggedIn())
            mainWindow.reload();
    });
}

void ShellAssembly::publish(QVariantMap &views)
{
    // The keys are the property names the main window reads.
    views.insert(u"mainWindow"_s, QVariant::fromValue<QObject *>(&mainWindow));
    views.insert(u"signIn"_s, QVariant::fromValue<QObject *>(&signIn));
    views.insert(u"settings"_s, QVariant::fromValue<QObject *>(&settingsScreen));
    views.insert(u"account"_s, QVariant::fromValue<QObject *>(&account));
}

} // namespace velmora
