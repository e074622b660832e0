#!/usr/bin/env bash
# The tray item: with a tray on the desktop (trayer), clicking Velmora's icon opens the panel
# under it; "Open Velmora" brings the closed window back; "Quit Velmora" ends the app.
# Screenshots go to $E2E_SHOTS (default: a temporary folder).
#
#   tray_e2e.sh VELMORA DEVSERVER   (inside scripts/with-test-session)
set -euo pipefail
app="$1"
devserver="$2"
source "$(dirname "$(readlink -f "$0")")/session.sh"
e2e_session
shots="${E2E_SHOTS:-$work/shots}"
mkdir -p "$shots"
fail() { echo "tray e2e: $*" >&2; import -window root "$shots/tray-failure.png" 2>/dev/null || true; exit 1; }

trayer --edge top --align right --widthtype pixel --width 60 --height 24 --transparent false \
       --tint 0x333333 >/dev/null 2>&1 &
pids+=("$!")
e2e_service "$devserver"
e2e_settings "${e2e_ready[@]}"
sleep 1
e2e_app "$app"

visible() { xdotool search --onlyvisible --name '^Velmora$' 2>/dev/null | wc -l; }
for _ in $(seq 1 100); do [[ "$(visible)" -ge 1 ]] && break; sleep 0.1; done
[[ "$(visible)" -eq 1 ]] || fail "the main window did not appear"
sleep 1.5

# Closing the window keeps the app in the tray.
# Closed the way a user does, through the window manager (Alt+F4 in openbox).
main_window="$(xdotool search --onlyvisible --name '^Velmora$' | head -n1)"
xdotool windowactivate --sync "$main_window" 2>/dev/null || xdotool windowfocus "$main_window"
xdotool key alt+F4
sleep 1
[[ "$(visible)" -eq 0 ]] || fail "the window did not close"
kill -0 "$app_pid" || fail "closing the window ended the app"

# The tray icon sits in trayer's strip at the top right.
screen_width="$(xdpyinfo | awk '/dimensions:/ {split($2, d, "x"); print d[1]}')"
xdotool mousemove "$((screen_width - 12))" 12 click 1
for _ in $(seq 1 100); do [[ "$(visible)" -eq 1 ]] && break; sleep 0.1; done
[[ "$(visible)" -eq 1 ]] || fail "the tray panel did not open"
sleep 0.5
import -window root "$shots/17-tray-panel.png"
panel="$(xdotool search --onlyvisible --name '^Velmora$' | head -n1)"

xdotool mousemove --window "$panel" 60 60 click 1     # Open Velmora
sleep 1.5
[[ "$(visible)" -eq 1 ]] || fail "Open Velmora did not show the window ($(visible) windows)"

xdotool mousemove "$((screen_width - 12))" 12 click 1
# The panel opens over the shown window: wait until both are up (a busy machine is slow).
for _ in $(seq 1 100); do [[ "$(visible)" -ge 2 ]] && break; sleep 0.1; done
[[ "$(visible)" -ge 2 ]] || fail "the tray panel did not open over the window"
sleep 0.5
panel="$(xdotool search --onlyvisible --name '^Velmora$' | tail -n1)"
eval "$(xdotool getwindowgeometry --shell "$panel")"
xdotool mousemove --window "$panel" 60 "$((HEIGHT - 22))" click 1   # Quit Velmora, the last row
for _ in $(seq 1 50); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app_pid" 2>/dev/null && fail "Quit Velmora did not end the app"
echo "tray e2e: the panel opened from the tray, showed the window and quit the app"
