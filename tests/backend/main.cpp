#include <QCoreApplication>
#include <QStandardPaths>
#include <QTest>

#include "test_classes.h"

// Runs every test class; "test_backend ClassName [QtTest options]" runs one of them.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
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
    run(RecordsTest());
    run(ApiClientTest());
    run(ChatStreamTest());
    run(AuthServiceTest());
    run(StorageTest());
    run(DevserverIntegrationTest());
    return status;
}
