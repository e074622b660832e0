#!/usr/bin/env bash
# Runs the client benchmarks of two builds in turn (before, after, before, after, ...) on the
# same machine in the same run, and prints each figure's median for both and the ratio
# after / before, with the spread (min..max) of each side:
#   - bench_stream: events per second through the line parser and decoder;
#   - bench_chat_controller: the controller's cost per event against decoding alone;
#   - bench/app/app_perf.sh (under the test session's display): cold start to the first frame,
#     resident memory after start, UI-thread lateness while a long reply streams.
# Both builds need the bench targets, velmora and velmora-devserver. To compare with an older
# commit:
#   git worktree add /tmp/before COMMIT && cmake -S /tmp/before -B /tmp/before/build -G Ninja \
#       -DCMAKE_BUILD_TYPE=RelWithDebInfo && cmake --build /tmp/before/build -j2 --target \
#       velmora velmora-devserver bench_stream bench_chat_controller bench_quick_baseline
#   scripts/with-test-session bench/compare_builds.sh /tmp/before/build build [RUNS] [APP_RUNS]
# RUNS (default 7) rounds of the two small benchmarks, APP_RUNS (default 2) of app_perf.sh
# (each is 26 starts and a streamed reply: about a minute).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
before="$(cd "$1" && pwd)" after="$(cd "$2" && pwd)"
runs="${3:-7}" app_runs="${4:-2}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Appends "figure value" lines for one run of the small benchmarks of build $1 to file $2.
small() {
    "$1/bench/bench_stream" | awk '
        /^stream path/ {print "stream.events_per_s", $(NF-1)}
        /^cost ratio/ {print "stream.cost_ratio_vs_json", $(NF-3)}' >> "$2"
    # Every round's median cost per event, and the benchmark's own median ratio.
    "$1/bench/conversation/bench_chat_controller" | awk '
        /^round/ {for (i = 1; i <= NF; ++i) if ($i == "controller") print "chat.controller_us_per_event", $(i+2)}
        /median over rounds/ {print "chat.ratio_vs_decode", $(NF-3)}' >> "$2"
}

# Appends the figures of one app_perf.sh run of build $1 to file $2.
app() {
    "$root/bench/app/app_perf.sh" "$1" | awk '
        /cold start/ && !s {s = 1; for (i = 1; i <= NF; ++i) if ($i == "median") print "app.start_ms", $(i+1)}
        /bare Qt Quick/ && !b {b = 1; for (i = 1; i <= NF; ++i) if ($i == "median") print "app.bare_window_ms", $(i+1)}
        /resident memory/ && !m {m = 1; for (i = 1; i <= NF; ++i) if ($i == "median") print "app.rss_mb", $(i+1)}
        /UI thread lateness/ {for (i = 1; i <= NF; ++i) {if ($i == "p99") print "ui.lateness_p99_ms", $(i+1); if ($i == "worst") print "ui.lateness_worst_ms", $(i+1)}}' >> "$2"
}

: > "$work/before.txt"
: > "$work/after.txt"
for _ in $(seq 1 "$runs"); do
    small "$before" "$work/before.txt"
    small "$after" "$work/after.txt"
done
for _ in $(seq 1 "$app_runs"); do
    app "$before" "$work/before.txt"
    app "$after" "$work/after.txt"
done

echo "before: $before"
echo "after:  $after"
echo "runs: $runs of the small benchmarks, $app_runs of app_perf.sh, interleaved"
printf '%-28s %12s %20s %12s %20s %8s\n' figure before "(min..max)" after "(min..max)" ratio
for figure in $(cut -d' ' -f1 "$work/before.txt" | awk '!seen[$0]++'); do
    stats() { awk -v f="$figure" '$1 == f {print $2}' "$1" | sort -g |
        awk '{a[NR] = $1} END {printf "%s %s %s", (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2, a[1], a[NR]}'; }
    read -r bm bl bh <<< "$(stats "$work/before.txt")"
    read -r am al ah <<< "$(stats "$work/after.txt")"
    awk -v f="$figure" -v bm="$bm" -v bl="$bl" -v bh="$bh" -v am="$am" -v al="$al" -v ah="$ah" \
        'BEGIN {printf "%-28s %12.2f %20s %12.2f %20s %8.3f\n", f, bm, "(" bl ".." bh ")", am, "(" al ".." ah ")", (bm != 0) ? am / bm : 0}'
done
