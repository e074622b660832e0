/*
 * Runs each app test class in turn through one TestRunner and exits with the runner's status; the
 * QML views test runs only in builds that define VELMORA_APP_QML_DIR.
 */
#include "test_classes.h"
#include "test_runner.h"

#include <QGuiApplication>
#include <QStandardPaths>

#ifdef VELMORA_APP_QML_DIR
#include <QtQml/qqmlextensionplugin.h>
Q_IMPORT_QML_PLUGIN(Velmora_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Velmora_ConversationPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_OnboardingPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_AppPlugin)
#endif

int main(int argc, char **argv)
{
    TestRunner::offscreenWithoutDisplay();
    QGuiApplication app(argc, argv);
    // Qt's test mode sends writable standard locations to test folders, so the user's own settings
    // stay untouched.
    QStandardPaths::setTestModeEnabled(true);
    TestRunner tests(argc, argv);
    tests.run<MainWindowTest>();
    tests.run<MenuBarTest>();
    tests.run<SettingsScreenTest>();
    tests.run<SignInAndAccountTest>();
    tests.run<UpdateCheckerTest>();
    tests.run<CommandLineTest>();
    tests.run<VoiceScreenTest>();
    tests.run<InstallLayoutTest>();
    tests.run<SingleInstanceTest>();
#ifdef VELMORA_APP_QML_DIR
    tests.run<ViewsTest>();
#endif
    return tests.status();
}
