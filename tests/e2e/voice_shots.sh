#!/usr/bin/env bash
# Screenshots of the Voice tab with a history and the speech model downloading (from a slow
# local stand-in for the model server), for the documentation.
#
#   voice_shots.sh VELMORA DEVSERVER SHOTS_DIR   (inside scripts/with-test-session)
set -euo pipefail
app="$1"
devserver="$2"
shots="$3"
source "$(dirname "$(readlink -f "$0")")/session.sh"
e2e_session
mkdir -p "$shots"
fail() { echo "voice shots: $*" >&2; exit 1; }

e2e_service "$devserver"

# A model server that sends the model slowly, so the download shows its progress.
python3 - "$work/model-port" <<'PY' &
import http.server, sys, time
class Slow(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        total = 147951465
        self.send_response(200)
        self.send_header("Content-Length", str(total))
        self.end_headers()
        chunk = b"\0" * 65536
        try:
            for _ in range(total // len(chunk)):
                self.wfile.write(chunk)
                time.sleep(0.05)
        except OSError:
            pass
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Slow)
open(sys.argv[1], "w").write(str(server.server_address[1]))
server.serve_forever()
PY
pids+=("$!")
for _ in $(seq 1 50); do [[ -s "$work/model-port" ]] && break; sleep 0.1; done
[[ -s "$work/model-port" ]] || fail "the model server did not start"

# A history of a few days (timestamps in seconds since 2001-01-01 UTC).
now=$(( $(date +%s) - 978307200 ))
history="$(python3 - "$now" <<'PY'
import json, sys
now = int(sys.argv[1])
day = 86400
entries = [
    ("Remind me to send the quarterly figures to Anna before Friday's review.", 0, 120, None),
    ("What's on my calendar tomorrow morning?", 0, 3600, "You have the design review at 9:30 and a call with Sam at 11."),
    ("Thanks for the notes, I'll go through them tonight and reply tomorrow.", 1, 600, None),
    ("Draft a short reply saying the venue is booked for the 14th.", 1, 7200, None),
    ("Add milk, coffee beans and batteries to the shopping list.", 3, 300, None),
]
out = []
for i, (text, days, ago, reply) in enumerate(entries):
    e = {"id": "E%d" % i, "text": text, "timestamp": now - days * day - ago,
         "mode": "aiCommand" if reply else "transcribe",
         "wordCount": len([w for w in text.split(" ") if w]), "durationSeconds": 4.5}
    if reply:
        e["aiResponse"] = reply
    out.append(e)
print(json.dumps(out, separators=(",", ":")).replace("\\", "\\\\").replace('"', '\\"'))
PY
)"
e2e_settings "velmora_speech_model_url=http://127.0.0.1:$(cat "$work/model-port")" \
    velmora_permissions_setup_done=true velmora_flow_state_dismissed=true \
    "velmora_voice_history=\"@ByteArray($history)\""
e2e_app "$app"
e2e_window
sleep 1.5
xdotool mousemove --window "$window" 78 137 click 1   # Voice tab
sleep 4
import -window root "$shots/22-voice-history-downloading.png"
echo "voice shots: written to $shots"
