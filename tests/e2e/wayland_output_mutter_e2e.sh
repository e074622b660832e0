#!/usr/bin/env bash
# GNOME's compositor, headless: Mutter 43 with XWayland, as an unprivileged user inside a D-Bus
# session of its own (as root the script runs itself again as nobody), with a sound server of its
# own whose microphone hears what is played into its speaker.
#   - `velmora --self-test` names the paths: the toggle command for the global keys (GNOME binds
#     it to a custom shortcut), the X11 clipboard that Mutter mirrors, the override-redirect
#     panel;
#   - text put on the clipboard by an X11 client that has no focus (no window at all) is what a
#     Wayland client pastes: Mutter mirrors it;
#   - the real app's notch panel is an override-redirect XWayland window at the top centre;
#   - a hold: `velmora --dictation start` (without DISPLAY) and `... stop` (with another one),
#     as a GNOME custom shortcut runs them, while espeak-ng speaks into the microphone; the
#     transcription; nothing on this desktop can send the paste keys (no portal answers for
#     remote control, and xdotool reaches no Wayland window), so the panel shows the text with
#     Copy and the hint to press Ctrl+V, without taking the keyboard from the native Wayland
#     text window; Ctrl+V pressed there, as the user following the hint would, pastes the
#     dictation (the app's X11 clipboard, which Mutter mirrors).
# Mutter's seat gets a keyboard from its remote-desktop interface (the probe's session, which
# also presses Ctrl+V): without one no Wayland client has the focus. Exit 77 (skipped) where
# Mutter, XWayland or the sound tools are not installed.
#
#   wayland_output_mutter_e2e.sh VELMORA DEVSERVER PROBE TEXT-WINDOW MODEL-GENERATOR
set -euo pipefail
here="$(dirname "$(readlink -f "$0")")"
source "$here/session.sh"
app="$1"
devserver="$2"
probe="$3"
textwin="$4"
generator="$5"

for program in mutter Xwayland wl-paste dbus-run-session xwininfo xdotool espeak-ng paplay \
               pulseaudio pactl python3; do
    command -v "$program" >/dev/null || { echo "skipped: $program is not installed"; exit 77; }
done
ls /usr/lib/*/qt6/plugins/platforms/libqwayland-generic.so >/dev/null 2>&1 ||
    { echo "skipped: Qt's Wayland platform (qt6-wayland) is not installed"; exit 77; }

wayland_e2e_as_nobody "$0" "$@"

e2e_session
export XDG_RUNTIME_DIR="$work/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM PULSE_SERVER
# The coprocesses' input is closed first: they end on their own.
trap 'exec 4>&- 5>&- 2>/dev/null || true; e2e_cleanup' EXIT
# Reads the clipboard as a Wayland client until it holds $1 (up to about 6 s); leaves what was
# read last in $pasted.
wayland_clipboard_is() {
    pasted=""
    for _ in $(seq 1 30); do
        pasted="$(timeout 5 wl-paste --no-newline 2>> "$work/wl-paste.log" || true)"
        [[ "$pasted" == "$1" ]] && return 0
        sleep 0.2
    done
    return 0
}
fail() {
    echo "wayland output e2e (mutter): $*" >&2
    e2e_dump_logs
    exit 1
}
e2e_sound

# Mutter runs a child with the session's variables: it hands them over and lives as long as
# Mutter does.
mutter --headless --wayland --virtual-monitor 1280x800 -- \
    sh -c "env > '$work/session.env.tmp' && mv '$work/session.env.tmp' '$work/session.env' &&
           while kill -0 \$PPID 2>/dev/null; do sleep 0.5; done" \
    > "$work/mutter.log" 2>&1 &
pids+=("$!")
for _ in $(seq 1 150); do [[ -s "$work/session.env" ]] && break; sleep 0.1; done
[[ -s "$work/session.env" ]] || fail "mutter did not start"
for name in WAYLAND_DISPLAY DISPLAY XAUTHORITY; do
    export "$(grep "^$name=" "$work/session.env")"
done
export XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_TYPE=wayland

# 1. The paths the app takes here (no portal backend for GNOME is installed: the portal paths
#    say so, which is not what this script checks).
"$app" --self-test > "$work/self-test.log" 2>&1 || fail "the self-test failed"
for line in "global keys: toggle command" "clipboard: xwayland (mirrored by the compositor)" \
            "panel: xwayland override-redirect"; do
    grep -qxF "$line" "$work/self-test.log" || fail "the self-test did not say: $line"
done
# No portal here serves remote control (it may not answer at all), and xdotool reaches X11
# windows only.
grep -qx "paste: portal.*, else xdotool (X11 windows only)" "$work/self-test.log" ||
    fail "the self-test names another paste path: $(grep '^paste:' "$work/self-test.log")"

# 2. The X11 clipboard, owned by a client with no window and no focus, read by a Wayland client.
coproc KEYBOARD { exec "$probe" mutter-keyboard 2> "$work/keyboard.log"; }
pids+=("$KEYBOARD_PID")
exec 4>&"${KEYBOARD[1]}"
read -r -t 10 ready <&"${KEYBOARD[0]}" || fail "no keyboard for the seat"
text="Dictated on GNOME: naïve café, 'quoted' \$(not run)"
coproc HOLDER { QT_QPA_PLATFORM=xcb exec "$probe" hold-clipboard "$text" 2> "$work/holder.log"; }
pids+=("$HOLDER_PID")
exec 5>&"${HOLDER[1]}"
read -r -t 10 ready <&"${HOLDER[0]}" || fail "the X11 client did not take the clipboard"
wayland_clipboard_is "$text"
[[ "$pasted" == "$text" ]] || fail "a Wayland client read '$pasted'"
exec 5>&-

# 3. The notch panel: the real app against the local service, with the speech model that
#    writes the sentence below for any speech.
said="Dictation reached the GNOME window."
e2e_speech "$generator" "$said" "Please write this down for me, it is a short test."
e2e_override_panel "$app" "$devserver" velmora_speech_model=base-q5_1
logged_more "[VoiceService] Whisper model ready" 0 60 || fail "the speech model did not load"
compact="$(xwininfo -id "$panel" | awk '/^ *Height:/ {print $NF}')"

# 4. The window dictated into: a native Wayland one, opened last so that it has the focus.
QT_QPA_PLATFORM=wayland "$textwin" "Velmora GNOME target" "$work/typed.txt" \
    > "$work/textwindow.log" 2>&1 &
pids+=("$!")
# The window writes its (empty) text once it has shown; typing proves the focus further down.
sleep 2
# The X window with the keyboard focus is never the panel (none at all while a Wayland one has it).
panel_unfocused() { [[ "$(printf '%d' "$(xdotool getwindowfocus 2>/dev/null || echo 0)")" != "$(printf '%d' "$panel")" ]]; }

# 5. A hold by the toggle command, run as a GNOME custom shortcut runs it: without the app's
#    DISPLAY, the second time with another one.
env -u DISPLAY "$app" --dictation start > "$work/toggle.log" 2>&1 || fail "the start command failed"
logged "[hotkey] Fn START" || fail "the start command did not start a dictation"
logged_more "[VoiceService] Recording started" 0 || fail "the recording did not start"
panel_unfocused || fail "the panel took the keyboard focus while recording"
paplay "$work/speech.wav" || fail "paplay could not play into the test speaker"
env DISPLAY=:99 "$app" --dictation stop >> "$work/toggle.log" 2>&1 || fail "the stop command failed"
logged "[hotkey] Fn END" || fail "the stop command did not end the dictation"
logged_more "[VoiceService] Transcription: $said" 0 60 || fail "the dictation was not transcribed"

# 6. Nothing can send the paste keys here: the app says so and keeps the text in view, on the
#    clipboard, in a panel grown from its compact size, which has not taken the focus.
logged_more "[VoiceService] Paste failed" 0 10 || fail "the app did not report the failed paste"
(($(count_logged "[VoiceService] Paste keys sent") == 0)) ||
    fail "the app counted keys sent to no window as a paste"
# Its height once it has stopped growing.
height=0
for _ in $(seq 1 50); do
    last="$height"
    sleep 0.2
    height="$(xwininfo -id "$panel" | awk '/^ *Height:/ {print $NF}')"
    ((height > compact + 60 && height == last)) && break
done
((height > compact + 60)) || fail "the panel did not open for the text (height $height)"
xwininfo -id "$panel" | grep -q "Override Redirect State: yes" || fail "the open panel is managed"
panel_unfocused || fail "the panel with the text took the keyboard focus"
[[ -z "${E2E_SHOTS:-}" ]] || import -window "$panel" "$E2E_SHOTS/wayland-mutter-unpasted.png" || true
wayland_clipboard_is "$said"
[[ "$pasted" == "$said" ]] || fail "the clipboard holds '$pasted', not the dictation"
[[ ! -s "$work/typed.txt" ]] || fail "the text window holds '$(cat "$work/typed.txt")' before any paste"

# 7. The user follows the hint: Ctrl+V, through Mutter's remote-desktop keyboard, into the
#    focused Wayland window.
echo "ctrl+v" >&4
read -r -t 10 sent <&"${KEYBOARD[0]}" && [[ "$sent" == sent ]] || fail "Mutter did not take Ctrl+V"
for _ in $(seq 1 50); do [[ "$(cat "$work/typed.txt" 2>/dev/null)" == "$said" ]] && break; sleep 0.1; done
[[ "$(cat "$work/typed.txt" 2>/dev/null)" == "$said" ]] ||
    fail "after Ctrl+V the text window holds '$(cat "$work/typed.txt" 2>/dev/null)'"
panel_unfocused || fail "the panel holds the keyboard focus after the paste"
echo "wayland output e2e (mutter): passed"
