#pragma once

#include "account_controller.h"
#include "autostart_entry.h"
#include "main_window_controller.h"
#include "menu_bar_controller.h"
#include "settings_controller.h"
#include "sign_in_controller.h"
#include "update_checker.h"

#include <QVariantMap>

namespace velmora {

struct ConversationAssembly;
struct CoreServices;

// The application shell: main-window gating, the tray panel's controller, the settings,
// account and sign-in screens, launch at login and the update check.
struct ShellAssembly
{
    ShellAssembly(CoreServices &core, ConversationAssembly &conversation);

    // The main window's properties this subsystem fills.
    void publish(QVariantMap &views);

    MainWindowController mainWindow;
    MenuBarController menuBar;
    AutostartEntry autostart;
    UpdateChecker updates;
    SettingsController settingsScreen;
    AccountController account;
    SignInController signIn;
};

} // namespace velmora
