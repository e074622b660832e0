#pragma once

#include "voice/hotkey_monitor.h"

#include <QObject>
#include <QString>

#include <memory>
#include <vector>

class QLocalServer;

namespace velmora {

// One Velmora per user and desktop session: the first launch listens on a local socket named
// after the session's display (the Wayland display where there is one, else the X display); a
// later one passes its request on (raise the window, start a new conversation, or start, stop
// or toggle a hold from a shortcut the desktop binds) and leaves.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    enum class Request { Raise, NewConversation };
    enum class Delivery {
        Delivered,
        NotRunning,
        Ambiguous, // several instances run and the environment names none of them
    };

    explicit SingleInstance(QObject *parent = nullptr);
    ~SingleInstance() override;
    // True when this session's instance answered (and was handed `request`).
    bool notifyRunningInstance(Request request = Request::Raise);
    // Hands the hold command to this session's instance. A desktop's shortcut may run the
    // command with another X display than the app's, or with none: when no instance answers
    // under the names this environment gives, the user's only running instance gets it.
    Delivery notifyHoldCommand(HotkeyMonitor::Hold hold, HotkeyMonitor::HoldCommand command);
    // Starts listening; every later launch emits `raiseRequested`, `newConversationRequested`
    // or `holdCommandRequested`, as it asked.
    bool listen();
    // The path of the socket this instance listens on first; empty when the user has no
    // private runtime folder.
    QString socketPath() const { return m_listening.value(0); }

signals:
    void raiseRequested();
    void newConversationRequested();
    void holdCommandRequested(velmora::HotkeyMonitor::Hold hold,
                              velmora::HotkeyMonitor::HoldCommand command);

private:
    bool send(const QByteArray &line);
    void emitHoldCommand(const QByteArray &line);
    void serve(QLocalServer &server);

    // Where this session's instance may listen, in the order they are tried: by the Wayland
    // display, then by the X display.
    QStringList m_names;
    // Where this instance listens once it runs.
    QStringList m_listening;
    QString m_runtime;
    std::vector<std::unique_ptr<QLocalServer>> m_servers;
};

} // namespace velmora
