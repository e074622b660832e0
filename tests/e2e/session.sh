# Shared set-up of the end-to-end scripts, sourced after `set -euo pipefail`:
#   e2e_session    a private work folder and home (HOME and the XDG folders inside it), the
#                  list `pids` of processes to end, and a trap that ends them and removes the
#                  folder on exit (kept when E2E_KEEP is set); `log` is the app's debug log;
#   e2e_service    starts the local agent service ($1; further arguments are passed to it) on
#                  a free port with an in-memory database and sets `service_url` to its
#                  address (calls `fail` if it does not start);
#   e2e_settings   writes the app's settings: the local service's address, then each argument
#                  as a line (key=value); "${e2e_ready[@]}" are those of an app that starts
#                  ready to use (no speech model download, walkthrough and Flow State done);
#   e2e_app        starts the app ($1; further arguments follow --local) in local mode, logging
#                  to $work/app.log; sets `app_pid`;
#   e2e_speech     places the generated speech model (made by the generator script $1) that
#                  writes $2 for any audio, as a user without network would (a variant without
#                  a published checksum, checked by its structure only), and has espeak-ng
#                  speak $3 into $work/speech.wav (calls `fail`);
#   e2e_window     waits up to $1 s (default 10) for the main window and sets `window`
#                  (calls `fail`);
#   e2e_sound      starts a sound server of the test's own (needs $work; for scripts that run
#                  outside scripts/with-test-session): a null speaker and a microphone that
#                  hears what is played into it, the defaults; exports PULSE_SERVER (calls `fail`);
#   logged         waits up to 5 s for a line of the debug log to contain $1;
#   count_logged   how many lines of the debug log contain $1;
#   logged_more    waits up to $3 s (default 5) for more than $2 lines of it to contain $1;
#   e2e_override_panel
#                  starts the app ($1) in local mode against the local service ($2), logging
#                  to $work/app.log, waits for its notch panel and checks that it is an
#                  override-redirect window at the top centre of a 1280-wide screen; sets
#                  `panel` (calls `fail`). Further arguments are added to the app's settings
#                  (key=value lines, e.g. the speech model to use). The lines $3, when given, are added to the app's
#                  settings (e.g. the speech model to use).
# Each script defines its own `fail`, which may dump what it knows first.

e2e_session() {
    work="$(mktemp -d)"
    export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
           XDG_DATA_HOME="$work/home/.local/share" XDG_CACHE_HOME="$work/home/.cache"
    mkdir -p "$XDG_CONFIG_HOME/Velmora" "$XDG_DATA_HOME"
    log="$HOME/velmora-debug.log"
    pids=()
    trap e2e_cleanup EXIT
}

e2e_cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    [[ -n "${E2E_KEEP:-}" ]] || rm -rf "$work"
}

e2e_service() {
    coproc SERVER { exec "$1" --port 0 --db :memory: --quiet "${@:2}"; }
    pids+=("$SERVER_PID")
    local first
    read -r -t 10 first <&"${SERVER[0]}" || fail "the local agent service did not start"
    service_url="${first#listening }"
}

e2e_ready=(velmora_speech_model_url=http://127.0.0.1:9 velmora_permissions_setup_done=true
           velmora_flow_state_dismissed=true)

e2e_settings() {
    {
        echo "[General]"
        echo "velmora_server_url=$service_url"
        printf '%s\n' "$@"
    } >"$XDG_CONFIG_HOME/Velmora/Velmora.conf"
}

e2e_app() {
    "$1" --local "${@:2}" >"$work/app.log" 2>&1 &
    app_pid=$!
    pids+=("$app_pid")
}

e2e_sound() {
    mkdir -p "$work/pulse"
    HOME="$work/pulse" pulseaudio --daemonize=no --exit-idle-time=-1 -n --use-pid-file=no \
        --disable-shm=yes \
        --load="module-native-protocol-unix socket=$work/pulse/native auth-anonymous=1" \
        --load="module-null-sink sink_name=velmora_speaker" \
        --load="module-remap-source master=velmora_speaker.monitor source_name=velmora_microphone" \
        > "$work/pulse.log" 2>&1 &
    pids+=("$!")
    for _ in $(seq 1 100); do [[ -S "$work/pulse/native" ]] && break; sleep 0.05; done
    export PULSE_SERVER="unix:$work/pulse/native"
    pactl set-default-sink velmora_speaker && pactl set-default-source velmora_microphone ||
        fail "the sound server did not start"
}

# On standard error for a failing test: the tail of the app's log, then of each log in $work
# (without the D-Bus chatter about the system bus and cookies).
e2e_dump_logs() {
    [[ -f "$log" ]] && sed 's/^/    log: /' "$log" | tail -n 40 >&2
    for f in "$work"/*.log; do
        [[ -s "$f" ]] && grep -v "system bus\|cookie" "$f" | sed "s|^|    $(basename "$f"): |" | tail -n 20 >&2
    done
    return 0
}

logged() {
    for _ in $(seq 1 50); do grep -qF -- "$1" "$log" 2>/dev/null && return 0; sleep 0.1; done
    return 1
}

count_logged() { grep -cF -- "$1" "$log" 2>/dev/null || true; }

logged_more() {
    for _ in $(seq 1 $((${3:-5} * 10))); do
        (($(count_logged "$1") > $2)) && return 0
        sleep 0.1
    done
    return 1
}

e2e_speech() {
    local models="$XDG_DATA_HOME/Velmora/Velmora/models"
    mkdir -p "$models"
    python3 "$1" --says "$2" "$models/ggml-base-q5_1.bin" || fail "no model generated"
    espeak-ng -w "$work/speech.wav" "$3" || fail "espeak-ng could not make the speech"
}

e2e_window() {
    window=""
    for _ in $(seq 1 $((${1:-10} * 10))); do
        window="$(xdotool search --onlyvisible --name '^Velmora$' 2>/dev/null | head -n1 || true)"
        [[ -n "$window" ]] && return 0
        sleep 0.1
    done
    fail "the main window did not appear"
}

e2e_override_panel() {
    e2e_service "$2"
    e2e_settings "${e2e_ready[@]}" "${@:3}"
    e2e_app "$1"
    panel=""
    for _ in $(seq 1 150); do
        panel="$(xwininfo -root -tree 2>/dev/null | awk '/"Velmora Notch"/ {print $1; exit}')"
        [[ -n "$panel" ]] && xwininfo -id "$panel" | grep -q "Map State: IsViewable" && break
        panel=""
        sleep 0.1
    done
    [[ -n "$panel" ]] || fail "the notch panel did not appear"
    local info geometry
    info="$(xwininfo -id "$panel")"
    grep -q "Override Redirect State: yes" <<<"$info" || fail "the panel is managed by the window manager"
    geometry="$(awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
                     /^ *Width:/ {w=$NF} /^ *Height:/ {h=$NF} END {print x, y, w, h}' <<<"$info")"
    [[ "$geometry" == "540 0 200 40" ]] || fail "the compact panel is at $geometry, not the top centre"
}

# Runs the calling script again as nobody (Sway refuses root; the desktops' portals and
# keyrings expect an ordinary user) with a clean environment, then again inside a D-Bus session
# of its own; returns only in that last run. Call it as: wayland_e2e_as_nobody "$0" "$@"
wayland_e2e_as_nobody() {
    local script="$1"
    shift
    if [[ $(id -u) -eq 0 ]]; then
        exec setpriv --reuid=65534 --regid=65534 --clear-groups \
            env -i PATH="$PATH" HOME=/tmp LANG=C.UTF-8 ${E2E_SHOTS:+E2E_SHOTS="$E2E_SHOTS"} \
            ${E2E_KEEP:+E2E_KEEP="$E2E_KEEP"} "$script" "$@"
    fi
    if [[ -z "${VELMORA_E2E_BUS:-}" ]]; then
        export VELMORA_E2E_BUS=1
        exec dbus-run-session -- "$script" "$@"
    fi
}
