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
source "$(dirname "${BASH_SOURCE[0]}")/session.sh"
e2e_session
mkdir -p "$shots"
fail() { echo "memory shots: $*" >&2; exit 1; }

e2e_service "$devserver"

cat > "$XDG_CONFIG_HOME/Velmora/Velmora.conf" <<CONF
[General]
velmora_server_url=$service_url
velmora_permissions_setup_done=true
velmora_flow_state_dismissed=true
CONF
"$app" --local > "$work/app.log" 2>&1 &
pids+=("$!")
e2e_window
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
