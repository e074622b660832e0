/*
 * Runs the memory node, controller and view test classes in one application, offscreen when there
 * is no display, with test-mode paths and an English (US) default locale.
 */
#include "test_classes.h"
#include "test_runner.h"

#include <QGuiApplication>
#include <QLocale>
#include <QStandardPaths>
#include <QtQml/qqmlextensionplugin.h>

// Links the memory and theme QML modules into the binary so the view tests can import them.
Q_IMPORT_QML_PLUGIN(Velmora_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Velmora_MemoryPlugin)

int main(int argc, char **argv)
{
    TestRunner::offscreenWithoutDisplay();
    QGuiApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    // Names are capitalised in the user's locale; the expectations are English ones.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    TestRunner tests(argc, argv);
    tests.run<MemoryNodeTest>();
    tests.run<MemoryControllerTest>();
    tests.run<MemoryViewTest>();
    return tests.status();
}
