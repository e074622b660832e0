#pragma once

#include "voice/hotkey_monitor.h"

#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;

namespace velmora {

// One Velmora per user and display: the first launch listens on a local socket; a later one
// passes its request on (raise the window, start a new conversation, or start, stop or toggle
// a hold from a shortcut the desktop binds) and leaves.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    enum class Request { Raise, NewConversation };

    explicit SingleInstance(QObject *parent = nullptr);
    ~SingleInstance() override;
    // True when another instance answered (and was handed `request`).
    bool notifyRunningInstance(Request request = Request::Raise);
    // True when another instance answered and was handed the hold command.
    bool notifyHoldCommand(HotkeyMonitor::Hold hold, HotkeyMonitor::HoldCommand command);
    // Starts listening; every later launch emits `raiseRequested`, `newConversationRequested`
    // or `holdCommandRequested`, as it asked.
    bool listen();
    // The socket's path; empty when the user has no private runtime folder.
    QString socketPath() const { return m_name; }

signals:
    void raiseRequested();
    void newConversationRequested();
    void holdCommandRequested(velmora::HotkeyMonitor::Hold hold,
                              velmora::HotkeyMonitor::HoldCommand command);

private:
    bool send(const QByteArray &line);
    void emitHoldCommand(const QByteArray &line);

    QString m_name;
    std::unique_ptr<QLocalServer> m_server;
};

} // namespace velmora
