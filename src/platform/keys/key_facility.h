#pragma once

#include "platform/keys/key_source.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace velmora::keys {

// The ways global keys can reach the app, best first on Wayland.
enum class KeyFacility { Portal, InputDevices, ToggleCommand, X11 };

// "portal", "input devices", "toggle command", "X11".
QString keyFacilityName(KeyFacility facility);

// What the session offers, as far as the choice goes.
struct KeyFacilityOffer
{
    bool wayland = false;              // a Wayland session (X11 keys would miss native windows)
    bool portal = false;               // the GlobalShortcuts portal answers
    bool inputDevicesAllowed = false;  // the user said yes to reading the keyboard devices
    bool inputDevicesReadable = false; // and one can be opened
};

// The choice: on X11 the X11 keys; on Wayland the portal, else the keyboard devices when the
// user allowed them and they can be read, else the toggle command the desktop binds.
KeyFacility chooseKeyFacility(const KeyFacilityOffer &offer);

// Finds out whether the GlobalShortcuts portal answers on `bus` (its version property), without
// making a session; `done` is called once, from the event loop.
void probeShortcutsPortal(const QDBusConnection &bus, QObject *context,
                          std::function<void(bool available)> done);

// The key source the app uses: on start it finds out what the session offers and starts the
// chosen source (the portal tried first on Wayland; when it turns out missing or refuses, the
// next one). restart() chooses again, e.g. after the user allowed the keyboard devices.
class ChoosingKeySource final : public QObject, public KeySource
{
    Q_OBJECT

public:
    struct Options
    {
        bool wayland = false;
        QDBusConnection bus = QDBusConnection::sessionBus();
        std::function<bool()> inputDevicesAllowed = [] { return false; };
        QString inputFolder = QStringLiteral("/dev/input");
        // The X11 source (not made on Wayland); null: none.
        std::function<std::unique_ptr<KeySource>()> makeX11;
    };

    explicit ChoosingKeySource(Options options, QObject *parent = nullptr);
    ~ChoosingKeySource() override;

    bool start(Handler handler) override;
    void restart() override;
    void setDictationKey(DictationKey key) override;
    void setSpaceGrabbed(bool grabbed) override;
    void pause() override;
    void resume() override;
    std::string facility() const override;

    KeyFacility chosen() const { return m_chosen; }
    // The facility start() would choose now, found without starting anything (no portal
    // session is made): `done` is called once, from the event loop.
    static void probe(const Options &options, QObject *context,
                      std::function<void(KeyFacility)> done);
    KeySource *active() const { return m_active.get(); }

private:
    void use(KeyFacility facility, std::unique_ptr<KeySource> source);
    void afterPortal();

    Options m_options;
    Handler m_handler;
    std::unique_ptr<KeySource> m_active;
    KeyFacility m_chosen = KeyFacility::ToggleCommand;
    DictationKey m_dictationKey = DictationKey::RightCtrl;
    bool m_paused = false;
};

} // namespace velmora::keys
