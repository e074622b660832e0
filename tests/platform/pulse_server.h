#pragma once

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

namespace velmora::testing {

// A PulseAudio server of the test's own, on a socket in a private folder.
class PulseServer
{
public:
    // `modules` are loaded after the native protocol; answers the failure, if any.
    QString start(const QString &program, const QString &folder, const QStringList &modules)
    {
        m_socket = folder + QStringLiteral("/native");
        QDir().mkpath(folder + QStringLiteral("/runtime"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), folder);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder + QStringLiteral("/runtime"));
        env.insert(QStringLiteral("PULSE_RUNTIME_PATH"), folder + QStringLiteral("/runtime"));
        // No session bus, and none started for the display either: the name a sound server
        // takes there may belong to the session's own server.
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        env.remove(QStringLiteral("DISPLAY"));
        m_process.setProcessEnvironment(env);
        QStringList arguments{QStringLiteral("--daemonize=no"),
                              QStringLiteral("--exit-idle-time=-1"),
                              QStringLiteral("-n"),
                              QStringLiteral("--use-pid-file=no"),
                              QStringLiteral("--disable-shm=yes"),
                              QStringLiteral("--load=module-native-protocol-unix socket=") +
                                  m_socket + QStringLiteral(" auth-anonymous=1")};
        for (const QString &module : modules)
            arguments << QStringLiteral("--load=") + module;
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(program, arguments);
        if (!m_process.waitForStarted(5000))
            return m_process.errorString();
        if (!QTest::qWaitFor(
                [this] {
                    return QFileInfo::exists(m_socket) || m_process.state() != QProcess::Running;
                },
                10000) ||
            !QFileInfo::exists(m_socket))
            return QString::fromLocal8Bit(m_process.readAll()).trimmed();
        return {};
    }

    QString server() const { return QStringLiteral("unix:") + m_socket; }
    // Ends the server at once, as a crash would.
    void kill()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }

    ~PulseServer()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(5000))
                m_process.kill();
            m_process.waitForFinished(2000);
        }
    }

private:
    QProcess m_process;
    QString m_socket;
};

} // namespace velmora::testing
