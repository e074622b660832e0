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
