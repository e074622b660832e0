#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QHash>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <optional>

// A stand-in for the desktop portal's RemoteDesktop and Screenshot interfaces, served on a
// connection of its own to the test session bus under the portal's well-known name. It answers
// each request with the Response signal on the Request path the caller chose, as the real
// portal does, with the code and results a test sets.
class FakeDesktopPortal : public QDBusVirtualObject
{
public:
    struct Call
    {
        QString interface;
        QString method;
        QString path;
        QVariantList arguments;
    };
    struct Answer
    {
        uint code = 0;
        QVariantMap results;
        std::chrono::milliseconds delay{0};
        bool silent = false; // never answers
    };

    QStringList served = {QStringLiteral("org.freedesktop.portal.RemoteDesktop"),
                          QStringLiteral("org.freedesktop.portal.Screenshot")};
    // By method name; a method not listed answers 0 with no results (Start: the keyboard).
    QHash<QString, Answer> answers;
    // NotifyKeyboardKeysym answers this D-Bus error when set.
    std::optional<QString> keyError;
    QList<Call> calls;

    ~FakeDesktopPortal() override
    {
        if (m_connectionName.isEmpty())
            return;
        QDBusConnection bus(m_connectionName);
        bus.unregisterService(service());
        bus.unregisterObject(root());
        QDBusConnection::disconnectFromBus(m_connectionName);
    }

    bool start(const QString &connectionName)
    {
        m_connectionName = connectionName;
        QDBusConnection bus =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName);
        return bus.isConnected() &&
               bus.registerVirtualObject(root(), this, QDBusConnection::SubPath) &&
               bus.registerService(service());
    }

    static QString service() { return QStringLiteral("org.freedesktop.portal.Desktop"); }
    static QString root() { return QStringLiteral("/org/freedesktop/portal/desktop"); }

    int count(const QString &method) const
    {
        int n = 0;
        for (const Call &call : calls)
            n += call.method == method;
        return n;
    }

    QList<Call> callsOf(const QString &method) const
    {
        QList<Call> found;
        for (const Call &call : calls)
            if (call.method == method)
                found << call;
        return found;
    }

    // The keys sent, as "keysym:state" in order.
    QStringList keys() const
    {
        QStringList out;
        for (const Call &call : callsOf(QStringLiteral("NotifyKeyboardKeysym")))
            out << QStringLiteral("%1:%2")
                       .arg(call.arguments.value(2).toInt(), 0, 16)
                       .arg(call.arguments.value(3).toUInt());
        return out;
    }

    // The desktop ends the remote-control session.
    void closeSession(const QString &session)
    {
        QDBusMessage closed = QDBusMessage::createSignal(
            session, QStringLiteral("org.freedesktop.portal.Session"), QStringLiteral("Closed"));
        closed << QVariantMap();
        QDBusConnection(m_connectionName).send(closed);
    }

    QString introspect(const QString &) const override { return {}; }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        calls << Call{message.interface(), message.member(), message.path(),
                      message.arguments()};
        const QString interface = message.interface();
        if (interface == u"org.freedesktop.DBus.Properties")
            return property(message, connection);
        if (interface == u"org.freedesktop.portal.Session" ||
            interface == u"org.freedesktop.portal.Request") {
            connection.send(message.createReply());
            return true;
        }
        if (!served.contains(interface)) {
            connection.send(message.createErrorReply(QDBusError::UnknownMethod,
                                                     QStringLiteral("No such interface")));
            return true;
        }
        if (message.member() == u"NotifyKeyboardKeysym") {
            connection.send(keyError ? message.createErrorReply(
                                           QStringLiteral("org.freedesktop.portal.Error.Failed"),
                                           *keyError)
                                     : message.createReply());
            return true;
        }
        return request(message, connection);
    }

private:
    bool property(const QDBusMessage &message, const QDBusConnection &connection)
    {
        const QString asked = message.arguments().value(0).toString();
        if (message.member() != u"Get" || !served.contains(asked)) {
            connection.send(message.createErrorReply(QDBusError::UnknownInterface, asked));
            return true;
        }
        connection.send(message.createReply(QVariant::fromValue(QDBusVariant(uint(1)))));
        return true;
    }

    bool request(const QDBusMessage &message, const QDBusConnection &connection)
    {
        const QVariantMap options = message.arguments().isEmpty()
                                        ? QVariantMap()
                                        : qdbus_cast<QVariantMap>(message.arguments().last());
        QString sender = message.service().mid(1);
        sender.replace(u'.', u'_');
        const QString handle = root() + QStringLiteral("/request/") + sender + u'/' +
                               options.value(QStringLiteral("handle_token")).toString();
        connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(handle))));

        Answer answer = answers.value(message.member());
        if (answer.silent)
            return true;
        if (message.member() == u"CreateSession" &&
            !answer.results.contains(QStringLiteral("session_handle")))
            answer.results.insert(
                QStringLiteral("session_handle"),
                root() + QStringLiteral("/session/") + sender + u'/' +
                    options.value(QStringLiteral("session_handle_token")).toString());
        if (message.member() == u"Start" && !answer.results.contains(QStringLiteral("devices")))
            answer.results.insert(QStringLiteral("devices"), uint(1));
        const QString name = m_connectionName;
        QTimer::singleShot(answer.delay, [name, handle, answer] {
            QDBusMessage response = QDBusMessage::createSignal(
                handle, QStringLiteral("org.freedesktop.portal.Request"),
                QStringLiteral("Response"));
            response << answer.code << answer.results;
            QDBusConnection(name).send(response);
        });
        return true;
    }

    QString m_connectionName;
};
