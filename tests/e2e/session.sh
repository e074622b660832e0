# Shared set-up of the end-to-end scripts, sourced after `set -euo pipefail`:
#   e2e_session    a private work folder and home (HOME and the XDG folders inside it), the
#                  list `pids` of processes to end, and a trap that ends them and removes the
#                  folder on exit (kept when E2E_KEEP is set);
#   e2e_service    starts the local agent service ($1) on a free port with an in-memory
#                  database and sets `service_url` to its address (calls `fail` if it does not
#                  start);
#   e2e_window     waits up to $1 s (default 10) for the main window and sets `window`
#                  (calls `fail`);
#   e2e_override_panel
#                  starts the app ($1) in local mode against the local service ($2), logging
#                  to $work/app.log, waits for its notch panel and checks that it is an
#                  override-redirect window at the top centre of a 1280-wide screen; sets
#                  `panel` (calls `fail`). The lines $3, when given, are added to the app's
#                  settings (e.g. the speech model to use).
# Each script defines its own `fail`, which may dump what it knows first.

e2e_session() {
    work="$(mktemp -d)"
    export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
           XDG_DATA_HOME="$work/home/.local/share" XDG_CACHE_HOME="$work/home/.cache"
    mkdir -p "$XDG_CONFIG_HOME/Velmora" "$XDG_DATA_HOME"
    pids=()
    trap e2e_cleanup EXIT
}

e2e_cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    [[ -n "${E2E_KEEP:-}" ]] || rm -rf "$work"
}

e2e_service() {
    coproc SERVER { exec "$1" --port 0 --db :memory: --quiet; }
    pids+=("$SERVER_PID")
    local first
    read -r -t 10 first <&"${SERVER[0]}" || fail "the local agent service did not start"
    service_url="${first#listening }"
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
    cat > "$XDG_CONFIG_HOME/Velmora/Velmora.conf" <<CONF
[General]
velmora_server_url=$service_url
velmora_speech_model_url=http://127.0.0.1:9
velmora_permissions_setup_done=true
velmora_flow_state_dismissed=true
${3:-}
CONF
    "$1" --local > "$work/app.log" 2>&1 &
    pids+=("$!")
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
