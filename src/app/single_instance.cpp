#include "single_instance.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace velmora {

SingleInstance::SingleInstance(QObject *parent) : QObject(parent)
{
    QString display = qEnvironmentVariable("DISPLAY", u"-"_s);
    display.replace(u':', u'_');
    display.replace(u'/', u'_');
    // The socket lives in the user's runtime folder, which only the user can enter (Qt checks
    // its owner and mode): no other account can take the name first and answer in the
    // running Velmora's place. Without such a folder there is no single-instance check.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty())
        m_name = runtime + u"/velmora-"_s + display + u".socket"_s;
}

SingleInstance::~SingleInstance() = default;

namespace {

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
    if (m_name.isEmpty())
        return false;
    QLocalSocket socket;
    socket.connectToServer(m_name);
    if (!socket.waitForConnected(500))
        return false;
    socket.write(line + '\n');
    socket.waitForBytesWritten(500);
    socket.disconnectFromServer();
    return true;
}

bool SingleInstance::notifyRunningInstance(Request request)
{
    return send(request == Request::NewConversation ? "new-conversation" : "raise");
}

bool SingleInstance::notifyHoldCommand(HotkeyMonitor::Hold hold, HotkeyMonitor::HoldCommand command)
{
    return send(holdWord(hold) + ' ' + commandWord(command));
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
    if (m_name.isEmpty())
        return false;
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_name)) {
        // A socket left by a crashed instance: nobody answered on it, so it is stale.
        QLocalServer::removeServer(m_name);
        if (!m_server->listen(m_name))
            return false;
    }
    connect(m_server.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server->nextPendingConnection()) {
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
    return true;
}

} // namespace velmora
