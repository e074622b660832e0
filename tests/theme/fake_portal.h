#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFile>
#include <QObject>
#include <QProcess>
#include <QTemporaryDir>

#include <optional>

// A D-Bus bus of the test's own, with no service activation: nothing installed on the machine
// (a desktop's real settings portal above all) can answer on it, so what the portal tests see
// is only what they serve themselves, on a bare machine and on a full desktop alike.
class PrivateBus
{
public:
    // Starts the bus; an empty answer on success, else the reason.
    QString start()
    {
        if (!m_dir.isValid())
            return QStringLiteral("no temporary folder");
        const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return QStringLiteral("cannot write ") + config;
        file.write(
            QStringLiteral(
                R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default"><allow send_destination="*"/><allow own="*"/></policy>
</busconfig>
)")
                .arg(m_dir.filePath(QStringLiteral("bus")))
                .toUtf8());
        file.close();
        m_daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                        QStringLiteral("--nopidfile"), QStringLiteral("--nosyslog"),
                        QStringLiteral("--print-address=1")});
        if (!m_daemon.waitForStarted(5000))
            return QStringLiteral("dbus-daemon did not start: ") + m_daemon.errorString();
        if (!m_daemon.waitForReadyRead(5000))
            return QStringLiteral("dbus-daemon did not tell its address");
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        return m_address.isEmpty() ? QStringLiteral("dbus-daemon told no address") : QString();
    }

    ~PrivateBus()
    {
        for (const QString &name : m_connections)
            QDBusConnection::disconnectFromBus(name);
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(3000))
            m_daemon.kill();
        m_daemon.waitForFinished(1000);
    }

    QString address() const { return m_address; }
    QDBusConnection connect(const QString &name)
    {
        m_connections.append(name);
        return QDBusConnection::connectToBus(m_address, name);
    }

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
    QStringList m_connections;
};

// A stand-in for the desktop's settings portal, served on its own connection to a bus under
// the portal's well-known name. `colorScheme` empty means the portal lacks
// the setting (it answers NotFound, as the real one does).
class FakeSettingsPortal : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    enum class Version { ReadOne, ReadOnly };

    FakeSettingsPortal(Version version, std::optional<uint> colorScheme)
        : m_version(version), m_colorScheme(colorScheme)
    {
    }

    // Registers the portal on the bus at `busAddress`; false when it is not reachable.
    bool start(const QString &connectionName, const QString &busAddress)
    {
        m_connectionName = connectionName;
        QDBusConnection bus = QDBusConnection::connectToBus(busAddress, connectionName);
        if (!bus.isConnected())
            return false;
        return bus.registerObject(path(), this, QDBusConnection::ExportAllSlots) &&
               bus.registerService(service());
    }

    ~FakeSettingsPortal() override
    {
        if (m_connectionName.isEmpty())
            return;
        QDBusConnection bus(m_connectionName);
        bus.unregisterService(service());
        bus.unregisterObject(path());
        QDBusConnection::disconnectFromBus(m_connectionName);
    }

    void emitSettingChanged(const QString &settingNamespace, const QString &key, uint value)
    {
        m_colorScheme = value;
        QDBusMessage signal =
            QDBusMessage::createSignal(path(), QStringLiteral("org.freedesktop.portal.Settings"),
                                       QStringLiteral("SettingChanged"));
        signal << settingNamespace << key << QVariant::fromValue(QDBusVariant(value));
        QDBusConnection(m_connectionName).send(signal);
    }

    static QString service() { return QStringLiteral("org.freedesktop.portal.Desktop"); }
    static QString path() { return QStringLiteral("/org/freedesktop/portal/desktop"); }

public slots:
    QDBusVariant ReadOne(const QString &settingNamespace, const QString &key)
    {
        if (m_version != Version::ReadOne) {
            sendErrorReply(QDBusError::UnknownMethod, QStringLiteral("No such method ReadOne"));
            return {};
        }
        if (!hasSetting(settingNamespace, key))
            return notFound();
        return QDBusVariant(*m_colorScheme);
    }

    // Version 1 wraps the value in a second variant.
    QDBusVariant Read(const QString &settingNamespace, const QString &key)
    {
        if (!hasSetting(settingNamespace, key))
            return notFound();
        return QDBusVariant(QVariant::fromValue(QDBusVariant(*m_colorScheme)));
    }

private:
    bool hasSetting(const QString &settingNamespace, const QString &key) const
    {
        return m_colorScheme && settingNamespace == u"org.freedesktop.appearance" &&
               key == u"color-scheme";
    }

    QDBusVariant notFound()
    {
        sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                       QStringLiteral("Requested setting not found"));
        return {};
    }

    Version m_version;
    std::optional<uint> m_colorScheme;
    QString m_connectionName;
};
