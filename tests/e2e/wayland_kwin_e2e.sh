#!/usr/bin/env bash
# KDE Plasma's compositor, headless: KWin 5.27 (`--virtual`, with XWayland) and the desktop
# portal with its KDE backend, as an unprivileged user inside a D-Bus session of its own (as root
# the script runs itself again as nobody), with a sound server of its own whose microphone hears
# what is played into its speaker.
#   - `velmora --self-test` names the paths: the portal for the global keys and for paste,
#     data-control for the clipboard, the override-redirect panel, the portal screenshot;
#   - text put on the clipboard through data-control is what a Wayland client pastes;
#   - a screenshot through the portal is not black;
#   - the real app: its notch panel is an override-redirect XWayland window at the top centre;
#     it binds its shortcuts through the GlobalShortcuts portal; Super+Alt+Space held in KWin
#     (keys from KWin's fake-input protocol, which reach its global shortcuts) while espeak-ng
#     speaks is a dictation, transcribed, twice; each text is pasted through the RemoteDesktop
#     portal into a native Wayland text window.
# Exit 77 (skipped) where KWin, its portal backend, XWayland or the keys tool is missing.
#
#   wayland_kwin_e2e.sh VELMORA DEVSERVER PROBE KWIN-KEYS TEXT-WINDOW MODEL-GENERATOR
set -euo pipefail
here="$(dirname "$(readlink -f "$0")")"
source "$here/session.sh"
source "$here/wayland_session.sh"
app="$1"
devserver="$2"
probe="$3"
keys="$4"
textwin="$5"
generator="$6"

[[ -x "$keys" ]] || { echo "skipped: the keys tool was not built (plasma-wayland-protocols is missing)"; exit 77; }
for program in kwin_wayland Xwayland wl-paste dbus-run-session gdbus xwininfo xdpyinfo convert \
               espeak-ng paplay pulseaudio pactl python3; do
    command -v "$program" >/dev/null || { echo "skipped: $program is not installed"; exit 77; }
done
[[ -x /usr/libexec/xdg-desktop-portal ]] || { echo "skipped: xdg-desktop-portal is not installed"; exit 77; }
ls /usr/lib/*/libexec/xdg-desktop-portal-kde >/dev/null 2>&1 ||
    { echo "skipped: xdg-desktop-portal-kde is not installed"; exit 77; }
ls /usr/lib/*/qt6/plugins/platforms/libqwayland-generic.so >/dev/null 2>&1 ||
    { echo "skipped: Qt's Wayland platform (qt6-wayland) is not installed"; exit 77; }

wayland_e2e_as_nobody "$0" "$@"

e2e_session
# What the bus started for this test (the portal, its backends, the document store) ends with
# it, before KWin goes: left running, it would hold the test's output open, and the document
# store's mount the runtime folder.
stop_bus_services() {
    local name pid
    [[ -n "${XDG_RUNTIME_DIR:-}" ]] && fusermount3 -u "$XDG_RUNTIME_DIR/doc" 2>/dev/null || true
    for name in $(gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus                       -m org.freedesktop.DBus.ListNames 2>/dev/null | grep -o "':[0-9.]*'" | tr -d "'"); do
        pid="$(gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus                    -m org.freedesktop.DBus.GetConnectionUnixProcessID "$name" 2>/dev/null |
               grep -o '[0-9]\+' | tail -n1 || true)"
        [[ -n "$pid" && "$pid" != "$$" ]] && kill "$pid" 2>/dev/null || true
    done
}
trap 'stop_bus_services; kwin_session_stop; e2e_cleanup' EXIT
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM PULSE_SERVER
export VELMORA_TOKEN_STORE=file
fail() {
    echo "wayland kwin e2e: $*" >&2
    e2e_dump_logs
    [[ -n "${_kw_dir:-}" && -f "$(kwin_session_log)" ]] &&
        sed 's/^/    kwin: /' "$(kwin_session_log)" | tail -n 30 >&2
    exit 1
}
# The sound server: a null speaker and a microphone that hears it.
e2e_sound

# KWin lets a program use its fake input only when a desktop entry names the program and the
# protocol; it finds entries in the data folders (here the test's own).
mkdir -p "$XDG_DATA_HOME/applications"
cat > "$XDG_DATA_HOME/applications/velmora-e2e-keys.desktop" <<ENTRY
[Desktop Entry]
Type=Application
Name=Velmora end-to-end keys
Exec=$(readlink -f "$keys")
NoDisplay=true
X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input
ENTRY

kwin_session_start || fail "KWin did not start"
# The portal and its backend are started by the bus: they need the session's variables.
dbus-update-activation-environment HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME \
    XDG_RUNTIME_DIR WAYLAND_DISPLAY DISPLAY XDG_CURRENT_DESKTOP XDG_SESSION_TYPE PULSE_SERVER
portal_has() {
    gdbus call --session -d org.freedesktop.portal.Desktop -o /org/freedesktop/portal/desktop \
        -m org.freedesktop.DBus.Properties.Get "org.freedesktop.portal.$1" version \
        > /dev/null 2>&1
}
for _ in $(seq 1 150); do portal_has GlobalShortcuts && break; sleep 0.1; done
portal_has GlobalShortcuts || fail "the desktop portal offers no global shortcuts"

# 1. The paths the app takes here.
"$app" --self-test > "$work/self-test.log" 2>&1 || fail "the self-test failed"
for line in "global keys: portal" "paste: portal, else xdotool (X11 windows only)" \
            "clipboard: data-control (wl-copy)" "panel: xwayland override-redirect" \
            "screenshot: portal"; do
    grep -qxF "$line" "$work/self-test.log" || fail "the self-test did not say: $line"
done

# 2. The clipboard through data-control, as a Wayland client reads it.
text="Dictated on KDE: naïve café, 'quoted' \$(not run)"
"$probe" copy "$text" 2>> "$work/probe.log" || fail "the clipboard was not set"
[[ "$(wl-paste --no-newline)" == "$text" ]] || fail "wl-paste read '$(wl-paste --no-newline)'"

# 3. The real app: its panel at the top centre, its shortcuts bound through the portal.
said="Dictation reached the KDE window."
e2e_speech "$generator" "$said" "Please write this down for me, it is a short test."
e2e_override_panel "$app" "$devserver" "velmora_speech_model=base-q5_1"
# The portal's answer (with the keys the desktop chose) is on the app's standard error.
for _ in $(seq 1 200); do grep -qF "[hotkey] Portal shortcuts bound" "$work/app.log" && break; sleep 0.1; done
bound="$(grep -F "[hotkey] Portal shortcuts bound" "$work/app.log" || true)"
[[ "$bound" == *"dictation: Meta+Alt+Space"* ]] ||
    fail "the desktop did not bind Super+Alt+Space for dictation: ${bound:-no answer}"
logged_more "[VoiceService] Whisper model ready" 0 60 || fail "the speech model did not load"

# 4. The window the dictation goes to: a native Wayland one, opened last so that it has the
#    focus.
QT_QPA_PLATFORM=wayland "$textwin" "Velmora KWin target" "$work/typed.txt" \
    > "$work/textwindow.log" 2>&1 &
pids+=("$!")
sleep 2

# 5. Two dictations: Super+Alt+Space held in KWin while the speech plays into the microphone;
#    each is pasted (Ctrl+V through the portal's remote-control session, made at the first
#    paste and kept) into the text window.
rate="$(od -An -t u4 -j 24 -N 4 "$work/speech.wav" | tr -d ' ')"
hold_ms=$(( ($(stat -c %s "$work/speech.wav") - 44) * 1000 / 2 / rate + 1500 ))
pasted() { grep -oF -- "$said" "$work/typed.txt" 2>/dev/null | wc -l; }
for round in 1 2; do
    started="$(count_logged "[hotkey] Fn START")"
    ended="$(count_logged "[hotkey] Fn END")"
    written="$(count_logged "[VoiceService] Transcription: $said")"
    recordings="$(count_logged "[VoiceService] Recording started")"
    "$keys" hold "$hold_ms" super alt space 2>> "$work/keys.log" &
    holder=$!
    logged_more "[hotkey] Fn START" "$started" ||
        fail "holding Super+Alt+Space did not start a dictation (round $round)"
    logged_more "[VoiceService] Recording started" "$recordings" ||
        fail "the recording did not start (round $round)"
    paplay "$work/speech.wav" || fail "paplay could not play into the test speaker"
    wait "$holder" || fail "the keys tool could not hold the chord"
    logged_more "[hotkey] Fn END" "$ended" ||
        fail "releasing Super+Alt+Space did not end the dictation (round $round)"
    # Held for seconds, the chord repeats (Activated again and again): still one dictation.
    (($(count_logged "[hotkey] Fn START") == started + 1)) ||
        fail "the held chord started more than one dictation (round $round)"
    logged_more "[VoiceService] Transcription: $said" "$written" 60 ||
        fail "the dictation was not transcribed (round $round)"
    # The paste goes through the RemoteDesktop portal. KDE's backend asks nothing for a session
    # with a keyboard only (it shows a notification that input is being controlled): no key is
    # pressed here, and the text lands in the focused window.
    for _ in $(seq 1 100); do (($(pasted) >= round)) && break; sleep 0.2; done
    (($(pasted) == round)) ||
        fail "after round $round the text window holds '$(cat "$work/typed.txt" 2>/dev/null)'"
done

# 6. A screenshot through the portal (non-interactive): the screen's size, not black. KDE's
#    backend saves it in the Pictures folder first and answers "cancelled" when there is none:
#    the home has one, as a desktop user's home does.
mkdir -p "$HOME/Pictures"
"$probe" screenshot "$work/screen.png" 2>> "$work/probe.log" || fail "no screenshot"
[[ "$(identify -format %wx%h "$work/screen.png")" == 1280x800 ]] ||
    fail "the screenshot is $(identify -format %wx%h "$work/screen.png"), not the screen's size"
# The desktop itself is black (no Plasma shell): the windows on it (the white text window, the
# app's) must show, not just the pointer.
lit="$(convert "$work/screen.png" -format '%[fx:int(1000*mean)]' info:)"
((lit > 20)) || fail "the screenshot is black (mean brightness $lit/1000)"
[[ -z "${E2E_SHOTS:-}" ]] || cp "$work/screen.png" "$E2E_SHOTS/wayland-kwin-screen.png"
echo "wayland kwin e2e: passed"
