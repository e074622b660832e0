#!/usr/bin/env bash
# Start-up, memory and UI-thread figures of the real app, in local mode against the local
# agent service, under the test session's display:
#   - cold start to the first frame of the signed-in main window, median of 10, next to a bare
#     Qt Quick window measured the same way in the same run;
#   - resident memory one second after that frame, median of 10;
#   - while a 10,000-word reply streams in as 2,000 "text" events, the UI thread's worst and
#     99th-percentile lateness (gap between runs of a 16 ms timer) and the frame intervals.
#
#   scripts/with-test-session bench/app/app_perf.sh [BUILD_DIR]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build}"
app="$build/src/app/velmora"
baseline="$build/bench/app/bench_quick_baseline"
devserver="$build/devserver/velmora-devserver"
work="$(mktemp -d)"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache"
mkdir -p "$XDG_CONFIG_HOME/Velmora"

coproc SERVER { exec "$devserver" --port 0 --db "$work/db.sqlite" --quiet --test-control --pace 0; }
pids+=("$SERVER_PID")
read -r -t 10 first <&"${SERVER[0]}"
base="${first#listening }"
cat > "$XDG_CONFIG_HOME/Velmora/Velmora.conf" <<CONF
[General]
velmora_server_url=$base
velmora_speech_model_url=http://127.0.0.1:9
velmora_use_local_mode=true
velmora_permissions_setup_done=true
velmora_flow_state_dismissed=true
CONF

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
# Starts a program, waits for its first-frame mark; prints "wall_ms rss_kb" and stops it.
measure() {
    local log="$work/perf.log" mark="$1"; shift
    rm -f "$log"
    local t0; t0=$(now_ms)
    VELMORA_PERF_LOG="$log" "$@" >/dev/null 2>&1 &
    local pid=$!
    for _ in $(seq 1 2000); do
        grep -q "$mark" "$log" 2>/dev/null && break
        sleep 0.005
    done
    local t1; t1=$(now_ms)
    sleep 1
    local rss; rss=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)
    local anon; anon=$(awk '/RssAnon/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    echo "$((t1 - t0)) $rss $anon"
}
median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

# Warm the file cache once, as a user's second start would be; then ten of each, interleaved.
# The app picks its renderer from the display; the bare window is drawn by the same one.
measure first-main-frame "$app" --local >/dev/null
renderer="$(awk '/^renderer/ {print $2}' "$work/perf.log")"
base_env=()
[ "$renderer" = software ] && base_env=(env QT_QUICK_BACKEND=software)
: > "$work/app.txt"; : > "$work/base.txt"
for _ in $(seq 1 10); do
    measure first-main-frame "$app" --local >> "$work/app.txt"
    measure first-frame "${base_env[@]}" "$baseline" >> "$work/base.txt"
done
report() { # label app-file base-file
    local app_ms base_ms rss_kb anon_kb
    app_ms=$(cut -d' ' -f1 "$2" | median)
    base_ms=$(cut -d' ' -f1 "$3" | median)
    rss_kb=$(cut -d' ' -f2 "$2" | median)
    anon_kb=$(cut -d' ' -f3 "$2" | median)
    echo "$1"
    echo "  cold start to the first main-window frame: median ${app_ms} ms (runs: $(cut -d' ' -f1 "$2" | tr '\n' ' '))"
    echo "  bare Qt Quick window, same renderer, same run: median ${base_ms} ms"
    awk -v a="$app_ms" -v b="$base_ms" 'BEGIN { printf "  ratio app / bare window: %.2f (goal: app at most 400 ms)\n", a / b }'
    awk -v r="$rss_kb" -v a="$anon_kb" 'BEGIN { printf "  resident memory after start: median %.1f MB, of which anonymous %.1f MB (goal: at most 120 MB)\n", r / 1024, a / 1024 }'
}
report "as started (renderer: ${renderer:-unknown})" "$work/app.txt" "$work/base.txt"

# The same with OpenGL forced. Where the display has no hardware OpenGL (Xvfb) that is Mesa's
# software rasteriser, which maps all of LLVM: the reason the app avoids it there.
: > "$work/app-gl.txt"; : > "$work/base-gl.txt"
for _ in $(seq 1 5); do
    QSG_RHI_BACKEND=opengl measure first-main-frame "$app" --local >> "$work/app-gl.txt"
    QSG_RHI_BACKEND=opengl measure first-frame "$baseline" >> "$work/base-gl.txt"
done
report "with QSG_RHI_BACKEND=opengl (median of 5)" "$work/app-gl.txt" "$work/base-gl.txt"

# The streamed reply: 2,000 events of five words, 5 ms apart.
turn="$work/turn.json"
{
    printf '{"target":"chat","lines":['
    for i in $(seq 1 2000); do
        printf '{"delayMs":5,"line":"data: {\\"type\\":\\"text\\",\\"text\\":\\"word%d alpha **beta** gamma delta \\"}"},' "$i"
    done
    printf '"data: {\\"type\\":\\"done\\"}"]}'
} > "$turn"
curl -sf -H 'Content-Type: application/json' --data-binary "@$turn" "$base/__test/next-turn" >/dev/null

log="$work/stream.log"
VELMORA_PERF_LOG="$log" "$app" --local >/dev/null 2>&1 &
pids+=("$!")
for _ in $(seq 1 2000); do grep -q first-main-frame "$log" 2>/dev/null && break; sleep 0.01; done
window="$(xdotool search --onlyvisible --name '^Velmora$' | head -n1)"
sleep 1
xdotool mousemove --window "$window" 558 672 click 1
sleep 0.3
xdotool type --delay 10 "stream please"
xdotool key Return
for _ in $(seq 1 1200); do grep -q stream-end "$log" 2>/dev/null && break; sleep 0.05; done
grep -q stream-end "$log" || { echo "the reply did not finish streaming" >&2; exit 1; }
stats() {
    sort -n | awk '{a[NR]=$1; s+=$1} END {
        if (NR == 0) { print "no samples"; exit }
        i = int(NR * 0.99); if (i < 1) i = 1
        printf "n=%d mean %.2f ms, p99 %.2f ms, worst %.2f ms\n", NR, s/NR, a[i], a[NR] }'
}
echo "UI thread lateness while 10,000 words stream (16 ms timer gaps): $(awk '/^gap-ms/ {print $2}' "$log" | stats)"
echo "frame intervals while streaming: $(awk '/^frame-ms/ {print $2}' "$log" | stats)"
echo "(goal: worst UI-thread interval at most 33 ms)"
