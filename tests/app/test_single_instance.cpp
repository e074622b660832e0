#include "app/single_instance.h"
#include "test_classes.h"

#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace velmora;
using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(velmora::SingleInstance::Request)

namespace {

// Points XDG_RUNTIME_DIR at a fresh private folder for a scope.
struct RuntimeFolder
{
    RuntimeFolder() : old(qgetenv("XDG_RUNTIME_DIR"))
    {
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir.path()));
    }
    ~RuntimeFolder() { qputenv("XDG_RUNTIME_DIR", old); }
    QTemporaryDir dir;
    QByteArray old;
};

} // namespace

void SingleInstanceTest::socketInTheRuntimeFolder_data()
{
    QTest::addColumn<QString>("occupant"); // what is already there when the app starts

    QTest::newRow("nothing") << QString();
    // Another account listening on the name the socket once had in the shared /tmp.
    QTest::newRow("listener on the old shared name") << u"shared name"_s;
    // A crashed Velmora's socket file, nobody listening.
    QTest::newRow("stale socket file") << u"stale"_s;
}

// The first launch listens in the user's runtime folder; a later launch reaches it there (and
// only there) and leaves, the first raising its window.
void SingleInstanceTest::socketInTheRuntimeFolder()
{
    QFETCH(QString, occupant);
    RuntimeFolder runtime;
    QVERIFY(runtime.dir.isValid());
    QLocalServer squatter;
    SingleInstance first;
    if (occupant == u"shared name") {
        QString display = qEnvironmentVariable("DISPLAY", u"-"_s);
        display.replace(u':', u'_');
        const QString shared = u"velmora-"_s + QString::number(getuid()) + u'-' + display;
        QLocalServer::removeServer(shared);
        QVERIFY(squatter.listen(shared));
    } else if (occupant == u"stale") {
        QFile stale(first.socketPath());
        QVERIFY(stale.open(QIODevice::WriteOnly));
    }

    QCOMPARE(QFileInfo(first.socketPath()).path(), runtime.dir.path());
    QVERIFY(!first.notifyRunningInstance());
    QVERIFY(first.listen());
    QSignalSpy raised(&first, &SingleInstance::raiseRequested);

    SingleInstance second;
    QVERIFY(second.notifyRunningInstance());
    QTRY_COMPARE(raised.count(), 1);
    QVERIFY(!squatter.hasPendingConnections());
}

void SingleInstanceTest::requestReachesTheRunningInstance_data()
{
    QTest::addColumn<SingleInstance::Request>("request");
    QTest::addColumn<bool>("raise");
    QTest::newRow("raise") << SingleInstance::Request::Raise << true;
    QTest::newRow("new conversation") << SingleInstance::Request::NewConversation << false;
}

// A later launch's request arrives as that request and no other.
void SingleInstanceTest::requestReachesTheRunningInstance()
{
    QFETCH(SingleInstance::Request, request);
    QFETCH(bool, raise);
    RuntimeFolder runtime;
    QVERIFY(runtime.dir.isValid());
    SingleInstance running;
    QVERIFY(running.listen());
    QSignalSpy raised(&running, &SingleInstance::raiseRequested);
    QSignalSpy started(&running, &SingleInstance::newConversationRequested);

    SingleInstance second;
    QVERIFY(second.notifyRunningInstance(request));
    QTRY_COMPARE(raised.count() + started.count(), 1);
    QTest::qWait(50); // nothing else follows
    QCOMPARE(raised.count(), raise ? 1 : 0);
    QCOMPARE(started.count(), raise ? 0 : 1);
}
