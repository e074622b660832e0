#include "test_classes.h"

#include <QGuiApplication>
#include <QStandardPaths>
#include <QTest>

#ifdef VELMORA_APP_QML_DIR
#include <QtQml/qqmlextensionplugin.h>
Q_IMPORT_QML_PLUGIN(Velmora_ThemePlugin)
#endif

// Runs every test class; "test_app ClassName [QtTest options]" runs one of them.
int main(int argc, char **argv)
{
    // Without a display the views are drawn off screen.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QString only;
    if (argc > 1 && argv[1][0] != '-' && QByteArray(argv[1]).endsWith("Test")) {
        only = QString::fromLocal8Bit(argv[1]);
        argv[1] = argv[0];
        ++argv;
        --argc;
    }
    int status = 0;
    const auto run = [&](QObject &&test) {
        if (only.isEmpty() || only == QLatin1StringView(test.metaObject()->className()))
            status |= QTest::qExec(&test, argc, argv);
    };
    run(MainWindowTest());
    run(MenuBarTest());
    run(SettingsScreenTest());
    run(SignInAndAccountTest());
    run(UpdateCheckerTest());
    run(CommandLineTest());
#ifdef VELMORA_APP_QML_DIR
    run(ViewsTest());
#endif
    return status;
}
