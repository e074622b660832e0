#!/usr/bin/env bash
# Screenshots of the Integrations tab from the running app, for the documentation: the
# catalogue with one app connected, a search, an app waiting for its browser authorisation,
# and the same app connected. A stand-in browser visits the local service's authorisation page,
# as a user would; it waits a few seconds first, so the waiting card can be seen.
#
#   integrations_shots.sh VELMORA DEVSERVER SHOTS_DIR   (inside scripts/with-test-session)
set -euo pipefail
app="$1"; devserver="$2"; shots="$3"
source "$(dirname "${BASH_SOURCE[0]}")/session.sh"
e2e_session
mkdir -p "$shots" "$work/bin"
fail() { echo "integrations shots: $*" >&2; exit 1; }
printf '#!/bin/sh\n(sleep 7; curl -s "$1" >/dev/null) &\n' > "$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"
export PATH="$work/bin:$PATH"

e2e_service "$devserver"
cat > "$XDG_CONFIG_HOME/Velmora/Velmora.conf" <<CONF
[General]
velmora_server_url=$service_url
velmora_speech_model_url=http://127.0.0.1:9
velmora_permissions_setup_done=true
velmora_flow_state_dismissed=true
CONF
"$app" --local > "$work/app.log" 2>&1 &
pids+=("$!")
e2e_window
sleep 1.5
# Clicks at points of the 900 x 700 window.
click() { xdotool mousemove --window "$window" "$1" "$2" click 1; sleep "${3:-1}"; }
shot() { import -window root "$shots/$1.png"; }

click 78 269 2             # Integrations tab
shot 40-integrations
click 391 249 6.5          # Connect Gmail: the page opens in the (slow) stand-in browser
shot 41-integrations-waiting
sleep 5                    # visited at 7 s, seen by the check at 9 s, then the list reloads
shot 42-integrations-connected
click 559 95 0.3           # the search field
xdotool type --delay 30 "data"
sleep 1
shot 43-integrations-search
