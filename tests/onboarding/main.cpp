#include "test_classes.h"

#include <QGuiApplication>
#include <QStandardPaths>
#include <QTest>

#ifdef VELMORA_ONBOARDING_VIEWS
#include "test_views.h"

#include <QtQml/qqmlextensionplugin.h>
Q_IMPORT_QML_PLUGIN(Velmora_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Velmora_OnboardingPlugin)
#endif

// Runs every test class; "test_onboarding ClassName [QtTest options]" runs one of them.
int main(int argc, char **argv)
{
    // Without a display the views are drawn off screen; the X screen probe test skips.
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
    run(FlowStateRecordsTest());
    run(FlowStateStreamTest());
    run(FlowStateServiceTest());
    run(PermissionsTest());
#ifdef VELMORA_ONBOARDING_VIEWS
    run(OnboardingViewsTest());
#endif
    return status;
}
