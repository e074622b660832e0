#!/usr/bin/env bash
# The global keys through the real app: holding the dictation key (Right Ctrl) starts and
# ends a dictation; Space during the hold locks it, swallowed, until the key is pressed again;
# Super+Shift+B reaches the app and not the focused window. The focused window is the test's
# own (xev, which prints every key it receives).
# Then a dictation with the real speech engine: the model placed for the app is a generated one
# that writes a known sentence for any audio; the key is held while espeak-ng speaks into the
# session's speaker (which the microphone hears), and on release the sentence must be pasted
# into a focused text window and kept in the voice history. The same again with the Space lock.
# Screenshots of the Voice tab go to $E2E_SHOTS (default: a temporary folder).
#
#   dictation_keys_e2e.sh VELMORA DEVSERVER TEXT-WINDOW MODEL-GENERATOR
#       (inside scripts/with-test-session)
set -euo pipefail
app="$1"
devserver="$2"
text_window="$3"
generator="$4"
source "$(dirname "$(readlink -f "$0")")/session.sh"
e2e_session
shots="${E2E_SHOTS:-$work/shots}"
mkdir -p "$shots"
fail() {
    echo "dictation keys e2e: $*" >&2
    [[ -f "$log" ]] && sed 's/^/    log: /' "$log" >&2
    import -window root "$shots/dictation-failure.png" 2>/dev/null || true
    exit 1
}

# The speech model, placed by hand: whatever is spoken, it writes $said.
said="Dictation reached the window."
e2e_speech "$generator" "$said" "Please write this down for me, it is a short test."

e2e_service "$devserver"
e2e_settings "${e2e_ready[@]}" velmora_speech_model=base-q5_1
e2e_app "$app"
e2e_window
logged "[hotkey] Event tap created successfully" || fail "the keys are not observed"
sleep 1.5
xdotool mousemove --window "$window" 78 137 click 1   # Voice tab
sleep 1.5
import -window root "$shots/20-voice-tab.png"

# The test's own window, with the focus.
xev -geometry 300x200+560+440 -name e2e-keys > "$work/xev.log" 2>&1 &
pids+=("$!")
target=""
for _ in $(seq 1 50); do
    target="$(xdotool search --onlyvisible --name '^e2e-keys$' 2>/dev/null | head -n1 || true)"
    [[ -n "$target" ]] && break
    sleep 0.1
done
[[ -n "$target" ]] || fail "the test's window did not appear"
xdotool windowactivate --sync "$target" 2>/dev/null || xdotool windowfocus --sync "$target"
sleep 0.5
# Key presses the window received with this keysym (a release on its own is no keystroke: the
# locking Space is released after the grab is gone).
presses() {
    awk -v sym="keysym $1" '/^KeyPress/ {p = 1} /^KeyRelease/ {p = 0} p && index($0, sym) {n++}
                            END {print n + 0}' "$work/xev.log"
}

# Super+Shift+B goes to the app only; other keys still reach the window.
xdotool key super+shift+b
xdotool key x
sleep 0.5
[[ "$(presses '0x78, x')" -ge 1 ]] || fail "the focused window receives no keys"
[[ "$(presses '0x42, B')" -eq 0 && "$(presses '0x62, b')" -eq 0 ]] \
    || fail "Super+Shift+B reached the focused window"

# A hold: start and end.
xdotool keydown Control_R
logged "[hotkey] Fn START" || fail "holding Right Ctrl was not seen"
logged "mode: transcribe" || fail "the voice service was not asked to record"
sleep 0.3
xdotool keyup Control_R
logged "[hotkey] Fn END" || fail "releasing Right Ctrl was not seen"
logged "[VoiceService] stopRecording() called" || fail "the voice service was not asked to stop"

# Space locks the hold and is swallowed; releasing continues; pressing again ends it.
spaces_before="$(presses '0x20, space')"
xdotool keydown Control_R
sleep 0.3
xdotool key space
logged "[hotkey] Fn LOCKED (space)" || fail "Space did not lock the dictation"
xdotool keyup Control_R
logged "[hotkey] Fn released but LOCKED" || fail "releasing after the lock ended the dictation"
sleep 0.3
[[ "$(presses '0x20, space')" -eq "$spaces_before" ]] || fail "the locking Space reached the window"
xdotool keydown Control_R
logged "[hotkey] Fn UNLOCK" || fail "pressing the key again did not end the locked dictation"
xdotool keyup Control_R
# Space reaches the window again once nothing is held.
xdotool key space
sleep 0.3
[[ "$(presses '0x20, space')" -gt "$spaces_before" ]] || fail "Space stayed swallowed after the hold"

xdotool windowactivate --sync "$window" 2>/dev/null || true
sleep 1
import -window root "$shots/21-voice-empty.png"

# Dictation with the real engine, into a text window that has the focus.
"$text_window" e2e-text "$work/pasted.txt" >/dev/null 2>&1 &
pids+=("$!")
editor=""
for _ in $(seq 1 50); do
    editor="$(xdotool search --onlyvisible --name '^e2e-text$' 2>/dev/null | head -n1 || true)"
    [[ -n "$editor" ]] && break
    sleep 0.1
done
[[ -n "$editor" ]] || fail "the text window did not appear"
pasted() { cat "$work/pasted.txt" 2>/dev/null || true; }
# Waits up to 30 s for the text window to hold $1.
holds() {
    for _ in $(seq 1 300); do [[ "$(pasted)" == "$1" ]] && return 0; sleep 0.1; done
    return 1
}
dictate() { # how: hold | lock
    xdotool windowactivate --sync "$editor" 2>/dev/null || xdotool windowfocus --sync "$editor"
    sleep 0.3
    local started pastes
    started="$(count_logged "[VoiceService] Recording started")"
    pastes="$(count_logged "[VoiceService] Transcription: $said")"
    xdotool keydown Control_R
    logged_more "[VoiceService] Recording started" "$started" || fail "the recording did not start"
    if [[ "$1" == lock ]]; then
        xdotool key space
        xdotool keyup Control_R
        logged "[hotkey] Fn released but LOCKED" || fail "the Space lock did not hold"
    fi
    paplay "$work/speech.wav" || fail "paplay could not play into the test speaker"
    if [[ "$1" == lock ]]; then
        xdotool keydown Control_R
        xdotool keyup Control_R
    else
        xdotool keyup Control_R
    fi
    logged_more "[VoiceService] Transcription: $said" "$pastes" 30 ||
        fail "the engine did not write the model's text ($1)"
}
dictate hold
holds "$said" || fail "the text window holds \"$(pasted)\", not \"$said\""
dictate lock
holds "$said$said" || fail "after the locked dictation the window holds \"$(pasted)\""
# Both are in the voice history, which the settings file keeps.
for _ in $(seq 1 50); do
    (($(grep -oF -- "$said" "$XDG_CONFIG_HOME/Velmora/Velmora.conf" | wc -l) >= 2)) && break
    sleep 0.2
done
(($(grep -oF -- "$said" "$XDG_CONFIG_HOME/Velmora/Velmora.conf" | wc -l) >= 2)) ||
    fail "the dictations are not in the voice history"

xdotool windowactivate --sync "$window" 2>/dev/null || true
sleep 1
import -window root "$shots/23-voice-dictated.png"
echo "dictation keys e2e: the hold, the Space lock and Super+Shift+B reached the app, not the window;"
echo "  the engine's text was pasted into the focused window and kept in the history, twice"
