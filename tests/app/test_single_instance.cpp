#include "app/command_line.h"
#include "app/hold_command.h"
#include "app/single_instance.h"
#include "test_classes.h"

#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QMetaEnum>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstdlib>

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

void SingleInstanceTest::holdCommandReachesTheRunningInstance_data()
{
    using Hold = HotkeyMonitor::Hold;
    using Command = HotkeyMonitor::HoldCommand;
    QTest::addColumn<Hold>("hold");
    QTest::addColumn<Command>("command");
    for (Hold hold : {Hold::Dictation, Hold::VoiceCommand}) {
        for (Command command : {Command::Start, Command::Stop, Command::Toggle}) {
            const QByteArray name = QByteArray(QMetaEnum::fromType<Hold>().valueToKey(int(hold))) +
                                    ' ' + QMetaEnum::fromType<Command>().valueToKey(int(command));
            QTest::newRow(name.constData()) << hold << command;
        }
    }
}

// `velmora --dictation start` and the like: the command line's request arrives as that hold and
// command, and nothing else is asked of the running instance.
void SingleInstanceTest::holdCommandReachesTheRunningInstance()
{
    using Hold = HotkeyMonitor::Hold;
    using Command = HotkeyMonitor::HoldCommand;
    QFETCH(Hold, hold);
    QFETCH(Command, command);
    RuntimeFolder runtime;
    QVERIFY(runtime.dir.isValid());
    SingleInstance running;
    QVERIFY(running.listen());
    QSignalSpy holds(&running, &SingleInstance::holdCommandRequested);
    QSignalSpy raised(&running, &SingleInstance::raiseRequested);

    CommandLine line;
    line.action = CommandLine::Action::HoldCommand;
    line.hold = hold;
    line.holdCommand = command;
    SingleInstance launch;
    QCOMPARE(sendHoldCommand(line, launch, stderr), 0);
    QTRY_COMPARE(holds.count(), 1);
    QCOMPARE(holds.at(0).at(0).value<Hold>(), hold);
    QCOMPARE(holds.at(0).at(1).value<Command>(), command);
    QTest::qWait(50);
    QCOMPARE(holds.count(), 1);
    QCOMPARE(raised.count(), 0);
}

// No Velmora running: one line on standard error, exit status 1.
void SingleInstanceTest::holdCommandWithoutRunningInstance()
{
    RuntimeFolder runtime;
    QVERIFY(runtime.dir.isValid());
    CommandLine line;
    line.action = CommandLine::Action::HoldCommand;
    char *text = nullptr;
    std::size_t size = 0;
    std::FILE *errors = open_memstream(&text, &size);
    QVERIFY(errors);
    SingleInstance launch;
    const int status = sendHoldCommand(line, launch, errors);
    std::fclose(errors);
    const QString written = QString::fromLocal8Bit(text, qsizetype(size));
    std::free(text);
    QCOMPARE(status, 1);
    QCOMPARE(written.count(u'\n'), 1);
    QVERIFY2(written.startsWith(u"velmora: Velmora is not running"_s), qPrintable(written));
}
