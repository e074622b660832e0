#!/usr/bin/env bash
# Screenshots of Flow State's three phases from the running app, for docs/screenshots (run by
# scripts/screenshots). A stand-in browser visits the local service's authorisation page, as
# a user would, so Gmail and Calendar connect.
#
#   flow_state_shots.sh VELMORA DEVSERVER SHOTS_DIR   (inside scripts/with-test-session)
set -euo pipefail
app="$1"; devserver="$2"; shots="$3"
work="$(mktemp -d)"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache"
mkdir -p "$XDG_CONFIG_HOME/Velmora" "$work/bin"
printf '#!/bin/sh\ncurl -s "$1" >/dev/null\n' > "$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"
export PATH="$work/bin:$PATH"

coproc SERVER { exec "$devserver" --port 0 --db :memory: --quiet; }
pids+=("$SERVER_PID")
read -r -t 10 first <&"${SERVER[0]}"
printf '[General]\nvelmora_server_url=%s\nvelmora_permissions_setup_done=true\nvelmora_speech_model_url=http://127.0.0.1:9\n' "${first#listening }" \
    > "$XDG_CONFIG_HOME/Velmora/Velmora.conf"
"$app" --local >/dev/null 2>&1 &
pids+=("$!")
for _ in $(seq 1 100); do
    window="$(xdotool search --onlyvisible --name '^Velmora$' 2>/dev/null | head -n1 || true)"
    [[ -n "$window" ]] && break
    sleep 0.1
done
sleep 1.5
click() { xdotool mousemove --window "$window" "$1" "$2" click 1; sleep "${3:-1}"; }
click 820 263 1            # Connect Gmail
click 820 347 4            # Connect Google Calendar; both connect through the stand-in browser
import -window root "$shots/18-flow-state-setup-connected.png"
click 448 509 1            # Begin Deep Research
import -window root "$shots/19-flow-state-research.png"
sleep 20
import -window root "$shots/20-flow-state-chat.png"
