/*
 * Runs the theme's test classes, all or the one named first on the command line, and exits with
 * their combined status.
 */
#include "test_appearance.h"
#include "test_drawing.h"
#include "test_runner.h"
#include "test_symbols.h"

#include <QGuiApplication>
#include <QStandardPaths>

int main(int argc, char *argv[])
{
    // Must come before the QGuiApplication, which picks its platform plugin when it is built.
    TestRunner::offscreenWithoutDisplay();
    QGuiApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    TestRunner tests(argc, argv);
    tests.run<TestAppearance>();
    tests.run<TestDrawing>();
    tests.run<TestSymbols>();
    return tests.status();
}
