#include "voice/hotkey_monitor.h"

#include "backend/debug_log.h"

#include <QPointer>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace velmora {

using namespace keys;

namespace {

QString boolText(bool value)
{
    return value ? u"true"_s : u"false"_s;
}

} // namespace

HotkeyMonitor::HotkeyMonitor(KeySource &source, Log log, QObject *parent)
    : QObject(parent), m_source(source), m_log(std::move(log))
{
}

void HotkeyMonitor::log(const QString &line)
{
    if (m_log)
        m_log(line);
    else
        debugLog(line);
}

void HotkeyMonitor::call(const std::function<void()> &callback)
{
    if (callback)
        callback();
}

void HotkeyMonitor::start()
{
    QPointer<HotkeyMonitor> self(this);
    auto handler = [self](const KeyEvent &event) {
        if (self)
            self->handle(event);
    };
    if (m_source.start(handler)) {
        m_isActive = true;
        log(u"[hotkey] Event tap created successfully"_s);
        return;
    }
    log(u"[hotkey] No Accessibility permission \u2014 will retry silently"_s);
    retry(0);
}

void HotkeyMonitor::retry(int attempt)
{
    if (attempt > 29) {
        log(u"[hotkey] Gave up waiting for Accessibility permission after 30 attempts"_s);
        return;
    }
    QPointer<HotkeyMonitor> self(this);
    QTimer::singleShot(m_retryIntervalMs, this, [self, attempt] {
        if (!self || self->m_isActive)
            return;
        auto handler = [self](const KeyEvent &event) {
            if (self)
                self->handle(event);
        };
        if (self->m_source.start(handler)) {
            self->m_isActive = true;
            self->log(u"[hotkey] Event tap created on retry "_s + QString::number(attempt + 1));
        } else {
            self->retry(attempt + 1);
        }
    });
}

HotkeyMonitor::Disposition HotkeyMonitor::handle(const KeyEvent &event)
{
    if (event.type == kDisabledByTimeout || event.type == kDisabledByUserInput)
        return dispatch(event);
    m_sourceFlags = event.flags;
    KeyEvent seen = event;
    seen.flags |= m_commandFlags;
    return dispatch(seen);
}

void HotkeyMonitor::sendHold(Hold hold, bool down)
{
    const bool dictation = hold == Hold::Dictation;
    const std::uint64_t mask = dictation ? kDictationFlag : kCommandOptionMask;
    m_commandFlags = down ? m_commandFlags | mask : m_commandFlags & ~mask;
    dispatch(KeyEvent{kFlagsChanged, dictation ? kDictationKeyCode : kOptionKeyCode,
                      m_sourceFlags | m_commandFlags});
}

void HotkeyMonitor::command(Hold hold, HoldCommand what)
{
    const bool dictation = hold == Hold::Dictation;
    const auto held = [&] { return dictation ? m_fnHeld : m_commandOptionHeld; };
    const auto locked = [&] { return dictation ? m_fnLocked : m_commandOptionLocked; };
    const bool recording = held() || locked();
    if (what == HoldCommand::Toggle)
        what = recording ? HoldCommand::Stop : HoldCommand::Start;
    log(u"[hotkey] "_s + (dictation ? u"Fn"_s : u"Cmd+Option"_s) + u" command: "_s +
        (what == HoldCommand::Start ? u"start"_s : u"stop"_s));
    const std::uint64_t mask = dictation ? kDictationFlag : kCommandOptionMask;
    if (what == HoldCommand::Start) {
        if (recording)
            return;
        sendHold(hold, true);
        // Refused (a voice command while dictating): nothing stays held for it.
        if (!held())
            m_commandFlags &= ~mask;
        return;
    }
    // A plain hold ends on release; a locked one on the next press of its keys.
    if (held())
        sendHold(hold, false);
    if (locked()) {
        sendHold(hold, true);
        sendHold(hold, false);
    }
}

HotkeyMonitor::Disposition HotkeyMonitor::dispatch(const KeyEvent &event)
{
    const Disposition result = [&] {
        if (event.type == kDisabledByTimeout || event.type == kDisabledByUserInput) {
            if (m_isActive) {
                m_source.restart();
                log(u"[hotkey] Re-enabled event tap after disable"_s);
            }
            return Disposition::Pass;
        }

        if (event.type == kFlagsChanged) {
            if (event.keyCode == kDictationKeyCode) {
                const bool fnDown = (event.flags & kDictationFlag) != 0;
                if (fnDown && !m_fnHeld) {
                    if (m_fnLocked) {
                        log(u"[hotkey] Fn UNLOCK \u2014 stopping"_s);
                        m_fnLocked = false;
                        m_fnHeld = false;
                        call(onVoiceTranscribeEnd);
                    } else {
                        log(u"[hotkey] Fn START"_s);
                        m_fnHeld = true;
                        call(onVoiceTranscribeStart);
                    }
                } else if (!fnDown && m_fnHeld) {
                    if (m_fnLocked) {
                        log(u"[hotkey] Fn released but LOCKED \u2014 continuing"_s);
                        m_fnHeld = false;
                    } else {
                        log(u"[hotkey] Fn END"_s);
                        m_fnHeld = false;
                        call(onVoiceTranscribeEnd);
                    }
                }
            }

            const bool bothDown = (event.flags & kCommandOptionMask) == kCommandOptionMask;
            if (!bothDown) {
                if (m_commandOptionHeld) {
                    if (m_commandOptionLocked) {
                        log(u"[hotkey] Cmd+Option released but LOCKED \u2014 continuing"_s);
                        m_commandOptionHeld = false;
                    } else {
                        log(u"[hotkey] Cmd+Option END (keyCode: "_s +
                            QString::number(event.keyCode) + u", cmd: "_s +
                            boolText(event.flags & kCommandFlag) + u", opt: "_s +
                            boolText(event.flags & kOptionFlag) + u")"_s);
                        m_commandOptionHeld = false;
                        call(onAICommandEnd);
                    }
                }
            } else if (!m_commandOptionHeld) {
                if (m_commandOptionLocked) {
                    log(u"[hotkey] Cmd+Option UNLOCK \u2014 stopping"_s);
                    m_commandOptionLocked = false;
                    m_commandOptionHeld = false;
                    call(onAICommandEnd);
                } else if (!m_fnHeld && !m_fnLocked) {
                    log(u"[hotkey] Cmd+Option START (keyCode: "_s + QString::number(event.keyCode) +
                        u")"_s);
                    m_commandOptionHeld = true;
                    call(onAICommandStart);
                }
            }
            return Disposition::Pass;
        }

        if (event.type == kKeyDown) {
            if (event.keyCode == kSpaceKeyCode) {
                const bool lockFn = m_fnHeld && !m_fnLocked;
                const bool lockCommand = !lockFn && m_commandOptionHeld && !m_commandOptionLocked;
                if (!lockFn && !lockCommand)
                    return Disposition::Pass;
                if (lockFn) {
                    log(u"[hotkey] Fn LOCKED (space)"_s);
                    m_fnLocked = true;
                } else {
                    log(u"[hotkey] Cmd+Option LOCKED (space)"_s);
                    m_commandOptionLocked = true;
                }
                QPointer<HotkeyMonitor> self(this);
                QMetaObject::invokeMethod(
                    this,
                    [self] {
                        if (self && self->onLockChanged)
                            self->onLockChanged(true);
                    },
                    Qt::QueuedConnection);
                return Disposition::Swallow;
            }
            if (event.keyCode == kBKeyCode &&
                (event.flags & kCommandShiftMask) == kCommandShiftMask) {
                call(onNotchToggle);
                return Disposition::Swallow;
            }
        }
        return Disposition::Pass;
    }();
    updateSpaceGrab();
    return result;
}

void HotkeyMonitor::updateSpaceGrab()
{
    // Space is swallowed exactly when it would lock a hold in progress.
    m_source.setSpaceGrabbed((m_fnHeld && !m_fnLocked) ||
                             (m_commandOptionHeld && !m_commandOptionLocked));
}

void HotkeyMonitor::pauseForPaste()
{
    m_source.pause();
}

void HotkeyMonitor::resumeAfterPaste()
{
    m_source.resume();
    // The keys' state is unknown after the synthetic chord; a hold a command started (maybe
    // while the paste ran) is known exactly and goes on until its stop.
    m_sourceFlags = 0;
    m_fnHeld = m_fnHeld && (m_commandFlags & kDictationFlag) != 0;
    m_commandOptionHeld =
        m_commandOptionHeld && (m_commandFlags & kCommandOptionMask) == kCommandOptionMask;
    updateSpaceGrab();
}

} // namespace velmora
