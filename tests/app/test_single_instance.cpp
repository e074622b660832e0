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
#include <memory>
#include <utility>
#include <vector>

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

// Sets WAYLAND_DISPLAY and DISPLAY ("-": unset) for a scope.
struct Displays
{
    Displays() : wayland(qgetenv("WAYLAND_DISPLAY")), x11(qgetenv("DISPLAY")) {}
    ~Displays()
    {
        restore("WAYLAND_DISPLAY", wayland);
        restore("DISPLAY", x11);
    }
    static void set(const QString &waylandDisplay, const QString &x11Display)
    {
        restore("WAYLAND_DISPLAY", waylandDisplay == u"-" ? QByteArray() : waylandDisplay.toUtf8());
        restore("DISPLAY", x11Display == u"-" ? QByteArray() : x11Display.toUtf8());
    }
    static void restore(const char *name, const QByteArray &value)
    {
        if (value.isEmpty())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    QByteArray wayland;
    QByteArray x11;
};

// The line sendHoldCommand writes, and its status.
std::pair<int, QString> sendCapturingErrors(const CommandLine &line, SingleInstance &instance)
{
    char *text = nullptr;
    std::size_t size = 0;
    std::FILE *errors = open_memstream(&text, &size);
    if (!errors)
        return {-1, QString()};
    const int status = sendHoldCommand(line, instance, errors);
    std::fclose(errors);
    const QString written = QString::fromLocal8Bit(text, qsizetype(size));
    std::free(text);
    return {status, written};
}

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
    SingleInstance launch;
    const auto [status, written] = sendCapturingErrors(line, launch);
    QCOMPARE(status, 1);
    QCOMPARE(written.count(u'\n'), 1);
    QVERIFY2(written.startsWith(u"velmora: Velmora is not running"_s), qPrintable(written));
}

void SingleInstanceTest::holdCommandFromAnotherEnvironment_data()
{
    // "-": not set. Each running instance is started with its displays; the command runs with
    // the last pair, as a desktop's shortcut may.
    QTest::addColumn<QStringList>("running"); // WAYLAND_DISPLAY, DISPLAY per instance
    QTest::addColumn<QString>("waylandDisplay");
    QTest::addColumn<QString>("x11Display");
    QTest::addColumn<int>("reached"); // which instance got the command; -1: none

    const QStringList xwayland{u"wayland-1"_s, u":0"_s};
    QTest::newRow("same displays") << xwayland << u"wayland-1"_s << u":0"_s << 0;
    QTest::newRow("another X display") << xwayland << u"wayland-1"_s << u":5"_s << 0;
    QTest::newRow("Wayland display only") << xwayland << u"wayland-1"_s << u"-"_s << 0;
    QTest::newRow("no display (the only instance)") << xwayland << u"-"_s << u"-"_s << 0;
    QTest::newRow("another X display only (the only instance)")
        << xwayland << u"-"_s << u":7"_s << 0;
    QTest::newRow("app started without the Wayland display")
        << QStringList{u"-"_s, u":0"_s} << u"wayland-1"_s << u":0"_s << 0;
    QTest::newRow("two sessions, the command names the second")
        << QStringList{u"wayland-1"_s, u":0"_s, u"-"_s, u":3"_s} << u"-"_s << u":3"_s << 1;
    QTest::newRow("two sessions, the command names neither")
        << QStringList{u"wayland-1"_s, u":0"_s, u"-"_s, u":3"_s} << u"-"_s << u"-"_s << -1;
}

// A hold command run with other displays than the app's still reaches the user's running
// instance; with several running and none named, it fails with one line and reaches none.
void SingleInstanceTest::holdCommandFromAnotherEnvironment()
{
    using Hold = HotkeyMonitor::Hold;
    using Command = HotkeyMonitor::HoldCommand;
    QFETCH(QStringList, running);
    QFETCH(QString, waylandDisplay);
    QFETCH(QString, x11Display);
    QFETCH(int, reached);
    RuntimeFolder runtime;
    QVERIFY(runtime.dir.isValid());
    Displays displays;
    // A crashed instance's socket lies there too: it answers nobody and is passed over.
    QFile stale(runtime.dir.filePath(u"velmora-x11-_9.socket"_s));
    QVERIFY(stale.open(QIODevice::WriteOnly));

    std::vector<std::unique_ptr<SingleInstance>> instances;
    std::vector<std::unique_ptr<QSignalSpy>> holds;
    for (qsizetype i = 0; i + 1 < running.size(); i += 2) {
        Displays::set(running[i], running[i + 1]);
        instances.push_back(std::make_unique<SingleInstance>());
        QVERIFY(instances.back()->listen());
        holds.push_back(std::make_unique<QSignalSpy>(instances.back().get(),
                                                     &SingleInstance::holdCommandRequested));
    }

    Displays::set(waylandDisplay, x11Display);
    CommandLine line;
    line.action = CommandLine::Action::HoldCommand;
    line.hold = Hold::Dictation;
    line.holdCommand = Command::Start;
    SingleInstance launch;
    const auto [status, written] = sendCapturingErrors(line, launch);
    QCOMPARE(status, reached < 0 ? 1 : 0);
    if (reached < 0) {
        QCOMPARE(written.count(u'\n'), 1);
        QVERIFY2(written.contains(u"several Velmora instances"_s), qPrintable(written));
    } else {
        QTRY_COMPARE(holds[std::size_t(reached)]->count(), 1);
        QCOMPARE(holds[std::size_t(reached)]->at(0).at(1).value<Command>(), Command::Start);
    }
    QTest::qWait(50);
    for (std::size_t i = 0; i < holds.size(); ++i)
        QCOMPARE(holds[i]->count(), int(i) == reached ? 1 : 0);
}

void SingleInstanceTest::oneInstancePerSession_data()
{
    QTest::addColumn<QString>("waylandDisplay");
    QTest::addColumn<QString>("x11Display");
    QTest::addColumn<bool>("handedOver");

    // The running one has WAYLAND_DISPLAY=wayland-1 and DISPLAY=:0.
    QTest::newRow("same session") << u"wayland-1"_s << u":0"_s << true;
    QTest::newRow("same Wayland session, another X display") << u"wayland-1"_s << u":4"_s << true;
    QTest::newRow("same X display, no Wayland display") << u"-"_s << u":0"_s << true;
    QTest::newRow("another Wayland session") << u"wayland-2"_s << u":1"_s << false;
    QTest::newRow("another X session") << u"-"_s << u":1"_s << false;
}

// A later launch hands over to the running instance of its own session only: a launch in
// another session starts its own (the only-instance rule is for hold commands alone).
void SingleInstanceTest::oneInstancePerSession()
{
    QFETCH(QString, waylandDisplay);
    QFETCH(QString, x11Display);
    QFETCH(bool, handedOver);
    RuntimeFolder runtime;
    QVERIFY(runtime.dir.isValid());
    Displays displays;
    Displays::set(u"wayland-1"_s, u":0"_s);
    SingleInstance running;
    QVERIFY(running.listen());
    QSignalSpy raised(&running, &SingleInstance::raiseRequested);

    Displays::set(waylandDisplay, x11Display);
    SingleInstance launch;
    QCOMPARE(launch.notifyRunningInstance(), handedOver);
    if (handedOver)
        QTRY_COMPARE(raised.count(), 1);
    else
        QVERIFY(launch.listen());
    QTest::qWait(50);
    QCOMPARE(raised.count(), handedOver ? 1 : 0);
}
