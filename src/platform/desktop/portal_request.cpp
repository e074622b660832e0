/*
 * Makes xdg-desktop-portal calls whose result arrives later as a Response signal on a Request
 * object. request subscribes a ResponseCatcher at the path built from a fresh token before
 * calling, so an early Response is kept. It then follows a differing handle returned by the
 * portal, waits for the Response or a timeout, and maps D-Bus errors and response codes onto Error
 * kinds. interfaceAvailable reads an interface's version property to tell whether the portal
 * offers it.
 */
#include "platform/desktop/portal_request.h"

#include "platform/next_signal.h"


#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusReply>
#include <QDBusVariant>
#include <QObject>
#include <QPointer>
#include <QRandomGenerator>
#include <QTimer>

#include <qcoro/qcorodbuspendingcall.h>

#include <atomic>
#include <optional>

using namespace Qt::StringLiterals;

namespace velmora::portal {

namespace {

// Holds the Response of one Request; keeps it when it comes before anyone waits. `done` is
// emitted once: at the Response, or when the time to wait for it is over.
class ResponseCatcher : public QObject
{
    Q_OBJECT

public:
    std::optional<std::pair<uint, QVariantMap>> response;
    bool finished = false;

public slots:
    void onResponse(uint code, const QVariantMap &results)
    {
        // A Response arriving after expiry is ignored, so done fires at most once and a late
        // result does not replace the timeout.
        if (finished)
            return;
        response = std::make_pair(code, results);
        finish();
    }
    void expire()
    {
        if (!finished)
            finish();
    }

signals:
    void done();

private:
    void finish()
    {
        finished = true;
        emit done();
    }
};

bool listen(QDBusConnection &bus, const QString &path, ResponseCatcher *catcher)
{
    return bus.connect(QString::fromLatin1(service), path, u"org.freedesktop.portal.Request"_s,
                       u"Response"_s, catcher, SLOT(onResponse(uint, QVariantMap)));
}

void stopListening(QDBusConnection &bus, const QString &path, ResponseCatcher *catcher)
{
    bus.disconnect(QString::fromLatin1(service), path, u"org.freedesktop.portal.Request"_s,
                   u"Response"_s, catcher, SLOT(onResponse(uint, QVariantMap)));
}

Error callError(const QDBusError &error)
{
    // A missing service, method, interface or object means the feature is absent, AccessDenied is
    // a refusal, and any other error is a plain failure.
    switch (error.type()) {
    case QDBusError::ServiceUnknown:
    case QDBusError::UnknownMethod:
    case QDBusError::UnknownInterface:
    case QDBusError::UnknownObject:
        return {Error::Kind::Unavailable, u"The desktop portal does not offer this: "_s +
                                              error.message()};
    case QDBusError::AccessDenied:
        return {Error::Kind::Denied, u"The desktop portal refused: "_s + error.message()};
    default:
        return {Error::Kind::Failed, u"The desktop portal failed: "_s + error.message()};
    }
}

} // namespace

QString makeToken()
{
    // The atomic counter keeps tokens distinct within the process; the random part is zero-padded
    // to eight hexadecimal digits.
    static std::atomic<quint32> counter{0};
    return u"velmora_%1_%2"_s.arg(++counter).arg(QRandomGenerator::global()->generate(), 8, 16,
                                                    QLatin1Char('0'));
}

QString requestPath(const QDBusConnection &bus, const QString &token)
{
    // The caller's unique bus name loses its leading colon and has dots replaced by underscores,
    // so ":1.42" with token "t" gives ".../request/1_42/t".
    QString sender = bus.baseService();
    if (sender.startsWith(u':'))
        sender.remove(0, 1);
    sender.replace(u'.', u'_');
    return u"/org/freedesktop/portal/desktop/request/"_s + sender + u'/' + token;
}

QCoro::Task<std::expected<QVariantMap, Error>>
request(QDBusConnection bus, QString interface, QString method, QVariantList arguments,
        QVariantMap options, std::chrono::milliseconds timeout)
{
    if (!bus.isConnected())
        co_return std::unexpected(Error{Error::Kind::Unavailable, u"No session bus"_s});
    const QString token = makeToken();
    options.insert(u"handle_token"_s, token);
    QString path = requestPath(bus, token);
    auto catcher = std::make_unique<ResponseCatcher>();
    // Subscribing before the call is what catches a Response sent before the call's own reply
    // arrives.
    listen(bus, path, catcher.get());

    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(service), QString::fromLatin1(objectPath), interface, method);
    arguments.append(options);
    call.setArguments(arguments);
    QDBusPendingCall pending = bus.asyncCall(call);
    const QDBusMessage reply = co_await pending;
    // After a call error no Response will come, so the subscription is dropped.
    if (reply.type() == QDBusMessage::ErrorMessage) {
        stopListening(bus, path, catcher.get());
        co_return std::unexpected(callError(QDBusError(reply)));
    }
    // Portals before version 0.9 chose the path themselves: follow the one answered.
    const auto handle = reply.arguments().value(0).value<QDBusObjectPath>().path();
    // Switched only while no Response has been caught; one already caught on the predicted path is
    // kept.
    if (!handle.isEmpty() && handle != path && !catcher->response) {
        stopListening(bus, path, catcher.get());
        path = handle;
        listen(bus, path, catcher.get());
    }
    // The Response may already have come during the call's await. The timer uses the catcher as
    // context, so it is dropped together with the catcher.
    if (!catcher->finished) {
        QTimer::singleShot(timeout, catcher.get(), &ResponseCatcher::expire);
        auto wait = nextSignal(catcher.get(), &ResponseCatcher::done);
        co_await std::move(wait);
    }
    stopListening(bus, path, catcher.get());
    if (!catcher->response) {
        // Nobody answered: take the dialog, if any, off the screen.
        bus.asyncCall(QDBusMessage::createMethodCall(QString::fromLatin1(service), path,
                                                     u"org.freedesktop.portal.Request"_s,
                                                     u"Close"_s));
        co_return std::unexpected(
            Error{Error::Kind::Failed, u"The desktop portal did not answer "_s + method});
    }
    const auto [code, results] = *catcher->response;
    // Code 0 returns the results, code 1 is a cancellation and counts as denial, and any other
    // code is a failure.
    switch (code) {
    case 0:
        co_return results;
    case 1:
        co_return std::unexpected(Error{Error::Kind::Denied, u"Cancelled at the desktop's "
                                                             u"prompt"_s});
    default:
        co_return std::unexpected(
            Error{Error::Kind::Failed, u"The desktop portal could not complete "_s + method});
    }
}

QCoro::Task<bool> interfaceAvailable(QDBusConnection bus, QString interface,
                                     std::chrono::milliseconds timeout)
{
    if (!bus.isConnected())
        co_return false;
    QDBusMessage get = QDBusMessage::createMethodCall(
        QString::fromLatin1(service), QString::fromLatin1(objectPath),
        u"org.freedesktop.DBus.Properties"_s, u"Get"_s);
    get << interface << u"version"_s;
    // The call's own timeout bounds the wait; an error or timeout reply gives false.
    QDBusPendingCall pending = bus.asyncCall(get, int(timeout.count()));
    const QDBusMessage reply = co_await pending;
    // A version of zero also counts as unavailable.
    co_return reply.type() == QDBusMessage::ReplyMessage &&
        reply.arguments().value(0).value<QDBusVariant>().variant().toUInt() > 0;
}

} // namespace velmora::portal

#include "portal_request.moc"
