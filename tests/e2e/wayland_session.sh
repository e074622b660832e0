# A headless Wayland desktop (Sway) for the end-to-end scripts, sourced after
# `set -euo pipefail`, inside a D-Bus session of the test's own (scripts/with-test-session or
# dbus-run-session):
#   wayland_session_start [CONFIG]
#                   starts Sway on the headless backend with a runtime folder of its own
#                   (mode 0700), one 1440x900 output and no XWayland unless WAYLAND_XWAYLAND=1
#                   (checked with xdpyinfo);
#                   the lines of the file CONFIG (bindsym ..., exec ...) are added to its
#                   configuration. Exports XDG_RUNTIME_DIR, WAYLAND_DISPLAY, SWAYSOCK,
#                   XDG_SESSION_TYPE=wayland, XDG_CURRENT_DESKTOP=sway and QT_QPA_PLATFORM=wayland,
#                   and unsets DISPLAY (set again to Sway's XWayland when it runs one). Returns 1,
#                   with Sway's log on standard error, when Sway does not come up in 10 s.
#   wayland_session_stop
#                   ends Sway and removes its runtime folder; the environment is put back.
#                   Safe to call twice; the caller's EXIT trap should call it.
#   wayland_session_log
#                   the path of Sway's log.
# Needs the Debian packages sway (and wtype for keys).

wayland_session_start() {
    local extra="${1:-}"
    command -v sway >/dev/null || { echo "wayland session: sway is missing" >&2; return 1; }
    _wl_saved_env="$(declare -p XDG_RUNTIME_DIR WAYLAND_DISPLAY SWAYSOCK XDG_SESSION_TYPE \
        XDG_CURRENT_DESKTOP QT_QPA_PLATFORM DISPLAY 2>/dev/null || true)"
    _wl_dir="$(mktemp -d)"
    mkdir -m 0700 "$_wl_dir/runtime"
    {
        echo "output HEADLESS-1 resolution 1440x900 position 0 0"
        if [[ -n "${WAYLAND_XWAYLAND:-}" ]]; then echo "xwayland enable"; else echo "xwayland disable"; fi
        echo "default_border none"
        echo "focus_follows_mouse no"
        [[ -n "$extra" ]] && cat "$extra"
    } >"$_wl_dir/config"
    # A private home for Sway keeps the user's own configuration and cache out of it.
    (
        export XDG_RUNTIME_DIR="$_wl_dir/runtime" HOME="$_wl_dir" WLR_BACKENDS=headless \
               WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman WLR_HEADLESS_OUTPUTS=1
        unset DISPLAY WAYLAND_DISPLAY SWAYSOCK
        # Sway refuses to run as root. As root (containers, CI) it runs in a user namespace of
        # its own, without root's powers but as the same owner of files: its sockets and the
        # commands its key bindings start reach the test's processes as if one user ran all.
        # Root is seen there as an ordinary user (nobody's ids) rather than as no user at all:
        # XWayland sets its own ids again before it runs its keymap compiler, and fails
        # without a mapping.
        unpriv=()
        [[ $(id -u) -eq 0 ]] && unpriv=(unshare --user --map-user=65534 --map-group=65534)
        exec "${unpriv[@]}" sway --config "$_wl_dir/config" >"$_wl_dir/sway.log" 2>&1
    ) &
    _wl_pid=$!
    export XDG_RUNTIME_DIR="$_wl_dir/runtime"
    local sock=""
    for _ in $(seq 1 100); do
        sock="$(ls "$XDG_RUNTIME_DIR"/sway-ipc.*.sock 2>/dev/null | head -n1 || true)"
        if [[ -n "$sock" ]] && ls "$XDG_RUNTIME_DIR"/wayland-* >/dev/null 2>&1 &&
            SWAYSOCK="$sock" swaymsg -t get_outputs >/dev/null 2>&1; then
            break
        fi
        sock=""
        kill -0 "$_wl_pid" 2>/dev/null || break
        sleep 0.1
    done
    if [[ -z "$sock" ]]; then
        echo "wayland session: sway did not start" >&2
        sed 's/^/    sway: /' "$_wl_dir/sway.log" >&2
        wayland_session_stop
        return 1
    fi
    export SWAYSOCK="$sock"
    export WAYLAND_DISPLAY="$(basename "$(ls "$XDG_RUNTIME_DIR"/wayland-? | head -n1)")"
    export XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=sway QT_QPA_PLATFORM=wayland
    unset DISPLAY
    if [[ -n "${WAYLAND_XWAYLAND:-}" ]]; then
        # The display Sway gives its XWayland is in the environment of what it starts.
        swaymsg exec "printenv DISPLAY > '$_wl_dir/display.tmp' && mv '$_wl_dir/display.tmp' '$_wl_dir/display'" >/dev/null || true
        for _ in $(seq 1 50); do [[ -s "$_wl_dir/display" ]] && break; sleep 0.1; done
        if [[ ! -s "$_wl_dir/display" ]]; then
            echo "wayland session: sway started no XWayland" >&2
            wayland_session_stop
            return 1
        fi
        export DISPLAY="$(head -n1 "$_wl_dir/display")"
        # XWayland starts with its first client; it must answer.
        if ! timeout 10 xdpyinfo >/dev/null 2>&1; then
            echo "wayland session: XWayland on $DISPLAY does not answer" >&2
            wayland_session_stop
            return 1
        fi
    fi
    return 0
}

wayland_session_stop() {
    if [[ -n "${_wl_pid:-}" ]]; then
        kill "$_wl_pid" 2>/dev/null || true
        wait "$_wl_pid" 2>/dev/null || true
        _wl_pid=""
    fi
    if [[ -n "${_wl_saved_env+x}" ]]; then
        unset XDG_RUNTIME_DIR WAYLAND_DISPLAY SWAYSOCK XDG_SESSION_TYPE XDG_CURRENT_DESKTOP \
              QT_QPA_PLATFORM DISPLAY
        eval "${_wl_saved_env//declare -/declare -g -}" 2>/dev/null || true
        # `declare -p` names exported variables with -x: they stay exported.
        unset _wl_saved_env
    fi
    if [[ -n "${_wl_dir:-}" ]]; then
        [[ -n "${E2E_KEEP:-}" ]] || rm -rf "$_wl_dir"
        _wl_dir=""
    fi
}

wayland_session_log() { echo "${_wl_dir:-}/sway.log"; }
