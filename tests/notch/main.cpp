/*
 * Runs the four notch test classes in one process. It goes offscreen when there is no display,
 * links the Theme and Notch QML plugins statically, keeps standard paths in test mode, and returns
 * the runner's combined status.
 */
#include "test_classes.h"
#include "test_runner.h"

#include <QGuiApplication>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Velmora_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Velmora_NotchPlugin)
#include <QStandardPaths>

int main(int argc, char **argv)
{
    TestRunner::offscreenWithoutDisplay();
    QGuiApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    TestRunner tests(argc, argv);
    tests.run<NotchGeometryTest>();
    tests.run<NotchPanelControllerTest>();
    tests.run<VoiceCommandTest>();
    tests.run<NotchViewTest>();
    return tests.status();
}
