#include "test_appearance.h"
#include "test_drawing.h"
#include "test_symbols.h"

#include <QGuiApplication>
#include <QStandardPaths>
#include <QTest>

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);

    int failures = 0;
    {
        TestAppearance test;
        failures += QTest::qExec(&test, argc, argv);
    }
    {
        TestDrawing test;
        failures += QTest::qExec(&test, argc, argv);
    }
    {
        TestSymbols test;
        failures += QTest::qExec(&test, argc, argv);
    }
    return failures == 0 ? 0 : 1;
}
