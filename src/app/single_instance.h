#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;

namespace velmora {

// One Velmora per user and display: the first launch listens on a local socket; a later one
// asks it to raise its window and leaves.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    explicit SingleInstance(QObject *parent = nullptr);
    ~SingleInstance() override;
    // True when another instance answered (and was asked to show itself).
    bool notifyRunningInstance();
    // Starts listening; `raiseRequested` is emitted for every later launch.
    bool listen();
    // The socket's path; empty when the user has no private runtime folder.
    QString socketPath() const { return m_name; }

signals:
    void raiseRequested();

private:
    QString m_name;
    std::unique_ptr<QLocalServer> m_server;
};

} // namespace velmora
