#!/usr/bin/env bash
# Screenshots of the Memory tab on the local agent service's seeded memory: a memory picked
# with the arrow keys (its details and related memories), the confirmation before forgetting
# it, and a search, for the documentation.
#
#   memory_shots.sh VELMORA DEVSERVER SHOTS_DIR   (inside scripts/with-test-session)
set -euo pipefail
app="$1"
devserver="$2"
shots="$3"
work="$(mktemp -d)"
mkdir -p "$shots"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
       XDG_CACHE_HOME="$work/home/.cache"
mkdir -p "$XDG_CONFIG_HOME/Velmora"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "memory shots: $*" >&2; exit 1; }

coproc SERVER { exec "$devserver" --port 0 --db :memory: --quiet; }
pids+=("$SERVER_PID")
read -r -t 10 first <&"${SERVER[0]}" || fail "the local agent service did not start"

cat > "$XDG_CONFIG_HOME/Velmora/Velmora.conf" <<CONF
[General]
velmora_server_url=${first#listening }
velmora_permissions_setup_done=true
velmora_flow_state_dismissed=true
CONF
"$app" --local > "$work/app.log" 2>&1 &
pids+=("$!")
window=""
for _ in $(seq 1 100); do
    window="$(xdotool search --onlyvisible --name '^Velmora$' 2>/dev/null | head -n1 || true)"
    [[ -n "$window" ]] && break
    sleep 0.1
done
[[ -n "$window" ]] || fail "the main window did not appear"
sleep 1.5
xdotool mousemove --window "$window" 78 203 click 1   # Memory tab
sleep 2
xdotool key Down Down                                  # the second memory: Maya Chen
sleep 1.5
import -window root "$shots/33-memory-selected.png"
xdotool key Delete                                     # asks before forgetting
sleep 1
import -window root "$shots/34-memory-forget.png"
xdotool key Escape
sleep 0.5
xdotool mousemove --window "$window" 400 22 click 1    # the search field
xdotool type --delay 40 "launch"
sleep 1
import -window root "$shots/35-memory-search.png"
echo "memory shots: written to $shots"
