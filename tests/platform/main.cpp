#include "desktop/test_desktop_adapters.h"
#include "test_classes.h"
#include "test_runner.h"

#include <QApplication>
#include <QStandardPaths>

// Without a display the tests that need one skip; the rest run on the offscreen platform.
int main(int argc, char *argv[])
{
    TestRunner::offscreenWithoutDisplay();
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    TestRunner tests(argc, argv);
    tests.run<SceneRendererTest>();
    tests.run<PortalTest>();
    tests.run<TestDesktopAdapters>();
    tests.run<SettingsOpenerTest>();
    tests.run<PermissionProbesTest>();
    tests.run<WaylandOutputTest>();
    return tests.status();
}
