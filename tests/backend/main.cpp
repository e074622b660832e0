/*
 * Runs every backend test class in turn under one QCoreApplication, with QStandardPaths in test
 * mode so no real user folders are touched, and returns the runner's combined status as the exit
 * code.
 */
#include "test_classes.h"
#include "test_runner.h"

#include <QCoreApplication>
#include <QStandardPaths>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    TestRunner tests(argc, argv);
    tests.run<RecordsTest>();
    tests.run<CancellationTest>();
    tests.run<ApiClientTest>();
    tests.run<ChatStreamTest>();
    tests.run<AuthServiceTest>();
    tests.run<StorageTest>();
    tests.run<DevserverIntegrationTest>();
    tests.run<LocalServiceTest>();
    return tests.status();
}
