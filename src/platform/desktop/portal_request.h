#pragma once

#include <QDBusConnection>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <expected>

namespace velmora::portal {

// The desktop portal's service and object on the session bus.
inline constexpr auto service = "org.freedesktop.portal.Desktop";
inline constexpr auto objectPath = "/org/freedesktop/portal/desktop";

struct Error
{
    enum class Kind {
        Unavailable, // no portal, or it lacks the interface or method
        Denied,      // the user cancelled the dialog (response 1)
        Failed,      // the portal failed (response 2), or did not answer in time
    };
    Kind kind = Kind::Failed;
    QString message;
};

// A token for the "handle_token" and "session_handle_token" options: unique in this process,
// made of the characters an object path element allows.
QString makeToken();

// The path of the Request object the portal makes for `token` (the sender's unique name with
// the colon dropped and dots made underscores).
QString requestPath(const QDBusConnection &bus, const QString &token);

// Calls `method` of `interface` on the portal with `arguments` followed by `options` (a
// "handle_token" is added), then waits up to `timeout` for the Request's Response signal. The
// Response is listened for before the call is made, so an answer that comes at once is not
// missed. On success answers the Response's results.
QCoro::Task<std::expected<QVariantMap, Error>>
request(QDBusConnection bus, QString interface, QString method, QVariantList arguments,
        QVariantMap options, std::chrono::milliseconds timeout);

// The portal's `interface` is served (its "version" property answers); waits up to `timeout`.
QCoro::Task<bool> interfaceAvailable(QDBusConnection bus, QString interface,
                                     std::chrono::milliseconds timeout);

} // namespace velmora::portal
