#include "test_classes.h"
#include "test_runner.h"

#include <QGuiApplication>
#include <QStandardPaths>

int main(int argc, char **argv)
{
    TestRunner::offscreenWithoutDisplay();
    QGuiApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    TestRunner tests(argc, argv);
    tests.run<TestIntegrationConnector>();
    tests.run<TestIntegrationCatalogue>();
    tests.run<TestIntegrationsController>();
    tests.run<TestIntegrationsView>();
    return tests.status();
}
