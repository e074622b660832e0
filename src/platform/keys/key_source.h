#pragma once

// The global key source port: every key press and release anywhere on the desktop, translated
// into the hotkey vocabulary the hotkey monitor works in (key codes and modifier flag masks),
// delivered on the main thread. Swallowing is done by grabbing: the notch toggle chord always,
// Space only while asked.

#include <cstdint>
#include <functional>
#include <string>

namespace velmora::keys {

// Key codes.
inline constexpr std::int64_t kDictationKeyCode = 63; // the dictation key (the "Fn" of the hotkeys)
inline constexpr std::int64_t kSpaceKeyCode = 49;
inline constexpr std::int64_t kBKeyCode = 11;
inline constexpr std::int64_t kCommandKeyCode = 55; // Super
inline constexpr std::int64_t kShiftKeyCode = 56;
inline constexpr std::int64_t kOptionKeyCode = 58; // Alt
inline constexpr std::int64_t kControlKeyCode = 59;
// Any other key: this base plus the X key code, so it never meets the codes above.
inline constexpr std::int64_t kOtherKeyBase = 0x10000;

// Modifier flags.
inline constexpr std::uint64_t kDictationFlag = 0x800000;
inline constexpr std::uint64_t kCommandFlag = 0x100000;
inline constexpr std::uint64_t kOptionFlag = 0x80000;
inline constexpr std::uint64_t kShiftFlag = 0x20000;
inline constexpr std::uint64_t kControlFlag = 0x40000;
inline constexpr std::uint64_t kCommandOptionMask = 0x180000;
inline constexpr std::uint64_t kCommandShiftMask = 0x120000;

// Event types.
inline constexpr std::uint32_t kKeyDown = 10;
inline constexpr std::uint32_t kKeyUp = 11;
inline constexpr std::uint32_t kFlagsChanged = 12;
inline constexpr std::uint32_t kDisabledByTimeout = 0xFFFFFFFE;
inline constexpr std::uint32_t kDisabledByUserInput = 0xFFFFFFFF;

struct KeyEvent
{
    std::uint32_t type = kKeyDown;
    std::int64_t keyCode = 0;
    std::uint64_t flags = 0; // the modifiers down after this event
};

// What a physical key means to the hotkeys, as each key source maps its own key codes.
enum class KeyRole : unsigned char { Other, Dictation, Command, Option, Shift, Control, Space, B };

// The modifier flag a key adds while it is down (0 for keys that are not modifiers).
constexpr std::uint64_t modifierFlag(KeyRole role)
{
    switch (role) {
    case KeyRole::Dictation:
        return kDictationFlag;
    case KeyRole::Command:
        return kCommandFlag;
    case KeyRole::Option:
        return kOptionFlag;
    case KeyRole::Shift:
        return kShiftFlag;
    case KeyRole::Control:
        return kControlFlag;
    default:
        return 0;
    }
}

// The event for a press or release of a key with `role` (`rawCode` is the source's own code,
// used for other keys), given whether the key was down before and the modifiers down after it.
// False when nothing is to be reported: a held modifier repeats its press, and its change is
// reported once.
inline bool translateKey(KeyRole role, bool press, bool wasDown, std::int64_t rawCode,
                         std::uint64_t flags, KeyEvent &event)
{
    event.flags = flags;
    if (modifierFlag(role) != 0) {
        if (press && wasDown)
            return false;
        event.type = kFlagsChanged;
        event.keyCode = role == KeyRole::Dictation ? kDictationKeyCode
                        : role == KeyRole::Command ? kCommandKeyCode
                        : role == KeyRole::Option  ? kOptionKeyCode
                        : role == KeyRole::Shift   ? kShiftKeyCode
                                                   : kControlKeyCode;
        return true;
    }
    event.type = press ? kKeyDown : kKeyUp;
    event.keyCode = role == KeyRole::Space ? kSpaceKeyCode
                    : role == KeyRole::B   ? kBKeyCode
                                           : kOtherKeyBase + rawCode;
    return true;
}

// The physical key that stands for the dictation key.
enum class DictationKey { RightCtrl, RightAlt, Menu, CapsLock };

class KeySource
{
public:
    using Handler = std::function<void(const KeyEvent &)>;
    virtual ~KeySource() = default;

    // Starts observing and grabs the notch toggle chord. False (and nothing changed) when the
    // display offers no way to observe keys or to send them. `handler` is called on the main
    // thread for every key event, and with a disabled event when observation broke off.
    virtual bool start(Handler handler) = 0;
    // Observation broke off: start it again.
    virtual void restart() = 0;
    // Which physical key is reported as the dictation key.
    virtual void setDictationKey(DictationKey key) = 0;
    // While on, Space (with any modifiers) goes to this app only.
    virtual void setSpaceGrabbed(bool grabbed) = 0;
    // While paused, no event is reported (the app's own synthetic keys).
    virtual void pause() = 0;
    virtual void resume() = 0;

    // How keys are observed, in words for the user ("portal", "input devices", "toggle
    // command", "X11"); empty when the source does not say. It may change after start() (a
    // source that finds out what the desktop offers): `onFacilityChanged` is then called.
    virtual std::string facility() const { return {}; }
    std::function<void()> onFacilityChanged;
};

// Observes nothing: the holds come only from the toggle command (`velmora --dictation ...`)
// that the desktop binds to its own shortcuts.
class CommandOnlyKeySource final : public KeySource
{
public:
    bool start(Handler) override { return true; }
    void restart() override {}
    void setDictationKey(DictationKey) override {}
    void setSpaceGrabbed(bool) override {}
    void pause() override {}
    void resume() override {}
    std::string facility() const override { return "toggle command"; }
};

} // namespace velmora::keys
