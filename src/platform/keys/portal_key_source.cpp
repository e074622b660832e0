#include "platform/keys/portal_key_source.h"

#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QDebug>

#include <chrono>

using namespace Qt::StringLiterals;

namespace velmora::keys {

namespace {

const QString kInterface = u"org.freedesktop.portal.GlobalShortcuts"_s;
const QString kSessionInterface = u"org.freedesktop.portal.Session"_s;

QString service()
{
    return QString::fromLatin1(portal::service);
}

QString objectPath()
{
    return QString::fromLatin1(portal::objectPath);
}

// How long the desktop may take to answer a request (it may ask the user first).
constexpr std::chrono::minutes kAnswerTimeout{2};
constexpr std::chrono::seconds kProbeTimeout{5};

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
        // Qt's D-Bus finds a slot's argument types by name when a signal is connected to it:
        // the object path type has its name only once registered, and until then connecting
        // Activated and Deactivated fails without a word.
        qRegisterMetaType<QDBusObjectPath>("QDBusObjectPath");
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
    // Without these the shortcuts would be bound and never heard: then no portal at all.
    const bool listening =
        m_bus.connect(service(), objectPath(), kInterface, u"Activated"_s, this,
                      SLOT(onActivated(QDBusObjectPath, QString, qulonglong, QVariantMap))) &&
        m_bus.connect(service(), objectPath(), kInterface, u"Deactivated"_s, this,
                      SLOT(onDeactivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
    if (!listening) {
        qInfo().noquote() << u"[hotkey] Global shortcuts portal: its key signals cannot be "
                             u"received"_s;
        closeSession();
        return false;
    }
    m_started = true;

    // The version first: a portal without global shortcuts (GNOME before 48) answers that it
    // has no such interface, and nothing is asked of it.
    const int generation = m_generation;
    QCoro::connect(portal::interfaceAvailable(m_bus, kInterface, kProbeTimeout), this,
                   [this, generation](bool available) {
                       if (generation != m_generation)
                           return;
                       if (!available) {
                           fail(u"the desktop offers no global shortcuts portal"_s);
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

void PortalKeySource::request(const QString &method, QVariantList arguments, QVariantMap options,
                              std::function<void(const Answer &)> answered)
{
    // The answer to a request made before a restart belongs to a closed session: dropped.
    const int generation = m_generation;
    QCoro::connect(portal::request(m_bus, kInterface, method, std::move(arguments),
                                   std::move(options), kAnswerTimeout),
                   this, [this, generation, answered = std::move(answered)](const Answer &answer) {
                       if (generation == m_generation)
                           answered(answer);
                   });
}

void PortalKeySource::createSession()
{
    // KDE Plasma binds only the shortcuts already named when the session is made. For an app
    // it cannot name (one not started as a desktop entry's unit) it keeps the keys under the
    // session's token: the same token at every start keeps the keys the user chose there.
    QVariantMap options{{u"session_handle_token"_s, QString::fromLatin1(kSessionToken)},
                        {u"shortcuts"_s, QVariant::fromValue(shortcuts())}};
    request(u"CreateSession"_s, {}, std::move(options), [this](const Answer &answer) {
        if (!answer) {
            fail(u"the desktop refused a global shortcuts session ("_s + answer.error().message +
                 u")"_s);
            return;
        }
        m_session = answer->value(u"session_handle"_s).toString();
        if (m_session.isEmpty()) {
            fail(u"the global shortcuts portal made no session"_s);
            return;
        }
        bindShortcuts();
    });
}

void PortalKeySource::bindShortcuts()
{
    request(u"BindShortcuts"_s,
            {QVariant::fromValue(QDBusObjectPath(m_session)), QVariant::fromValue(shortcuts()),
             QString()},
            {}, [this](const Answer &answer) {
                if (!answer) {
                    fail(u"the desktop did not bind the shortcuts ("_s + answer.error().message +
                         u")"_s);
                    return;
                }
                m_bound = true;
                PortalShortcutList bound;
                const QVariant value = answer->value(u"shortcuts"_s);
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
    m_bus.disconnect(service(), objectPath(), kInterface, u"Activated"_s, this,
                     SLOT(onActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
    m_bus.disconnect(service(), objectPath(), kInterface, u"Deactivated"_s, this,
                     SLOT(onDeactivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
    if (!m_session.isEmpty() && m_bus.isConnected()) {
        m_bus.asyncCall(
            QDBusMessage::createMethodCall(service(), m_session, kSessionInterface, u"Close"_s));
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

