#!/usr/bin/env bash
# CPU of the whole app (main window open, idle) under the test session's display, read from
# /proc/PID/stat over a window of time:
#   - with the notch panel compact and idle (goal: under 0.5 % of a core);
#   - with the panel expanded and glowing (a Super+Alt tap expands it; the speech model is
#     absent, so it stays expanded and glowing) (goal: under 10 % of a core).
#
#   scripts/with-test-session bench/notch/notch_cpu.sh [BUILD_DIR] [IDLE_SECONDS] [GLOW_SECONDS]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build}"
idle_s="${2:-60}"
glow_s="${3:-20}"
app="$build/src/app/velmora"
devserver="$build/devserver/velmora-devserver"
work="$(mktemp -d)"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
       XDG_CACHE_HOME="$work/home/.cache"
mkdir -p "$XDG_CONFIG_HOME/Velmora"

coproc SERVER { exec "$devserver" --port 0 --db :memory: --quiet; }
pids+=("$SERVER_PID")
read -r -t 10 first <&"${SERVER[0]}"
cat > "$XDG_CONFIG_HOME/Velmora/Velmora.conf" <<CONF
[General]
velmora_server_url=${first#listening }
velmora_speech_model_url=http://127.0.0.1:9
velmora_permissions_setup_done=true
velmora_flow_state_dismissed=true
CONF
"$app" --local >/dev/null 2>&1 &
pid=$!
pids+=("$pid")
for _ in $(seq 1 100); do
    xdotool search --onlyvisible --name '^Velmora Notch$' >/dev/null 2>&1 && break
    sleep 0.1
done
xdotool search --onlyvisible --name '^Velmora Notch$' >/dev/null || { echo "no notch panel" >&2; exit 1; }
sleep 5 # start-up work settles (connection check, tones, tray)

ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
hz="$(getconf CLK_TCK)"
# Percent of one core used over $1 seconds.
measure() {
    local t0 t1 w0 w1
    t0="$(ticks)"; w0="$(date +%s%N)"
    sleep "$1"
    t1="$(ticks)"; w1="$(date +%s%N)"
    awk -v t="$((t1 - t0))" -v hz="$hz" -v ns="$((w1 - w0))" \
        'BEGIN { printf "%.3f", 100 * (t / hz) / (ns / 1e9) }'
}

idle="$(measure "$idle_s")"
echo "compact and idle, ${idle_s} s: ${idle} % of a core (goal: under 0.5 %)"
xdotool keydown super+alt; sleep 0.3; xdotool keyup alt super
sleep 1
glow="$(measure "$glow_s")"
echo "expanded and glowing, ${glow_s} s: ${glow} % of a core (goal: under 10 %)"
awk -v i="$idle" -v g="$glow" 'BEGIN { if (i > 0) printf "glowing / idle: %.1f\n", g / i }'
