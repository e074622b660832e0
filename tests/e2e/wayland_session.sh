# Headless Wayland desktops (Sway; KWin further down) for the end-to-end scripts, sourced after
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

# A headless KWin (KDE Plasma's compositor) beside the Sway session above, for scripts that run
# as an unprivileged user inside a D-Bus session of their own:
#   kwin_session_start
#                   starts `kwin_wayland --virtual --xwayland` (one 1280x800 output) with a
#                   runtime folder of its own (mode 0700). It composites with OpenGL (Mesa's
#                   software renderer where there is no GPU): KWin takes screenshots only then.
#                   KWin's binary carries a file capability (cap_sys_resource) that a
#                   container refuses ("Operation not permitted" at exec): a copy, which drops
#                   the capability, is run instead; it keeps the name kwin_wayland, without
#                   which KWin's own Qt platform plugin does not load.
#                   Exports XDG_RUNTIME_DIR, WAYLAND_DISPLAY, DISPLAY (KWin's XWayland; XAUTHORITY
#                   with it when KWin sets one), XDG_SESSION_TYPE=wayland and
#                   XDG_CURRENT_DESKTOP=KDE; QT_QPA_PLATFORM is left unset (the app picks
#                   XWayland, a Wayland test window asks for wayland itself). Returns 1, with
#                   KWin's log on standard error, when KWin or its XWayland does not come up in
#                   15 s.
#   kwin_session_stop
#                   ends KWin and removes its folder; the environment is put back. Safe to call
#                   twice; the caller's EXIT trap should call it.
#   kwin_session_log
#                   the path of KWin's log.
# Needs the Debian packages kwin-wayland and xwayland.

kwin_session_start() {
    command -v kwin_wayland >/dev/null || { echo "kwin session: kwin_wayland is missing" >&2; return 1; }
    _kw_saved_env="$(declare -p XDG_RUNTIME_DIR WAYLAND_DISPLAY DISPLAY XAUTHORITY XDG_SESSION_TYPE \
        XDG_CURRENT_DESKTOP QT_QPA_PLATFORM 2>/dev/null || true)"
    _kw_dir="$(mktemp -d)"
    mkdir -m 0700 "$_kw_dir/runtime"
    cp "$(command -v kwin_wayland)" "$_kw_dir/kwin_wayland"
    # KWin runs this once its Wayland socket and XWayland are up, with the session's variables,
    # and ends when it ends; it hands the variables over and waits for KWin to go.
    cat >"$_kw_dir/session" <<SESSION
#!/bin/sh
env > '$_kw_dir/session.env.tmp' && mv '$_kw_dir/session.env.tmp' '$_kw_dir/session.env'
while kill -0 \$PPID 2>/dev/null; do sleep 0.5; done
SESSION
    chmod +x "$_kw_dir/session"
    (
        export XDG_RUNTIME_DIR="$_kw_dir/runtime" KWIN_COMPOSE=O2 XDG_CURRENT_DESKTOP=KDE \
               XDG_SESSION_TYPE=wayland
        unset DISPLAY WAYLAND_DISPLAY XAUTHORITY QT_QPA_PLATFORM
        exec "$_kw_dir/kwin_wayland" --virtual --xwayland --width 1280 --height 800 \
            --no-lockscreen --socket wayland-kwin --exit-with-session "$_kw_dir/session" \
            >"$_kw_dir/kwin.log" 2>&1
    ) &
    _kw_pid=$!
    for _ in $(seq 1 150); do
        [[ -s "$_kw_dir/session.env" ]] && break
        kill -0 "$_kw_pid" 2>/dev/null || break
        sleep 0.1
    done
    if [[ ! -s "$_kw_dir/session.env" ]]; then
        echo "kwin session: kwin_wayland did not start" >&2
        sed 's/^/    kwin: /' "$_kw_dir/kwin.log" >&2
        kwin_session_stop
        return 1
    fi
    export XDG_RUNTIME_DIR="$_kw_dir/runtime" WAYLAND_DISPLAY=wayland-kwin \
           XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=KDE
    unset QT_QPA_PLATFORM XAUTHORITY
    local name value
    for name in DISPLAY XAUTHORITY; do
        value="$(sed -n "s/^$name=//p" "$_kw_dir/session.env" | head -n1)"
        [[ -n "$value" ]] && export "$name=$value"
    done
    if [[ -z "${DISPLAY:-}" ]] || ! timeout 10 xdpyinfo >/dev/null 2>&1; then
        echo "kwin session: KWin's XWayland (DISPLAY=${DISPLAY:-}) does not answer" >&2
        sed 's/^/    kwin: /' "$_kw_dir/kwin.log" | tail -n 30 >&2
        kwin_session_stop
        return 1
    fi
    return 0
}

kwin_session_stop() {
    if [[ -n "${_kw_pid:-}" ]]; then
        kill "$_kw_pid" 2>/dev/null || true
        wait "$_kw_pid" 2>/dev/null || true
        _kw_pid=""
    fi
    if [[ -n "${_kw_saved_env+x}" ]]; then
        unset XDG_RUNTIME_DIR WAYLAND_DISPLAY DISPLAY XAUTHORITY XDG_SESSION_TYPE \
              XDG_CURRENT_DESKTOP QT_QPA_PLATFORM
        eval "${_kw_saved_env//declare -/declare -g -}" 2>/dev/null || true
        unset _kw_saved_env
    fi
    if [[ -n "${_kw_dir:-}" ]]; then
        [[ -n "${E2E_KEEP:-}" ]] || rm -rf "$_kw_dir"
        _kw_dir=""
    fi
}

kwin_session_log() { echo "${_kw_dir:-}/kwin.log"; }
