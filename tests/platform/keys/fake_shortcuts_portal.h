#pragma once

#include "platform/keys/portal_key_source.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QObject>
#include <QTimer>

// A stand-in for the desktop's GlobalShortcuts portal, served on its own connection to the
// test session bus under the portal's name. It answers requests as the portal does (the call
// returns the request's path, the answer follows as that request's Response signal), records
// what it was asked, and lets the test press and release the bound shortcuts. Without
// `shortcutsInterface` it stands for a portal that has no global shortcuts (GNOME 43).
class FakeShortcutsPortal : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.GlobalShortcuts")
    Q_PROPERTY(uint version READ version)

public:
    struct Options
    {
        bool shortcutsInterface = true;
        uint createResponse = 0; // 0 success, 1 cancelled, 2 other
        uint bindResponse = 0;
        // Answers on request paths of its own choosing, as portals before version 0.9 did,
        // rather than those the handle tokens name.
        bool ownRequestPaths = false;
        int answerDelayMs = 5; // between a call's return and its Response
    };

    explicit FakeShortcutsPortal(Options options) : m_options(options)
    {
        velmora::keys::registerPortalShortcutTypes();
    }

    bool start(const QString &connectionName)
    {
        m_connectionName = connectionName;
        QDBusConnection bus =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName);
        if (!bus.isConnected())
            return false;
        const auto exported =
            m_options.shortcutsInterface
                ? QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties
                : QDBusConnection::ExportNonScriptableSlots;
        return bus.registerObject(path(), this, exported) &&
               bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
    }

    ~FakeShortcutsPortal() override
    {
        if (m_connectionName.isEmpty())
            return;
        QDBusConnection bus(m_connectionName);
        bus.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
        bus.unregisterObject(path());
        QDBusConnection::disconnectFromBus(m_connectionName);
    }

    static QString path() { return QStringLiteral("/org/freedesktop/portal/desktop"); }
    uint version() const { return 1; }

    // What the app asked.
    QList<velmora::keys::PortalShortcutList> sessionShortcuts; // per CreateSession
    QStringList sessionTokens;                                  // per CreateSession
    QList<velmora::keys::PortalShortcutList> boundShortcuts;   // per BindShortcuts
    QStringList boundSessions;
    QString lastSession;

    void press(const QString &id, const QString &session = {})
    {
        emitKey("Activated", id, session);
    }
    void release(const QString &id, const QString &session = {})
    {
        emitKey("Deactivated", id, session);
    }

public slots:
    QDBusObjectPath CreateSession(const QVariantMap &options)
    {
        const QString sender = senderElement();
        const QString request = requestPath(options);
        lastSession = path() + QStringLiteral("/session/") + sender + u'/' +
                      options.value(QStringLiteral("session_handle_token")).toString();
        sessionTokens.append(options.value(QStringLiteral("session_handle_token")).toString());
        sessionShortcuts.append(qdbus_cast<velmora::keys::PortalShortcutList>(
            options.value(QStringLiteral("shortcuts"))));
        answerLater(request, m_options.createResponse,
                    {{QStringLiteral("session_handle"), lastSession}});
        return QDBusObjectPath(request);
    }

    QDBusObjectPath BindShortcuts(const QDBusObjectPath &session,
                                  const QList<velmora::keys::PortalShortcut> &shortcuts,
                                  const QString &, const QVariantMap &options)
    {
        const QString request = requestPath(options);
        boundSessions.append(session.path());
        boundShortcuts.append(shortcuts);
        velmora::keys::PortalShortcutList chosen = shortcuts;
        for (auto &s : chosen)
            s.properties.insert(QStringLiteral("trigger_description"),
                                s.properties.value(QStringLiteral("preferred_trigger")));
        answerLater(request, m_options.bindResponse,
                    {{QStringLiteral("shortcuts"), QVariant::fromValue(chosen)}});
        return QDBusObjectPath(request);
    }

private:
    QString senderElement() const
    {
        QString sender = message().service();
        sender.remove(0, 1);
        sender.replace(u'.', u'_');
        return sender;
    }

    QString requestPath(const QVariantMap &options)
    {
        const QString token = m_options.ownRequestPaths
                                  ? QStringLiteral("chosen_by_portal_%1").arg(++m_requests)
                                  : options.value(QStringLiteral("handle_token")).toString();
        return path() + QStringLiteral("/request/") + senderElement() + u'/' + token;
    }

    // The portal answers after the call has returned.
    void answerLater(const QString &request, uint code, const QVariantMap &results)
    {
        const QString name = m_connectionName;
        QTimer::singleShot(m_options.answerDelayMs, this, [name, request, code, results] {
            QDBusMessage signal = QDBusMessage::createSignal(
                request, QStringLiteral("org.freedesktop.portal.Request"),
                QStringLiteral("Response"));
            signal << code << results;
            QDBusConnection(name).send(signal);
        });
    }

    void emitKey(const char *member, const QString &id, const QString &session)
    {
        QDBusMessage signal = QDBusMessage::createSignal(
            path(), QStringLiteral("org.freedesktop.portal.GlobalShortcuts"),
            QString::fromLatin1(member));
        signal << QVariant::fromValue(QDBusObjectPath(session.isEmpty() ? lastSession : session))
               << id << qulonglong(0) << QVariantMap();
        QDBusConnection(m_connectionName).send(signal);
    }

    Options m_options;
    QString m_connectionName;
    int m_requests = 0;
};
