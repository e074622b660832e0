#!/usr/bin/env bash
# Hold-to-talk into a native Wayland window on a desktop that binds the keys itself (Sway,
# headless, with XWayland): Sway's `bindsym` runs `velmora --dictation start` when Right Ctrl
# goes down and `... stop` when it comes up (`--release`), the first with no DISPLAY and the
# second with another one than the app's, as a desktop's shortcut may; wtype holds the key
# while espeak-ng speaks into the test session's microphone. The real app runs through
# XWayland, as it chooses itself on a Wayland desktop. Each of two holds must be transcribed
# (the generated model's sentence), put on the clipboard through data-control and pasted with
# the compositor's virtual keyboard into a Qt text window running natively on Wayland, which
# keeps the focus throughout (the panel never takes it). Also: the self-test names the toggle
# command and the virtual keyboard (no portal on the test bus), and the command without a
# running Velmora fails with one line.
#
#   wayland_keys_e2e.sh VELMORA DEVSERVER TEXT-WINDOW MODEL-GENERATOR
#       (inside scripts/with-test-session)
set -euo pipefail
app="$1"
devserver="$2"
text_window="$3"
generator="$4"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/session.sh"
source "$here/wayland_session.sh"
e2e_session
trap 'wayland_session_stop; e2e_cleanup' EXIT
fail() {
    echo "wayland keys e2e: $*" >&2
    [[ -f "$log" ]] && sed 's/^/    log: /' "$log" >&2
    [[ -f "$work/app.log" ]] && sed 's/^/    app: /' "$work/app.log" >&2
    [[ -s "$work/window.log" ]] && sed 's/^/    window: /' "$work/window.log" | tail -n 20 >&2
    [[ -n "${_wl_dir:-}" && -f "$(wayland_session_log)" ]] &&
        sed 's/^/    sway: /' "$(wayland_session_log)" | tail -n 20 >&2
    exit 1
}
command -v wtype >/dev/null || fail "wtype is missing (scripts/setup installs it)"
[[ -n "$(find /usr/lib -path '*qt6/plugins/platforms/libqwayland-generic.so' -print -quit)" ]] ||
    fail "Qt's Wayland platform is missing (scripts/setup installs qt6-wayland)"

said="Dictation reached the window."
e2e_speech "$generator" "$said" "Please write this down for me, it is a short test."
# The speech's length (16-bit mono WAV: bytes after the 44-byte header / 2 / rate) plus 1 s.
rate="$(od -An -t u4 -j 24 -N 4 "$work/speech.wav" | tr -d ' ')"
hold_ms=$(( ($(stat -c %s "$work/speech.wav") - 44) * 1000 / 2 / rate + 1000 ))

cat >"$work/sway-keys" <<CONF
bindsym --no-repeat Control_R exec env -u DISPLAY '$app' --dictation start
bindsym --release Control_R exec env DISPLAY=:99 '$app' --dictation stop
CONF
WAYLAND_XWAYLAND=1 wayland_session_start "$work/sway-keys" ||
    fail "the Wayland session with XWayland did not start"
# The app chooses XWayland for itself; the text window is told to be a Wayland client.
unset QT_QPA_PLATFORM
# The headless session has no keyboard; a desktop has one. Without any, the seat offers none
# to the windows until a virtual one appears, and they may miss its first keys.
wtype -s 3600000 &
pids+=("$!")

# The focused window as Sway sees it: "TITLE SHELL" (xdg_shell: a native Wayland window).
focused_window() {
    swaymsg -t get_tree |
        jq -r '[.. | objects | select(.focused? == true)] | first | "\(.name) \(.shell // "-")"'
}
# How many times the text window holds the dictation.
pasted_count() { grep -oF -- "$said" "$work/window.txt" 2>/dev/null | wc -l; }

# Nothing runs yet: the command says so and fails.
if "$app" --dictation start >"$work/none.out" 2>"$work/none.err"; then
    fail "the toggle command succeeded without a running Velmora"
fi
[[ "$(wc -l <"$work/none.err")" -eq 1 ]] && grep -q "not running" "$work/none.err" ||
    fail "without a running Velmora the command wrote: $(cat "$work/none.err")"

"$app" --self-test >"$work/self-test.out" 2>&1 || fail "the self-test failed: $(cat "$work/self-test.out")"
for line in "global keys: toggle command" \
            "paste: virtual keyboard (wtype), else xdotool (X11 windows only)" \
            "clipboard: data-control (wl-copy)" "panel: xwayland override-redirect"; do
    grep -qxF "$line" "$work/self-test.out" ||
        fail "the self-test did not say '$line': $(cat "$work/self-test.out")"
done

e2e_service "$devserver"
e2e_settings "${e2e_ready[@]}" velmora_speech_model=base-q5_1
e2e_app "$app"
logged_more "[hotkey] Event tap created successfully" 0 20 || fail "the app did not start its keys"
logged_more "[VoiceService] Whisper model ready" 0 60 || fail "the speech model did not load"
e2e_window 20

# The notch panel, an XWayland window: the compositor must never give it the keyboard.
panel=""
for _ in $(seq 1 100); do
    panel="$(xwininfo -root -tree 2>/dev/null | awk '/"Velmora Notch"/ {print $1; exit}')"
    [[ -n "$panel" ]] && break
    sleep 0.1
done
[[ -n "$panel" ]] || fail "the notch panel did not appear"
# The X window with the keyboard focus is not the panel (none at all while a Wayland one has it).
panel_unfocused() { [[ "$(printf '%d' "$(xdotool getwindowfocus 2>/dev/null || echo 0)")" != "$(printf '%d' "$panel")" ]]; }

# The window dictated into: a native Wayland one, with the focus.
target="Dictation target"
QT_QPA_PLATFORM=wayland "$text_window" "$target" "$work/window.txt" >"$work/window.log" 2>&1 &
pids+=("$!")
focused=""
for _ in $(seq 1 100); do
    focused="$(focused_window)"
    [[ "$focused" == "$target xdg_shell" ]] && break
    swaymsg "[title=\"^$target\$\"] focus" >/dev/null 2>&1 || true
    sleep 0.1
done
[[ "$focused" == "$target xdg_shell" ]] ||
    fail "the Wayland text window did not take the focus (focused: $focused)"

for round in 1 2; do
    started="$(count_logged "[hotkey] Fn START")"
    ended="$(count_logged "[hotkey] Fn END")"
    written="$(count_logged "[VoiceService] Transcription: $said")"
    recordings="$(count_logged "[VoiceService] Recording started")"
    pasted="$(count_logged "[VoiceService] Paste keys sent")"
    # Held a little longer than the speech lasts: the sound server may take a moment to start
    # the recording on a busy machine.
    wtype -P Control_R -s "$hold_ms" -p Control_R &
    holder=$!
    logged_more "[hotkey] Fn START" "$started" || fail "holding Right Ctrl did not start (round $round)"
    logged_more "[VoiceService] Recording started" "$recordings" ||
        fail "the recording did not start (round $round)"
    panel_unfocused || fail "the panel took the keyboard focus while recording (round $round)"
    paplay "$work/speech.wav" || fail "paplay could not play into the test speaker"
    wait "$holder" || fail "wtype could not hold the key"
    logged_more "[hotkey] Fn END" "$ended" || fail "releasing Right Ctrl did not end it (round $round)"
    logged_more "[VoiceService] Transcription: $said" "$written" 60 ||
        fail "the dictation was not transcribed (round $round)"
    logged_more "[VoiceService] Paste keys sent" "$pasted" 10 ||
        fail "the paste keys were not sent (round $round)"
    for _ in $(seq 1 50); do (($(pasted_count) >= round)) && break; sleep 0.1; done
    (($(pasted_count) >= round)) ||
        fail "the native window holds '$(cat "$work/window.txt" 2>/dev/null)', not the dictation (round $round)"
    # The panel showed and went without taking the focus from the window.
    [[ "$(focused_window)" == "$target xdg_shell" ]] && panel_unfocused ||
        fail "after the paste the focus is on '$(focused_window)', not the text window (round $round)"
done
# Both are in the voice history, which the settings file keeps.
for _ in $(seq 1 50); do
    (($(grep -oF -- "$said" "$XDG_CONFIG_HOME/Velmora/Velmora.conf" | wc -l) >= 2)) && break
    sleep 0.2
done
(($(grep -oF -- "$said" "$XDG_CONFIG_HOME/Velmora/Velmora.conf" | wc -l) >= 2)) ||
    fail "the dictations are not in the voice history"
echo "wayland keys e2e: two holds through Sway's key bindings were pasted into a native Wayland window"
