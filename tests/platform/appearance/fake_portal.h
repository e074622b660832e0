#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QObject>

#include <optional>

// A stand-in for the desktop's settings portal, served on its own connection to the test
// session bus under the portal's well-known name. `colorScheme` empty means the portal lacks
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

    // Registers the portal; false when no session bus is reachable.
    bool start(const QString &connectionName)
    {
        m_connectionName = connectionName;
        QDBusConnection bus =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName);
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
