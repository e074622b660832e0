#pragma once

// The global hotkeys: holding the dictation key dictates, holding Super+Alt runs a voice
// command, Super+Shift+B toggles the notch panel; Space during a hold locks the recording
// (hands-free) until the same hotkey is pressed again. The two holds can also be driven by
// commands (`velmora --dictation start`, a desktop's own shortcut): a command stands for the
// hold's keys going down or up. The monitor knows nothing of audio or panels: it reports edges
// through callbacks the app sets. Main thread only.

#include "platform/keys/key_source.h"

#include <QObject>
#include <QString>

#include <functional>

namespace velmora {

class HotkeyMonitor : public QObject
{
    Q_OBJECT

public:
    enum class Disposition { Pass, Swallow };
    // The two holds a command can drive, and what it asks of one.
    enum class Hold { Dictation, VoiceCommand };
    Q_ENUM(Hold)
    enum class HoldCommand { Start, Stop, Toggle };
    Q_ENUM(HoldCommand)
    using Log = std::function<void(const QString &)>;

    // `source` must outlive the monitor. `log` receives the "[hotkey]" lines (the debug log
    // when not given).
    explicit HotkeyMonitor(keys::KeySource &source, Log log = {}, QObject *parent = nullptr);

    // Each may be left unset; an unset callback is not called.
    std::function<void()> onNotchToggle;
    std::function<void()> onVoiceTranscribeStart;
    std::function<void()> onVoiceTranscribeEnd;
    std::function<void()> onAICommandStart;
    std::function<void()> onAICommandEnd;
    // Called (later, from the event loop) with true when a lock was engaged.
    std::function<void(bool)> onLockChanged;

    // Starts observing keys; when the display does not allow it, retries every
    // `retryInterval` (30 times at most) without telling the user.
    void start();
    void setRetryInterval(int milliseconds) { m_retryIntervalMs = milliseconds; }

    // One key event in the hotkey vocabulary; answers whether it goes on to the focused window.
    Disposition handle(const keys::KeyEvent &event);

    // A hold driven from outside the keys. Start is the hold's keys going down (nothing when it
    // is already recording), Stop ends its recording whether held or locked, Toggle is Stop
    // while it records and Start otherwise. The keys the source reports and the commands add
    // up: a command's hold stays down until a command ends it.
    void command(Hold hold, HoldCommand what);

    // Around the app's own synthetic paste: no key is observed meanwhile, and afterwards no
    // hold of the keys is taken to be in progress (a command's hold is: commands are not
    // paused, and its stop is still to come).
    void pauseForPaste();
    void resumeAfterPaste();

    bool isActive() const { return m_isActive; }
    bool fnHeld() const { return m_fnHeld; }
    bool fnLocked() const { return m_fnLocked; }
    bool commandOptionHeld() const { return m_commandOptionHeld; }
    bool commandOptionLocked() const { return m_commandOptionLocked; }

private:
    void retry(int attempt);
    void log(const QString &line);
    void call(const std::function<void()> &callback);
    void updateSpaceGrab();
    Disposition dispatch(const keys::KeyEvent &event);
    void sendHold(Hold hold, bool down);

    keys::KeySource &m_source;
    Log m_log;
    int m_retryIntervalMs = 2000;
    bool m_fnHeld = false;
    bool m_commandOptionHeld = false;
    bool m_fnLocked = false;
    bool m_commandOptionLocked = false;
    bool m_isActive = false;
    // The modifiers the source last reported down, and those commands hold down.
    std::uint64_t m_sourceFlags = 0;
    std::uint64_t m_commandFlags = 0;
};

} // namespace velmora
