#pragma once

#include "platform/desktop/portal_request.h"
#include "platform/keys/key_source.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include <expected>
#include <functional>

namespace velmora::keys {

// One entry of the portal's shortcut lists (D-Bus type (sa{sv})): an id and its properties
// ("description", "preferred_trigger"; in answers also "trigger_description").
struct PortalShortcut
{
    QString id;
    QVariantMap properties;
};
QDBusArgument &operator<<(QDBusArgument &argument, const PortalShortcut &shortcut);
const QDBusArgument &operator>>(const QDBusArgument &argument, PortalShortcut &shortcut);
using PortalShortcutList = QList<PortalShortcut>;
// Registers the types above with Qt's D-Bus (once; also done by the source itself).
void registerPortalShortcutTypes();

// Keys on Wayland through the desktop's GlobalShortcuts portal: the desktop owns the keys, the
// app names its shortcuts and the desktop tells it when one goes down (Activated) and up
// (Deactivated). A session is made at every start with the shortcut list already in it (KDE
// Plasma binds nothing otherwise), then the list is bound; the user may change the keys in the
// desktop's settings. Repeated Activated signals of a held key (autorepeat) are reported once.
//
// The holds arrive in the hotkey vocabulary as if their keys were pressed: the dictation
// shortcut as the dictation key, the voice-command shortcut as Super+Alt, the notch shortcut
// as Super+Shift+B. Space cannot be grabbed this way, so holds cannot be locked with it.
class PortalKeySource final : public QObject, public KeySource
{
    Q_OBJECT

public:
    static constexpr auto kDictationId = "dictation";
    static constexpr auto kVoiceCommandId = "voice-command";
    static constexpr auto kNotchId = "toggle-notch";
    // The token of every session made (see createSession()).
    static constexpr auto kSessionToken = "velmora";

    explicit PortalKeySource(const QDBusConnection &bus, QObject *parent = nullptr);
    ~PortalKeySource() override;

    // The shortcuts offered to the desktop, with the triggers suggested for them.
    static PortalShortcutList shortcuts();

    // Sends the requests and answers true at once when the bus is there; the portal's answers
    // come later. When the portal turns out to be missing or refuses, `onFailed` is called.
    bool start(Handler handler) override;
    void restart() override;
    void setDictationKey(DictationKey) override {}
    void setSpaceGrabbed(bool) override {}
    void pause() override { m_paused = true; }
    void resume() override { m_paused = false; }

    // The portal is missing, has no global shortcuts, or refused the session (with why).
    std::function<void(const QString &reason)> onFailed;
    // The shortcuts are bound; `bound` as the desktop answered (with the keys it chose).
    std::function<void(const PortalShortcutList &bound)> onBound;

    bool isBound() const { return m_bound; }

private slots:
    void onActivated(const QDBusObjectPath &session, const QString &id, qulonglong timestamp,
                     const QVariantMap &options);
    void onDeactivated(const QDBusObjectPath &session, const QString &id, qulonglong timestamp,
                       const QVariantMap &options);

private:
    using Answer = std::expected<QVariantMap, portal::Error>;

    void createSession();
    void bindShortcuts();
    void closeSession();
    // Calls `method` of the GlobalShortcuts interface as a portal request (`options` last, with
    // a handle token added): `answered` gets the Response's results, or why there are none. An
    // answer to a request made before the session was closed is dropped.
    void request(const QString &method, QVariantList arguments, QVariantMap options,
                 std::function<void(const Answer &)> answered);
    void fail(const QString &reason);
    void report(const QString &id, bool down);

    QDBusConnection m_bus;
    Handler m_handler;
    QString m_session;
    QSet<QString> m_down;
    int m_generation = 0; // a restart makes answers to earlier requests stale
    bool m_started = false;
    bool m_bound = false;
    bool m_paused = false;
};

} // namespace velmora::keys

Q_DECLARE_METATYPE(velmora::keys::PortalShortcut)
