#!/usr/bin/env bash
# Hold-to-talk on a Wayland desktop that binds the keys itself (Sway, headless): Sway's
# `bindsym` runs `velmora --dictation start` when Right Ctrl goes down and `... stop` when it
# comes up (`--release`); wtype holds the key while espeak-ng speaks into the test session's
# microphone. The running Velmora must take that as a hold of its dictation key:
# start, record, end, and the generated model's sentence in its voice history. Also: the
# self-test names the toggle command as the global keys (no portal on the test bus), and the
# command without a running Velmora fails with one line.
#
#   wayland_keys_e2e.sh VELMORA DEVSERVER MODEL-GENERATOR   (inside scripts/with-test-session)
set -euo pipefail
app="$1"
devserver="$2"
generator="$3"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/session.sh"
source "$here/wayland_session.sh"
e2e_session
trap 'wayland_session_stop; e2e_cleanup' EXIT
log="$HOME/velmora-debug.log"
fail() {
    echo "wayland keys e2e: $*" >&2
    [[ -f "$log" ]] && sed 's/^/    log: /' "$log" >&2
    [[ -f "$work/app.log" ]] && sed 's/^/    app: /' "$work/app.log" >&2
    [[ -n "${_wl_dir:-}" && -f "$(wayland_session_log)" ]] &&
        sed 's/^/    sway: /' "$(wayland_session_log)" | tail -n 20 >&2
    exit 1
}
count_logged() { grep -cF -- "$1" "$log" 2>/dev/null || true; }
# Waits up to $3 s (default 5) for more than $2 lines of the debug log to contain $1.
logged_more() {
    for _ in $(seq 1 $((${3:-5} * 10))); do
        (($(count_logged "$1") > $2)) && return 0
        sleep 0.1
    done
    return 1
}
command -v wtype >/dev/null || fail "wtype is missing (scripts/setup installs it)"

said="Dictation reached the window."
models="$XDG_DATA_HOME/Velmora/Velmora/models"
mkdir -p "$models"
python3 "$generator" --says "$said" "$models/ggml-base-q5_1.bin" || fail "no model generated"
espeak-ng -w "$work/speech.wav" "Please write this down for me, it is a short test." \
    || fail "espeak-ng could not make the speech"
# The speech's length (16-bit mono WAV: bytes after the 44-byte header / 2 / rate) plus 1 s.
rate="$(od -An -t u4 -j 24 -N 4 "$work/speech.wav" | tr -d ' ')"
hold_ms=$(( ($(stat -c %s "$work/speech.wav") - 44) * 1000 / 2 / rate + 1000 ))

cat >"$work/sway-keys" <<CONF
bindsym --no-repeat Control_R exec '$app' --dictation start
bindsym --release Control_R exec '$app' --dictation stop
CONF
wayland_session_start "$work/sway-keys" || fail "the Wayland session did not start"
# No Qt Wayland platform is needed to see keys: the app draws off screen, the desktop is
# Wayland all the same (WAYLAND_DISPLAY and XDG_SESSION_TYPE say so).
export QT_QPA_PLATFORM=offscreen

# Nothing runs yet: the command says so and fails.
if "$app" --dictation start >"$work/none.out" 2>"$work/none.err"; then
    fail "the toggle command succeeded without a running Velmora"
fi
[[ "$(wc -l <"$work/none.err")" -eq 1 ]] && grep -q "not running" "$work/none.err" ||
    fail "without a running Velmora the command wrote: $(cat "$work/none.err")"

"$app" --self-test >"$work/self-test.out" 2>&1 || fail "the self-test failed: $(cat "$work/self-test.out")"
grep -qx "global keys: toggle command" "$work/self-test.out" ||
    fail "the self-test does not name the toggle command: $(cat "$work/self-test.out")"

e2e_service "$devserver"
cat >"$XDG_CONFIG_HOME/Velmora/Velmora.conf" <<CONF
[General]
velmora_server_url=$service_url
velmora_speech_model_url=http://127.0.0.1:9
velmora_speech_model=base-q5_1
velmora_permissions_setup_done=true
velmora_flow_state_dismissed=true
CONF
"$app" --local >"$work/app.log" 2>&1 &
pids+=("$!")
logged_more "[hotkey] Event tap created successfully" 0 20 || fail "the app did not start its keys"
logged_more "[VoiceService] Whisper model ready" 0 60 || fail "the speech model did not load"

for round in 1 2; do
    started="$(count_logged "[hotkey] Fn START")"
    ended="$(count_logged "[hotkey] Fn END")"
    written="$(count_logged "[VoiceService] Transcription: $said")"
    recordings="$(count_logged "[VoiceService] Recording started")"
    # Held a little longer than the speech lasts: the sound server may take a moment to start
    # the recording on a busy machine.
    wtype -P Control_R -s "$hold_ms" -p Control_R &
    holder=$!
    logged_more "[hotkey] Fn START" "$started" || fail "holding Right Ctrl did not start (round $round)"
    logged_more "[VoiceService] Recording started" "$recordings" ||
        fail "the recording did not start (round $round)"
    paplay "$work/speech.wav" || fail "paplay could not play into the test speaker"
    wait "$holder" || fail "wtype could not hold the key"
    logged_more "[hotkey] Fn END" "$ended" || fail "releasing Right Ctrl did not end it (round $round)"
    logged_more "[VoiceService] Transcription: $said" "$written" 60 ||
        fail "the dictation was not transcribed (round $round)"
done
# Both are in the voice history, which the settings file keeps.
for _ in $(seq 1 50); do
    (($(grep -oF -- "$said" "$XDG_CONFIG_HOME/Velmora/Velmora.conf" | wc -l) >= 2)) && break
    sleep 0.2
done
(($(grep -oF -- "$said" "$XDG_CONFIG_HOME/Velmora/Velmora.conf" | wc -l) >= 2)) ||
    fail "the dictations are not in the voice history"
echo "wayland keys e2e: two holds through Sway's key bindings reached the app"
