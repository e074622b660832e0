#include "platform/keys/portal_key_source.h"

#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QDebug>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace velmora::keys {

namespace {

const QString kService = u"org.freedesktop.portal.Desktop"_s;
const QString kPath = u"/org/freedesktop/portal/desktop"_s;
const QString kInterface = u"org.freedesktop.portal.GlobalShortcuts"_s;
const QString kRequestInterface = u"org.freedesktop.portal.Request"_s;
const QString kSessionInterface = u"org.freedesktop.portal.Session"_s;

// Receives one request's Response signal and hands it on. One per request, so answers to
// different requests never mix up.
class ResponseReceiver final : public QObject
{
    Q_OBJECT

public:
    ResponseReceiver(std::function<void(uint, const QVariantMap &)> answered, QObject *parent)
        : QObject(parent), m_answered(std::move(answered))
    {
    }

public slots:
    void response(uint code, const QVariantMap &results)
    {
        auto answered = std::move(m_answered);
        m_answered = nullptr;
        if (answered)
            answered(code, results);
    }

private:
    std::function<void(uint, const QVariantMap &)> m_answered;
};

// The path the portal gives a request made with `token` (the unique bus name without ':' and
// with '.' as '_').
QString requestPath(const QDBusConnection &bus, const QString &token)
{
    QString sender = bus.baseService();
    sender.remove(0, sender.startsWith(u':') ? 1 : 0);
    sender.replace(u'.', u'_');
    return kPath + u"/request/"_s + sender + u'/' + token;
}

} // namespace

QDBusArgument &operator<<(QDBusArgument &argument, const PortalShortcut &shortcut)
{
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, PortalShortcut &shortcut)
{
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

void registerPortalShortcutTypes()
{
    static const bool once = [] {
        qDBusRegisterMetaType<PortalShortcut>();
        qDBusRegisterMetaType<PortalShortcutList>();
        return true;
    }();
    (void)once;
}

PortalKeySource::PortalKeySource(const QDBusConnection &bus, QObject *parent)
    : QObject(parent), m_bus(bus)
{
    registerPortalShortcutTypes();
}

PortalKeySource::~PortalKeySource()
{
    m_handler = nullptr;
    closeSession();
}

PortalShortcutList PortalKeySource::shortcuts()
{
    // Triggers as the shortcuts specification writes them (xkb modifier and key names). A
    // chord, because a desktop cannot bind a lone modifier or tell Right Ctrl from Left Ctrl.
    const auto entry = [](const char *id, const QString &description, const QString &trigger) {
        return PortalShortcut{QString::fromLatin1(id),
                              {{u"description"_s, description}, {u"preferred_trigger"_s, trigger}}};
    };
    return {
        entry(kDictationId, u"Dictate while held"_s, u"LOGO+ALT+space"_s),
        entry(kVoiceCommandId, u"Voice command while held"_s, u"LOGO+CTRL+space"_s),
        entry(kNotchId, u"Show or hide the notch panel"_s, u"LOGO+SHIFT+b"_s),
    };
}

bool PortalKeySource::start(Handler handler)
{
    if (!m_bus.isConnected())
        return false;
    m_handler = std::move(handler);
    if (m_started)
        return true;
    m_started = true;
    m_bus.connect(kService, kPath, kInterface, u"Activated"_s, this,
                  SLOT(onActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
    m_bus.connect(kService, kPath, kInterface, u"Deactivated"_s, this,
                  SLOT(onDeactivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));

    // The version first: a portal without global shortcuts (GNOME before 48) answers that it
    // has no such interface, and nothing is asked of it.
    QDBusMessage get = QDBusMessage::createMethodCall(
        kService, kPath, u"org.freedesktop.DBus.Properties"_s, u"Get"_s);
    get << kInterface << u"version"_s;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(get, 5000), this);
    const int generation = m_generation;
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, generation](QDBusPendingCallWatcher *w) {
                w->deleteLater();
                if (generation != m_generation)
                    return;
                const QDBusPendingReply<QDBusVariant> reply = *w;
                if (reply.isError()) {
                    fail(u"the desktop offers no global shortcuts portal ("_s +
                         reply.error().message() + u")"_s);
                    return;
                }
                createSession();
            });
    return true;
}

void PortalKeySource::restart()
{
    closeSession();
    start(m_handler);
}

void PortalKeySource::request(const QString &method, QList<QVariant> arguments,
                              const QString &token,
                              std::function<void(uint, const QVariantMap &)> answered)
{
    // Subscribed before the call: the portal may answer before the call's reply arrives.
    const int generation = m_generation;
    auto *receiver = new ResponseReceiver(
        [this, generation, answered = std::move(answered)](uint code, const QVariantMap &results) {
            if (generation == m_generation)
                answered(code, results);
        },
        this);
    const QString expected = requestPath(m_bus, token);
    m_bus.connect(kService, expected, kRequestInterface, u"Response"_s, receiver,
                  SLOT(response(uint, QVariantMap)));
    m_pending.append(receiver);

    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    call.setArguments(arguments);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, 30000), this);
    QPointer<ResponseReceiver> target(receiver);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, target, expected, method, generation](QDBusPendingCallWatcher *w) {
                w->deleteLater();
                if (!target || generation != m_generation)
                    return;
                const QDBusPendingReply<QDBusObjectPath> reply = *w;
                if (reply.isError()) {
                    target->deleteLater();
                    fail(method + u" failed: "_s + reply.error().message());
                    return;
                }
                // An older portal may choose its own path: listen there instead.
                const QString actual = reply.value().path();
                if (actual != expected) {
                    m_bus.disconnect(kService, expected, kRequestInterface, u"Response"_s,
                                     target.data(), SLOT(response(uint, QVariantMap)));
                    m_bus.connect(kService, actual, kRequestInterface, u"Response"_s, target.data(),
                                  SLOT(response(uint, QVariantMap)));
                }
            });
}

void PortalKeySource::createSession()
{
    const QString token = u"velmora_session_%1"_s.arg(++m_tokens);
    const QString sessionToken = u"velmora_keys_%1"_s.arg(m_tokens);
    QVariantMap options{{u"handle_token"_s, token}, {u"session_handle_token"_s, sessionToken}};
    // KDE Plasma binds only the shortcuts already named when the session is made.
    options.insert(u"shortcuts"_s, QVariant::fromValue(shortcuts()));
    request(u"CreateSession"_s, {options}, token, [this](uint code, const QVariantMap &results) {
        if (code != 0) {
            fail(u"the desktop refused a global shortcuts session (response %1)"_s.arg(code));
            return;
        }
        m_session = results.value(u"session_handle"_s).toString();
        if (m_session.isEmpty()) {
            fail(u"the global shortcuts portal made no session"_s);
            return;
        }
        bindShortcuts();
    });
}

void PortalKeySource::bindShortcuts()
{
    const QString token = u"velmora_bind_%1"_s.arg(++m_tokens);
    request(u"BindShortcuts"_s,
            {QVariant::fromValue(QDBusObjectPath(m_session)), QVariant::fromValue(shortcuts()),
             QString(), QVariantMap{{u"handle_token"_s, token}}},
            token, [this](uint code, const QVariantMap &results) {
                if (code != 0) {
                    fail(u"the desktop did not bind the shortcuts (response %1)"_s.arg(code));
                    return;
                }
                m_bound = true;
                PortalShortcutList bound;
                const QVariant value = results.value(u"shortcuts"_s);
                if (value.canConvert<QDBusArgument>())
                    qvariant_cast<QDBusArgument>(value) >> bound;
                QStringList described;
                for (const PortalShortcut &s : bound)
                    described.append(s.id + u": "_s +
                                     s.properties.value(u"trigger_description"_s).toString());
                qInfo().noquote() << u"[hotkey] Portal shortcuts bound ("_s +
                                         described.join(u", "_s) + u")"_s;
                if (onBound)
                    onBound(bound);
            });
}

void PortalKeySource::closeSession()
{
    ++m_generation;
    // Later: this may run inside one of their answers.
    for (const QPointer<QObject> &receiver : std::as_const(m_pending)) {
        if (receiver)
            receiver->deleteLater();
    }
    m_pending.clear();
    m_bus.disconnect(kService, kPath, kInterface, u"Activated"_s, this,
                     SLOT(onActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
    m_bus.disconnect(kService, kPath, kInterface, u"Deactivated"_s, this,
                     SLOT(onDeactivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
    if (!m_session.isEmpty() && m_bus.isConnected()) {
        m_bus.asyncCall(
            QDBusMessage::createMethodCall(kService, m_session, kSessionInterface, u"Close"_s));
    }
    m_session.clear();
    m_bound = false;
    m_started = false;
    // Whatever was held is let go, so no hold outlives the session.
    const QSet<QString> down = m_down;
    for (const QString &id : down)
        report(id, false);
}

void PortalKeySource::fail(const QString &reason)
{
    qInfo().noquote() << u"[hotkey] Global shortcuts portal: "_s + reason;
    closeSession();
    if (onFailed)
        onFailed(reason);
}

void PortalKeySource::onActivated(const QDBusObjectPath &session, const QString &id, qulonglong,
                                  const QVariantMap &)
{
    if (session.path() == m_session)
        report(id, true);
}

void PortalKeySource::onDeactivated(const QDBusObjectPath &session, const QString &id, qulonglong,
                                    const QVariantMap &)
{
    if (session.path() == m_session)
        report(id, false);
}

void PortalKeySource::report(const QString &id, bool down)
{
    // A held key's autorepeat activates again: only the first press counts.
    if (down == m_down.contains(id))
        return;
    if (down)
        m_down.insert(id);
    else
        m_down.remove(id);
    if (m_paused || !m_handler)
        return;

    std::uint64_t flags = 0;
    if (m_down.contains(QLatin1StringView(kDictationId)))
        flags |= kDictationFlag;
    if (m_down.contains(QLatin1StringView(kVoiceCommandId)))
        flags |= kCommandOptionMask;
    if (id == QLatin1StringView(kDictationId)) {
        m_handler(KeyEvent{kFlagsChanged, kDictationKeyCode, flags});
    } else if (id == QLatin1StringView(kVoiceCommandId)) {
        m_handler(KeyEvent{kFlagsChanged, kOptionKeyCode, flags});
    } else if (id == QLatin1StringView(kNotchId)) {
        m_handler(KeyEvent{down ? kKeyDown : kKeyUp, kBKeyCode, flags | kCommandShiftMask});
    }
}

} // namespace velmora::keys

#include "portal_key_source.moc"
