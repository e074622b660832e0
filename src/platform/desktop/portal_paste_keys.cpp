/*
 * Sends paste chords as keysym events through the RemoteDesktop portal. sendChord maps the chord
 * to keysyms and gets a session from ensureSession. That session is either started by startSession
 * (CreateSession, SelectDevices, Start) or, when another paste is already starting one, awaited.
 * sendChord then sends the presses and releases without waiting and checks all replies afterwards.
 * The session path, the starting flag and the stored refusal are shared by every paste.
 * portalElseKeyboard wraps this sender so that another sender can take over, unless the user
 * refused.
 */
#include "platform/desktop/portal_paste_keys.h"

#include "platform/desktop/fallback_paste_keys.h"
#include "platform/next_signal.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>

#include <qcoro/qcorodbuspendingcall.h>
#include <qcoro/qcorotimer.h>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

const QString remoteDesktop = u"org.freedesktop.portal.RemoteDesktop"_s;
const QString sessionInterface = u"org.freedesktop.portal.Session"_s;
// Requested in SelectDevices and tested in the devices mask that Start returns.
constexpr uint keyboardDevice = 1;

constexpr int keysymControlL = 0xffe3;
constexpr int keysymShiftL = 0xffe1;
constexpr int keysymInsert = 0xff63;
constexpr int keysymV = 0x76;

} // namespace

PortalPasteKeys::PortalPasteKeys(QDBusConnection bus) : PortalPasteKeys(std::move(bus), Options{})
{
}

PortalPasteKeys::PortalPasteKeys(QDBusConnection bus, Options options)
    : m_bus(std::move(bus)), m_options(options)
{
}

PortalPasteKeys::~PortalPasteKeys()
{
    // Without a running session nothing was connected or opened, so there is nothing to undo.
    if (m_session.isEmpty())
        return;
    // The Closed slot is detached before Close is sent, so the closing does not call back into
    // this object; the Close call is not awaited.
    m_bus.disconnect(QString::fromLatin1(portal::service), m_session, sessionInterface,
                     u"Closed"_s, this, SLOT(onSessionClosed()));
    m_bus.asyncCall(QDBusMessage::createMethodCall(QString::fromLatin1(portal::service),
                                                   m_session, sessionInterface, u"Close"_s));
}

QList<int> PortalPasteKeys::keysymsFor(const QString &chord)
{
    QList<int> keys;
    // Case and surrounding spaces are ignored, so "Ctrl + Shift + V" gives ControlL, ShiftL, V in
    // that order. Any unknown part empties the whole result, so no partial chord is sent.
    for (const QString &part : chord.split(u'+')) {
        const QString name = part.trimmed().toLower();
        if (name == u"ctrl" || name == u"control")
            keys << keysymControlL;
        else if (name == u"shift")
            keys << keysymShiftL;
        else if (name == u"insert")
            keys << keysymInsert;
        else if (name == u"v")
            keys << keysymV; // lower case: the held Shift, if any, makes it upper
        else
            return {};
    }
    return keys;
}

QCoro::Task<QString> PortalPasteKeys::focusedWindowClass()
{
    co_return QString();
}

QCoro::Task<std::expected<void, QString>> PortalPasteKeys::sendChord(QString chord)
{
    const QList<int> keys = keysymsFor(chord);
    // Checked before the session, so an unsupported chord never brings up the desktop's prompt.
    if (keys.isEmpty())
        co_return std::unexpected(u"Unknown paste keys: "_s + chord);
    auto ready = ensureSession();
    const auto session = co_await std::move(ready);
    if (!session)
        co_return std::unexpected(session.error());

    // Press in order, release in reverse. The events go out without waiting for each answer
    // (that keeps the chord's timing); the answers are checked once all are sent.
    const QString sessionUsed = m_session;
    QList<QDBusPendingCall> sent;
    // For "ctrl+v" the events are press Ctrl, press V, release V, release Ctrl, each after one
    // keyPause; with 20 ms that is about 80 ms.
    for (int key : keys) {
        auto pause = QCoro::sleepFor(m_options.keyPause);
        co_await std::move(pause);
        sent << notifyKey(sessionUsed, key, true);
    }
    for (qsizetype i = keys.size() - 1; i >= 0; --i) {
        auto pause = QCoro::sleepFor(m_options.keyPause);
        co_await std::move(pause);
        sent << notifyKey(sessionUsed, keys[i], false);
    }
    QString failure;
    // Every reply is awaited even after an error, and only the first error text is kept.
    for (QDBusPendingCall &call : sent) {
        const QDBusMessage reply = co_await call;
        if (reply.type() == QDBusMessage::ErrorMessage && failure.isEmpty())
            failure = reply.errorMessage();
    }
    if (!failure.isEmpty())
        co_return std::unexpected(u"The desktop did not take the paste keys: "_s + failure);
    co_return {};
}

QDBusPendingCall PortalPasteKeys::notifyKey(const QString &session, int keysym, bool pressed)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(portal::service),
                                                       QString::fromLatin1(portal::objectPath),
                                                       remoteDesktop, u"NotifyKeyboardKeysym"_s);
    call << QVariant::fromValue(QDBusObjectPath(session)) << QVariantMap() << keysym
         << uint(pressed ? 1 : 0);
    return m_bus.asyncCall(call);
}

QCoro::Task<std::expected<void, QString>> PortalPasteKeys::ensureSession()
{
    if (!m_session.isEmpty())
        co_return {};
    // A stored refusal answers at once, so the desktop is not asked again.
    if (m_refusal)
        co_return std::unexpected(*m_refusal);
    if (m_starting) {
        // Another paste is asking: wait for that answer rather than asking again.
        // Emitted once per start, which ends within its requests' time limits.
        auto settled = nextSignal(this, &PortalPasteKeys::sessionSettled);
        co_await std::move(settled);
        // The signal carries no result, so the waiter reads the outcome from the shared fields the
        // starter set.
        if (!m_session.isEmpty())
            co_return {};
        co_return std::unexpected(m_refusal.value_or(u"The desktop's remote control is not "
                                                     u"ready"_s));
    }
    m_starting = true;
    auto start = startSession();
    auto started = co_await std::move(start);
    // Cleared, and the refusal stored, before the signal, so waiters woken by it see the settled
    // state.
    m_starting = false;
    if (!started)
        m_refusal = started.error();
    emit sessionSettled();
    co_return started;
}

QCoro::Task<std::expected<void, QString>> PortalPasteKeys::startSession()
{
    // Records whether the step failed by denial; refusedByUser, and through it the fallback
    // decision, reads this.
    const auto described = [this](const QString &step, const portal::Error &error) {
        m_refusedByUser = error.kind == portal::Error::Kind::Denied;
        return u"Remote control ("_s + step + u"): "_s + error.message;
    };

    QVariantMap createOptions{{u"session_handle_token"_s, portal::makeToken()}};
    auto create = portal::request(m_bus, remoteDesktop, u"CreateSession"_s, {}, createOptions,
                                  m_options.requestTimeout);
    const auto created = co_await std::move(create);
    if (!created)
        co_return std::unexpected(described(u"session"_s, created.error()));
    const QString session = created->value(u"session_handle"_s).toString();
    if (session.isEmpty())
        co_return std::unexpected(u"Remote control: the desktop gave no session"_s);

    // Closes the partly built session when a later step fails; the call is not awaited.
    const auto closeSession = [this, session] {
        m_bus.asyncCall(QDBusMessage::createMethodCall(QString::fromLatin1(portal::service),
                                                       session, sessionInterface, u"Close"_s));
    };

    QVariantMap selectOptions{{u"types"_s, keyboardDevice}};
    auto select = portal::request(m_bus, remoteDesktop, u"SelectDevices"_s,
                                  {QVariant::fromValue(QDBusObjectPath(session))}, selectOptions,
                                  m_options.requestTimeout);
    const auto selected = co_await std::move(select);
    if (!selected) {
        closeSession();
        co_return std::unexpected(described(u"keyboard"_s, selected.error()));
    }

    // Start gets the longer limit, because its dialog may wait for the user.
    auto begin = portal::request(m_bus, remoteDesktop, u"Start"_s,
                                 {QVariant::fromValue(QDBusObjectPath(session)), QString()}, {},
                                 m_options.startTimeout);
    const auto started = co_await std::move(begin);
    if (!started) {
        closeSession();
        co_return std::unexpected(described(u"start"_s, started.error()));
    }
    // The user may grant the session but leave the keyboard out. That counts as a user refusal, so
    // no other synthetic keys go round it.
    if (!(started->value(u"devices"_s).toUInt() & keyboardDevice)) {
        closeSession();
        m_refusedByUser = true;
        co_return std::unexpected(u"Remote control: the keyboard was not granted"_s);
    }
    // Stored only after every step has succeeded; the Closed signal is then watched so that an end
    // from the desktop is noticed.
    m_session = session;
    m_bus.connect(QString::fromLatin1(portal::service), m_session, sessionInterface, u"Closed"_s,
                  this, SLOT(onSessionClosed()));
    co_return {};
}

void PortalPasteKeys::onSessionClosed()
{
    m_bus.disconnect(QString::fromLatin1(portal::service), m_session, sessionInterface,
                     u"Closed"_s, this, SLOT(onSessionClosed()));
    m_session.clear();
    // The desktop (or the user, from its indicator) ended it: not asked again in this run.
    m_refusal = u"Remote control was ended by the desktop"_s;
    // Through portalElseKeyboard this also keeps the keyboard fallback from taking over.
    m_refusedByUser = true;
}

std::unique_ptr<PasteKeys> portalElseKeyboard(std::function<QCoro::Task<bool>()> remoteDesktopAnswers,
                                              std::unique_ptr<PortalPasteKeys> portal,
                                              std::unique_ptr<PasteKeys> keyboard)
{
    // The lambda is held by the PreferredPasteKeys that takes ownership of the portal, so the raw
    // pointer lives exactly as long as its owner.
    const PortalPasteKeys *asked = portal.get();
    return std::make_unique<PreferredPasteKeys>(std::move(remoteDesktopAnswers), std::move(portal),
                                                std::move(keyboard),
                                                [asked] { return !asked->refusedByUser(); });
}

} // namespace velmora
