#!/usr/bin/env bash
# A meeting through the real app in local mode. The model placed for the app is a generated one
# that writes a known sentence for any audio. Record on the Meetings tab while espeak-ng speaks
# into the session's speaker (which both the microphone and the speaker's monitor hear), type a
# title and rough notes, stop: the meeting is kept with the model's transcript, the typed notes
# and notes from the local service's agent, and it is still listed after a restart.
# Then a recording cut off by kill -9: the audio on disk lacks at most about a second, the next
# start offers it as "Recovered recording from ...", the typed notes are back in the editor, and
# Transcribe makes a meeting of it with those notes.
# What is checked is what the app leaves on disk (the meetings folder, the draft, the recordings)
# and what it hands the local service; screenshots go to $E2E_SHOTS.
#
#   meetings_e2e.sh VELMORA DEVSERVER MODEL-GENERATOR   (inside scripts/with-test-session)
set -euo pipefail
app="$1"
devserver="$2"
generator="$3"
source "$(dirname "${BASH_SOURCE[0]}")/session.sh"
e2e_session
shots="${E2E_SHOTS:-$work/shots}"
mkdir -p "$shots"
data="$XDG_DATA_HOME/Velmora/Velmora"
app_pid=""
fail() {
    echo "meetings e2e: $*" >&2
    sed 's/^/    app: /' "$work/app.log" >&2 2>/dev/null || true
    find "$data" -maxdepth 3 2>/dev/null | sed 's/^/    data: /' >&2 || true
    import -window root "$shots/meetings-failure.png" 2>/dev/null || true
    [[ -f "$work/recovered.png" ]] && cp "$work/recovered.png" "$shots/meetings-failure-recovered.png"
    exit 1
}
# Waits up to $2 s (default 10) for the command $1 to succeed.
until_true() {
    for _ in $(seq 1 $((${2:-10} * 10))); do eval "$1" && return 0; sleep 0.1; done
    return 1
}
json() { python3 -c "import json,sys; d=json.load(open(sys.argv[1])); print(d.get(sys.argv[2]) or '')" "$@"; }
meeting_files() { ls "$data"/meetings/*.json 2>/dev/null | wc -l; }
recording() { ls -d "$data"/meeting-recordings/meeting-* 2>/dev/null | head -n1; }

said="We agreed to ship the beta on Friday."
models="$data/models"
mkdir -p "$models"
python3 "$generator" --says "$said" "$models/ggml-base-q5_1.bin" || fail "no model generated"
espeak-ng -w "$work/speech.wav" "Let us ship the beta on Friday. Anna will send the report." ||
    fail "espeak-ng could not speak"

e2e_service "$devserver"
base="$service_url"
cat > "$XDG_CONFIG_HOME/Velmora/Velmora.conf" <<CONF
[General]
velmora_server_url=$base
velmora_speech_model_url=http://127.0.0.1:9
velmora_speech_model=base-q5_1
velmora_permissions_setup_done=true
velmora_flow_state_dismissed=true
CONF

window=""
click() { xdotool mousemove --window "$window" "$1" "$2" click 1; sleep "${3:-0.5}"; }
# Starts the app and opens the Meetings tab.
start_app() {
    "$app" --local >> "$work/app.log" 2>&1 &
    app_pid="$!"
    pids+=("$app_pid")
    e2e_window 15
    sleep 1.5
    click 78 170 1.5 # Meetings tab
}
# Record until the recording folder holds both sources' files (the speech model may still be
# loading at first: the button then only says so).
record() {
    for _ in $(seq 1 30); do
        click 559 654 0 # Record
        for _ in $(seq 1 50); do
            [[ -n "$(recording)" ]] && break
            sleep 0.02
        done
        [[ -n "$(recording)" ]] && break
    done
    [[ -n "$(recording)" ]] || fail "the recording did not start"
    until_true '[[ -n "$(ls "$(recording)"/microphone-*.wav.part "$(recording)"/system-*.wav.part 2>/dev/null | sed -n 2p)" ]]' ||
        fail "the recording does not write both sources to disk"
}
type_notes() { # title, then lines of notes (a line starting "- " becomes a bullet)
    click 331 49 0.3
    xdotool type --delay 20 -- "$1"
    shift
    click 310 143 0.3
    xdotool type --delay 20 -- "$1"
    shift
    local line
    for line in "$@"; do
        xdotool key Return
        xdotool type --delay 20 -- "$line"
    done
}

# --- a meeting recorded, transcribed and given notes by the agent ---------------------------
start_app
record
type_notes "Beta sync" "Beta plan" "- call Anna"
until_true '[[ "$(json "$data/meeting-draft.json" notes 2>/dev/null)" == *"• call Anna" ]]' 3 ||
    fail "the typed notes were not kept as a draft: $(cat "$data/meeting-draft.json" 2>/dev/null)"
paplay "$work/speech.wav" &
player="$!"
sleep 1.5
import -window root "$shots/24-meetings-recording.png"
wait "$player" || fail "paplay could not play into the test speaker"
click 627 654 0 # Stop
import -window root "$shots/25-meetings-transcribing.png"
until_true '(($(meeting_files) == 1))' 60 || fail "no meeting was kept after the stop"
meeting="$(ls "$data"/meetings/*.json)"
[[ "$(json "$meeting" transcript)" == "$said" ]] ||
    fail "the transcript is \"$(json "$meeting" transcript)\", not the model's \"$said\""
[[ "$(json "$meeting" title)" == "Beta sync" ]] || fail "the title is \"$(json "$meeting" title)\""
notes="$(json "$meeting" userNotes)"
[[ "$notes" == $'Beta plan\n• call Anna' ]] || fail "the rough notes kept are \"$notes\""
# The local service's agent wrote the notes (no token is needed for it) from transcript and
# rough notes; the summary went to its memory.
enhanced="$(json "$meeting" enhancedNotes)"
[[ "$enhanced" == "## Summary"* && "$enhanced" == *"- Beta plan"* ]] ||
    fail "the notes are not the agent's: $enhanced"
key="$(python3 -c "import json,sys; print(json.load(open(sys.argv[1]))['secret'])" \
    "$XDG_RUNTIME_DIR/velmora/service-${base##*:}.json")"
id="$(json "$meeting" id)"
until_true "curl -sf -H 'Authorization: Bearer $key' '$base/api/graph/node/meeting:$id' | grep -qF 'Beta sync'" 5 ||
    fail "the meeting's summary did not reach the local service's memory"
until_true '[[ -z "$(recording)" ]]' 5 || fail "the audio stayed after the meeting was kept"
[[ ! -e "$data/meeting-draft.json" ]] || fail "the draft stayed after the meeting was kept"
sleep 1
import -window root "$shots/26-meetings-detail.png"

# Kept across a restart: listed on All Notes.
kill "$app_pid"; wait "$app_pid" 2>/dev/null || true
start_app
click 508 91 1.5 # All Notes
import -window root "$shots/27-meetings-all-notes.png"
(($(meeting_files) == 1)) || fail "the meeting did not survive the restart"

# --- kill -9 while recording -------------------------------------------------------------------
# The audio a WAV file holds, in seconds (32-bit float, 16 kHz, mono), and where its data starts.
cat > "$work/wav.py" <<'PY'
import struct, sys, time
def data_at(raw):
    at = 12
    while at + 8 <= len(raw):
        tag, size = raw[at:at + 4], struct.unpack('<I', raw[at + 4:at + 8])[0]
        if tag == b'data':
            return at + 8
        at += 8 + size
    return None
def seconds(path):
    raw = open(path, 'rb').read()
    at = data_at(raw)
    return 0.0 if at is None else (len(raw) - at) / 4 / 16000
if sys.argv[1] == 'seconds':
    print(f"{seconds(sys.argv[2]):.3f}")
else:
    # When the capture began: the first audio to reach the file, less its own length.
    deadline = time.time() + 10
    while time.time() < deadline:
        try:
            held = seconds(sys.argv[2])
        except OSError:
            held = 0
        if held > 0:
            print(f"{time.time() - held:.3f}")
            break
        time.sleep(0.005)
PY
click 826 49 1 # New Note
record
folder="$(recording)"
for source in microphone system; do
    python3 "$work/wav.py" began "$(ls "$folder"/$source-*.wav.part)" > "$work/$source.began" &
done
type_notes "Killed" "Budget review"
until_true '[[ "$(json "$data/meeting-draft.json" notes 2>/dev/null)" == "Budget review"* ]]' 3 ||
    fail "the typed notes were not kept as a draft before the kill"
paplay "$work/speech.wav" || fail "paplay could not play into the test speaker"
sleep 1
ended="$(date +%s.%N)"
kill -9 "$app_pid"; wait "$app_pid" 2>/dev/null || true
# What each file holds against how long its capture ran until the kill.
for source in microphone system; do
    began="$(cat "$work/$source.began")"
    [[ -n "$began" ]] || fail "the $source file never received audio"
    held="$(python3 "$work/wav.py" seconds "$(ls "$folder"/$source-*.wav.part)")"
    lost="$(python3 -c "print(f'{$ended - $began - $held:.2f}')")"
    echo "meetings e2e: after kill -9 the $source file lacks $lost s of the $(python3 -c "print(f'{$ended - $began:.1f}')") s it recorded"
    # At most a second, with half a second of slack for a loaded machine.
    python3 -c "import sys; sys.exit(0 if $lost <= 1.5 else 1)" ||
        fail "the $source file lost $lost s (more than a second and the slack)"
done

start_app
# The recovered recording is offered above the editor, with the typed notes back in it.
until_true '[[ -n "$(recording)" ]]' 1 || fail "the recording's audio is gone after the kill"
sleep 0.5
import -window root "$work/recovered.png" # a picture to look at when it fails
# Transcribe (asked again while the speech model is still loading).
for _ in $(seq 1 20); do
    click 738 135 0
    until_true '(($(meeting_files) == 2))' 3 && break
done
until_true '(($(meeting_files) == 2))' 60 || fail "transcribing the recovered recording kept no meeting"
recovered="$(ls -t "$data"/meetings/*.json | head -n1)"
[[ "$(json "$recovered" transcript)" == "$said" ]] ||
    fail "the recovered transcript is \"$(json "$recovered" transcript)\""
[[ "$(json "$recovered" userNotes)" == "Budget review"* ]] ||
    fail "the typed notes did not come back: \"$(json "$recovered" userNotes)\""
[[ "$(json "$recovered" title)" == "Killed" ]] || fail "the title did not come back"
until_true '[[ -z "$(recording)" ]]' 5 || fail "the recovered audio stayed after the meeting was kept"
echo "meetings e2e: a recorded meeting got the model's transcript, the typed notes and the agent's notes, and survived a restart;"
echo "  after kill -9 the recording was offered again with the typed notes and transcribed"
