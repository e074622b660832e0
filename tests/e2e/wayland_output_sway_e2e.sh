#!/usr/bin/env bash
# The Wayland output paths in a headless Sway (wlroots) session with XWayland, the desktop
# portal and its wlr screenshot backend, as an unprivileged user inside a D-Bus session of its
# own (Sway refuses to run as root: as root the script runs itself again as nobody).
#   - `velmora --self-test` names the paths: the compositor's virtual keyboard for paste (the
#     portal answers no RemoteDesktop here), data-control for the clipboard, the
#     override-redirect panel, the portal screenshot;
#   - a screenshot through the portal shows the session's orange background (not black) and the
#     portal's temporary file is gone afterwards;
#   - text put on the clipboard with no window of ours focused is what a Wayland client pastes;
#   - the real app's notch panel is an override-redirect XWayland window at the top centre, and
#     the compositor draws it there (a portal screenshot is dark there, orange beside it).
# Exit 77 (skipped) where Sway, XWayland or the portal is not installed.
#
#   wayland_output_sway_e2e.sh VELMORA DEVSERVER PROBE
set -euo pipefail
source "$(dirname "$(readlink -f "$0")")/session.sh"
app="$1"
devserver="$2"
probe="$3"

for program in sway Xwayland grim wl-paste pipewire dbus-run-session gdbus xwininfo convert; do
    command -v "$program" >/dev/null || { echo "skipped: $program is not installed"; exit 77; }
done
for program in xdg-desktop-portal xdg-desktop-portal-wlr xdg-desktop-portal-gtk; do
    [[ -x /usr/libexec/$program ]] || { echo "skipped: $program is not installed"; exit 77; }
done

wayland_e2e_as_nobody "$0" "$@"

work="$(mktemp -d)"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
       XDG_DATA_HOME="$work/home/.local/share" XDG_CACHE_HOME="$work/home/.cache" \
       XDG_RUNTIME_DIR="$work/run"
mkdir -p "$XDG_CONFIG_HOME/Velmora" "$XDG_DATA_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    # The portal's document store mounts itself in the runtime folder while the bus lives.
    fusermount3 -u "$XDG_RUNTIME_DIR/doc" 2>/dev/null || true
    [[ -n "${E2E_KEEP:-}" ]] || rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "wayland output e2e: $*" >&2
    for log in "$work"/*.log; do [[ -s "$log" ]] && sed "s|^|    $(basename "$log"): |" "$log" | tail -n 20 >&2; done
    exit 1
}
# "R,G,B" of the pixel X,Y of a picture.
pixel() {
    convert "$1" -format "%[fx:int(255*p{$2,$3}.r)],%[fx:int(255*p{$2,$3}.g)],%[fx:int(255*p{$2,$3}.b)]" info:
}
orange() { [[ "$1" =~ ^(2[3-5][0-9]),(1[2-4][0-9]),([0-9]|[1-3][0-9])$ ]]; }
dark() { local IFS=,; set -- $1; (( $1 < 60 && $2 < 60 && $3 < 60 )); }

# The compositor: one 1280 x 800 output with an orange background; the main window, once it
# shows, goes to the scratchpad so the background stays in view around the panel.
cat > "$work/sway.config" <<CONFIG
xwayland enable
output HEADLESS-1 resolution 1280x800 bg #ff8800 solid_color
for_window [title="^Velmora\$"] move scratchpad
exec env > "$work/sway.env.tmp" && mv "$work/sway.env.tmp" "$work/sway.env"
CONFIG
WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman XDG_CURRENT_DESKTOP=sway \
    sway -c "$work/sway.config" > "$work/sway.log" 2>&1 &
pids+=("$!")
for _ in $(seq 1 100); do [[ -s "$work/sway.env" ]] && break; sleep 0.1; done
[[ -s "$work/sway.env" ]] || fail "sway did not start"
export "$(grep '^WAYLAND_DISPLAY=' "$work/sway.env")" "$(grep '^DISPLAY=' "$work/sway.env")"
export XDG_CURRENT_DESKTOP=sway XDG_SESSION_TYPE=wayland
# The portal's backends for this desktop only: xdg-desktop-portal 1.16 falls back to any
# installed backend for an interface the desktop's own lack (KDE's RemoteDesktop), which would
# make what the app finds here depend on the machine.
mkdir -p "$work/portals"
ln -s /usr/share/xdg-desktop-portal/portals/wlr.portal /usr/share/xdg-desktop-portal/portals/gtk.portal \
    "$work/portals/"
export XDG_DESKTOP_PORTAL_DIR="$work/portals"
# The screenshot backend records through PipeWire's daemon, which it needs to start at all.
pipewire > "$work/pipewire.log" 2>&1 &
pids+=("$!")
dbus-update-activation-environment XDG_RUNTIME_DIR WAYLAND_DISPLAY DISPLAY XDG_CURRENT_DESKTOP \
    XDG_SESSION_TYPE XDG_DESKTOP_PORTAL_DIR

# The portal starts on first use and finds its backends; wait until it offers screenshots.
portal_up() {
    gdbus call --session -d org.freedesktop.portal.Desktop -o /org/freedesktop/portal/desktop \
        -m org.freedesktop.DBus.Properties.Get org.freedesktop.portal.Screenshot version \
        > /dev/null 2>&1
}
for _ in $(seq 1 100); do portal_up && break; sleep 0.1; done
portal_up || fail "the desktop portal offers no screenshots"

# 1. The paths the app takes here.
"$app" --self-test > "$work/self-test.log" 2>&1 || fail "the self-test failed"
for line in "paste: virtual keyboard, else xdotool (X11 windows only)" \
            "clipboard: data-control (wl-copy)" "panel: xwayland override-redirect" \
            "screenshot: portal"; do
    grep -qxF "$line" "$work/self-test.log" || fail "the self-test did not say: $line"
done

# 2. A screenshot through the portal, not black; the backend's file in /tmp is removed.
"$probe" screenshot "$work/background.png" 2> "$work/probe.log" || fail "no screenshot"
[[ "$(identify -format %wx%h "$work/background.png")" == 1280x800 ]] || fail "the screenshot is not the screen's size"
colour="$(pixel "$work/background.png" 640 400)"
orange "$colour" || fail "the screenshot is not the session's background (centre $colour)"
[[ ! -e /tmp/out.png || "$(stat -c %u /tmp/out.png)" != "$(id -u)" ]] || fail "the portal's file was left behind"

# 3. The clipboard, set with no window of ours on screen, as a Wayland client reads it.
text="Dictated on Wayland: naïve café, 'quoted' \$(not run)"
"$probe" copy "$text" 2>> "$work/probe.log" || fail "the clipboard was not set"
[[ "$(wl-paste --no-newline)" == "$text" ]] || fail "wl-paste read '$(wl-paste --no-newline)'"

# 4. The notch panel: the real app against the local service.
e2e_override_panel "$app" "$devserver"
sleep 1
"$probe" screenshot "$work/panel.png" 2>> "$work/probe.log" || fail "no screenshot of the panel"
[[ -z "${E2E_SHOTS:-}" ]] || cp "$work/panel.png" "$E2E_SHOTS/wayland-sway-panel.png"
inside="$(pixel "$work/panel.png" 570 10)"
beside="$(pixel "$work/panel.png" 500 12)"
dark "$inside" || fail "the compositor does not draw the panel at the top centre ($inside)"
orange "$beside" || fail "beside the panel is not the background ($beside)"
echo "wayland output e2e (sway): passed"
