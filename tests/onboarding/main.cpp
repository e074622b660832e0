#include "test_classes.h"
#include "test_runner.h"

#include <QGuiApplication>
#include <QStandardPaths>

#ifdef VELMORA_ONBOARDING_VIEWS
#include "test_views.h"

#include <QtQml/qqmlextensionplugin.h>
Q_IMPORT_QML_PLUGIN(Velmora_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Velmora_OnboardingPlugin)
#endif

// Without a display the views are drawn off screen and the X screen probe test skips.
int main(int argc, char **argv)
{
    TestRunner::offscreenWithoutDisplay();
    QGuiApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    TestRunner tests(argc, argv);
    tests.run<FlowStateRecordsTest>();
    tests.run<FlowStateStreamTest>();
    tests.run<FlowStateServiceTest>();
    tests.run<PermissionsTest>();
#ifdef VELMORA_ONBOARDING_VIEWS
    tests.run<OnboardingViewsTest>();
#endif
    return tests.status();
}
