#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;

namespace velmora {

// One Velmora per user and display: the first launch listens on a local socket; a later one
// passes its request on (raise the window, or start a new conversation) and leaves.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    enum class Request { Raise, NewConversation };

    explicit SingleInstance(QObject *parent = nullptr);
    ~SingleInstance() override;
    // True when another instance answered (and was handed `request`).
    bool notifyRunningInstance(Request request = Request::Raise);
    // Starts listening; every later launch emits `raiseRequested` or
    // `newConversationRequested`, as it asked.
    bool listen();
    // The socket's path; empty when the user has no private runtime folder.
    QString socketPath() const { return m_name; }

signals:
    void raiseRequested();
    void newConversationRequested();

private:
    QString m_name;
    std::unique_ptr<QLocalServer> m_server;
};

} // namespace velmora
