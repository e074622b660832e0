#!/usr/bin/env bash
# The GNOME paths in a headless Mutter 43 session with XWayland, as an unprivileged user inside
# a D-Bus session of its own (as root the script runs itself again as nobody).
#   - `velmora --self-test` names the paths: the X11 clipboard that Mutter mirrors, the
#     override-redirect panel;
#   - text put on the clipboard by an X11 client that has no focus (no window at all) is what a
#     Wayland client pastes: Mutter mirrors it;
#   - the real app's notch panel is an override-redirect XWayland window at the top centre.
# Mutter's seat gets a keyboard from its remote-desktop interface: without one no Wayland client
# has the focus wl-paste needs to read the clipboard. Exit 77 (skipped) where Mutter or XWayland
# is not installed.
#
#   wayland_output_mutter_e2e.sh VELMORA DEVSERVER PROBE
set -euo pipefail
source "$(dirname "$(readlink -f "$0")")/session.sh"
app="$1"
devserver="$2"
probe="$3"

for program in mutter Xwayland wl-paste dbus-run-session xwininfo; do
    command -v "$program" >/dev/null || { echo "skipped: $program is not installed"; exit 77; }
done

if [[ $(id -u) -eq 0 ]]; then
    exec setpriv --reuid=65534 --regid=65534 --clear-groups \
        env -i PATH="$PATH" HOME=/tmp LANG=C.UTF-8 ${E2E_KEEP:+E2E_KEEP="$E2E_KEEP"} "$0" "$@"
fi
if [[ -z "${VELMORA_E2E_BUS:-}" ]]; then
    export VELMORA_E2E_BUS=1
    exec dbus-run-session -- "$0" "$@"
fi

work="$(mktemp -d)"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
       XDG_DATA_HOME="$work/home/.local/share" XDG_CACHE_HOME="$work/home/.cache" \
       XDG_RUNTIME_DIR="$work/run"
mkdir -p "$XDG_CONFIG_HOME/Velmora" "$XDG_DATA_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
pids=()
cleanup() {
    exec 4>&- 5>&- 2>/dev/null || true
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    [[ -n "${E2E_KEEP:-}" ]] || rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "wayland output e2e (mutter): $*" >&2
    for log in "$work"/*.log; do [[ -s "$log" ]] && sed "s|^|    $(basename "$log"): |" "$log" | tail -n 20 >&2; done
    exit 1
}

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
for line in "clipboard: xwayland (mirrored by the compositor)" "panel: xwayland override-redirect"; do
    grep -qxF "$line" "$work/self-test.log" || fail "the self-test did not say: $line"
done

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
pasted=""
for _ in $(seq 1 30); do
    pasted="$(timeout 5 wl-paste --no-newline 2>> "$work/wl-paste.log" || true)"
    [[ "$pasted" == "$text" ]] && break
    sleep 0.2
done
[[ "$pasted" == "$text" ]] || fail "a Wayland client read '$pasted'"

# 3. The notch panel: the real app against the local service.
e2e_override_panel "$app" "$devserver"
echo "wayland output e2e (mutter): passed"
