#include "single_instance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

constexpr int answerTimeoutMs = 500;

QString socketWord(QString display)
{
    display.replace(u':', u'_');
    display.replace(u'/', u'_');
    return display;
}

} // namespace

SingleInstance::SingleInstance(QObject *parent) : QObject(parent)
{
    // The socket lives in the user's runtime folder, which only the user can enter (Qt checks
    // its owner and mode): no other account can take the name first and answer in the
    // running Velmora's place. Without such a folder there is no single-instance check.
    m_runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (m_runtime.isEmpty())
        return;
    const QString wayland = qEnvironmentVariable("WAYLAND_DISPLAY");
    const QString x11 = qEnvironmentVariable("DISPLAY");
    const QString base = m_runtime + u"/velmora-"_s;
    // One socket per instance ends in ".socket" (the hold command looks for those when its
    // environment names no running instance); an instance with both displays is also found by
    // its X display, under a name that does not.
    if (!wayland.isEmpty()) {
        m_names << base + u"wayland-"_s + socketWord(wayland) + u".socket"_s;
        m_listening = m_names;
    }
    if (!x11.isEmpty()) {
        const QString byX11 = base + u"x11-"_s + socketWord(x11);
        m_names << byX11 + u".socket"_s << byX11 + u".alias"_s;
        m_listening << (wayland.isEmpty() ? byX11 + u".socket"_s : byX11 + u".alias"_s);
    }
    if (m_names.isEmpty()) {
        m_names << base + u"nodisplay.socket"_s;
        m_listening = m_names;
    }
}

SingleInstance::~SingleInstance() = default;

namespace {

// Connects to the instance listening at `path`; nothing when none answers.
std::unique_ptr<QLocalSocket> connectTo(const QString &path)
{
    auto socket = std::make_unique<QLocalSocket>();
    socket->connectToServer(path);
    if (!socket->waitForConnected(answerTimeoutMs))
        return nullptr;
    return socket;
}

void writeLine(QLocalSocket &socket, const QByteArray &line)
{
    socket.write(line + '\n');
    socket.waitForBytesWritten(answerTimeoutMs);
    socket.disconnectFromServer();
}

// The hold commands on the socket: "dictation start", "voice-command toggle", ...
QByteArray holdWord(HotkeyMonitor::Hold hold)
{
    return hold == HotkeyMonitor::Hold::Dictation ? "dictation" : "voice-command";
}

QByteArray commandWord(HotkeyMonitor::HoldCommand command)
{
    switch (command) {
    case HotkeyMonitor::HoldCommand::Start:
        return "start";
    case HotkeyMonitor::HoldCommand::Stop:
        return "stop";
    case HotkeyMonitor::HoldCommand::Toggle:
        break;
    }
    return "toggle";
}

} // namespace

bool SingleInstance::send(const QByteArray &line)
{
    for (const QString &name : std::as_const(m_names)) {
        if (auto socket = connectTo(name)) {
            writeLine(*socket, line);
            return true;
        }
    }
    return false;
}

bool SingleInstance::notifyRunningInstance(Request request)
{
    return send(request == Request::NewConversation ? "new-conversation" : "raise");
}

SingleInstance::Delivery SingleInstance::notifyHoldCommand(HotkeyMonitor::Hold hold,
                                                           HotkeyMonitor::HoldCommand command)
{
    const QByteArray line = holdWord(hold) + ' ' + commandWord(command);
    if (send(line))
        return Delivery::Delivered;
    if (m_runtime.isEmpty())
        return Delivery::NotRunning;
    // Each instance has one name ending in ".socket"; one nobody answers on is a crashed one's.
    std::vector<std::unique_ptr<QLocalSocket>> answering;
    const QStringList sockets =
        QDir(m_runtime).entryList({u"velmora-*.socket"_s}, QDir::System | QDir::Files);
    for (const QString &socket : sockets) {
        if (auto connected = connectTo(m_runtime + u'/' + socket))
            answering.push_back(std::move(connected));
    }
    if (answering.empty())
        return Delivery::NotRunning;
    if (answering.size() > 1) {
        for (auto &socket : answering)
            socket->disconnectFromServer();
        return Delivery::Ambiguous;
    }
    writeLine(*answering.front(), line);
    return Delivery::Delivered;
}

void SingleInstance::emitHoldCommand(const QByteArray &line)
{
    using Hold = HotkeyMonitor::Hold;
    using Command = HotkeyMonitor::HoldCommand;
    for (Hold hold : {Hold::Dictation, Hold::VoiceCommand}) {
        for (Command command : {Command::Start, Command::Stop, Command::Toggle}) {
            if (line == holdWord(hold) + ' ' + commandWord(command)) {
                emit holdCommandRequested(hold, command);
                return;
            }
        }
    }
}

bool SingleInstance::listen()
{
    if (m_listening.isEmpty())
        return false;
    for (const QString &name : std::as_const(m_listening)) {
        auto server = std::make_unique<QLocalServer>();
        server->setSocketOptions(QLocalServer::UserAccessOption);
        if (!server->listen(name)) {
            // A socket left by a crashed instance: nobody answered on it, so it is stale.
            QLocalServer::removeServer(name);
            if (!server->listen(name)) {
                if (m_servers.empty())
                    return false; // the instance's own name: without it, none finds this one
                continue;         // only the second name: still found by the first
            }
        }
        serve(*server);
        m_servers.push_back(std::move(server));
    }
    return true;
}

void SingleInstance::serve(QLocalServer &server)
{
    connect(&server, &QLocalServer::newConnection, this, [this, &server] {
        while (QLocalSocket *socket = server.nextPendingConnection()) {
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (!socket->canReadLine())
                    return; // the rest of the line is still on its way
                const QByteArray line = socket->readLine().trimmed();
                if (line == "raise")
                    emit raiseRequested();
                else if (line == "new-conversation")
                    emit newConversationRequested();
                else
                    emitHoldCommand(line);
                socket->disconnectFromServer();
            });
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

} // namespace velmora
