#!/usr/bin/env bash
# Screenshots of Flow State's three phases from the running app, for docs/screenshots (run by
# scripts/screenshots). A stand-in browser visits the local service's authorisation page, as
# a user would, so Gmail and Calendar connect.
#
#   flow_state_shots.sh VELMORA DEVSERVER SHOTS_DIR   (inside scripts/with-test-session)
set -euo pipefail
app="$1"; devserver="$2"; shots="$3"
source "$(dirname "$(readlink -f "$0")")/session.sh"
e2e_session
fail() { echo "flow state shots: $*" >&2; exit 1; }
mkdir -p "$work/bin"
printf '#!/bin/sh\ncurl -s "$1" >/dev/null\n' > "$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"
export PATH="$work/bin:$PATH"

e2e_service "$devserver"
e2e_settings velmora_permissions_setup_done=true velmora_speech_model_url=http://127.0.0.1:9
e2e_app "$app"
e2e_window
sleep 1.5
click() { xdotool mousemove --window "$window" "$1" "$2" click 1; sleep "${3:-1}"; }
click 820 263 1            # Connect Gmail
click 820 347 4            # Connect Google Calendar; both connect through the stand-in browser
import -window root "$shots/18-flow-state-setup-connected.png"
click 448 509 1            # Begin Deep Research
import -window root "$shots/19-flow-state-research.png"
sleep 20
import -window root "$shots/20-flow-state-chat.png"
