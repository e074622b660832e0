#!/usr/bin/env bash
# End-to-end: the real app in local mode starts its own local service, which answers through
# a model (the scripted fake model on loopback, named in the service's config file). Asked
# "what's in my home folder?", the model calls run_command with `ls ~`, the app runs it on this
# desktop and sends the output back, and the model's answer quotes it. Checked in the model's
# answer as stored by the service. The model wants an API key: the one the app keeps (here in
# its private key file, as where no keyring answers) and hands to the service it starts.
#
#   agent_model_e2e.sh VELMORA DEVSERVER FAKE_MODEL   (inside scripts/with-test-session)
set -euo pipefail
app="$1"
devserver="$2"
fake_model="$3"
source "$(dirname "${BASH_SOURCE[0]}")/session.sh"
e2e_session
shots="${E2E_SHOTS:-$work/shots}"
mkdir -p "$shots" "$XDG_CONFIG_HOME/velmora"
touch "$HOME/e2e-alpha.txt" "$HOME/e2e-beta-notes.md"
export VELMORA_DEVSERVER="$devserver"
unset VELMORA_LLM_KEY

fail() {
    echo "e2e: $*" >&2
    import -window root "$shots/failure.png" 2>/dev/null || true
    sed 's/^/    app: /' "$work/app.log" >&2 2>/dev/null || true
    exit 1
}

cat > "$work/script.json" <<'JSON'
[
  {"toolCalls": [{"name": "run_command", "arguments": {"command": "ls ~"}}],
   "text": "I'll list your home folder."},
  {"quoteToolResult": "Your home folder holds:\n\n"}
]
JSON
model_key="sk-e2e-$RANDOM$RANDOM"
printf '%s' "$model_key" > "$work/model-key"
export VELMORA_TOKEN_STORE=file
printf '{"accessToken":"%s"}' "$model_key" > "$XDG_CONFIG_HOME/Velmora/agent-model-key.json"
chmod 600 "$XDG_CONFIG_HOME/Velmora/agent-model-key.json"
coproc MODEL { exec "$fake_model" --script "$work/script.json" --require-key-file "$work/model-key"; }
pids+=("$MODEL_PID")
read -r -t 10 first <&"${MODEL[0]}" || fail "the fake model did not start"
model_url="${first#listening }"
[[ "$model_url" == http://127.0.0.1:*/v1 ]] || fail "unexpected fake model line: $first"

# The embedded service reads its model from the config file; the app's own settings point it
# nowhere else (no velmora_server_url: the app starts its own service).
printf 'llm-url = %s\nllm-model = fake-model\nllm-max-steps = 4\n' "$model_url" \
    > "$XDG_CONFIG_HOME/velmora/devserver.conf"
printf '[General]\nvelmora_speech_model_url=http://127.0.0.1:9\n' > "$XDG_CONFIG_HOME/Velmora/Velmora.conf"

"$app" --local > "$work/app.log" 2>&1 &
pids+=("$!")

e2e_window
sleep 1.5

click() { xdotool mousemove --window "$window" "$1" "$2" click 1; sleep "${3:-1}"; }
shot() { import -window root "$shots/$1.png"; }

click 448 647 1.5          # permissions: Skip for Now
click 30 21 1.5            # back: leave Flow State
click 558 672 0.5          # the message field
xdotool type --delay 15 "what's in my home folder?"
xdotool key Return

# The answer is stored by the service once the model has finished it.
db="$XDG_DATA_HOME/velmora/devserver.sqlite3"
answer=""
for _ in $(seq 1 60); do
    if [[ -f "$db" ]]; then
        answer="$(python3 - "$db" <<'PY'
import sqlite3, sys
db = sqlite3.connect(f"file:{sys.argv[1]}?mode=ro", uri=True, timeout=2)
rows = db.execute("SELECT content FROM messages WHERE role = 'assistant' ORDER BY seq").fetchall()
print(rows[-1][0] if rows else "")
PY
)" || answer=""
    fi
    [[ "$answer" == *e2e-alpha.txt* ]] && break
    sleep 0.5
done
shot 01-agent-model-answer
[[ "$answer" == "Your home folder holds:"* ]] || fail "no answer from the model was stored: '$answer'"
[[ "$answer" == *e2e-alpha.txt* && "$answer" == *e2e-beta-notes.md* ]] \
    || fail "the answer does not quote the output of ls: '$answer'"
grep -q -- "$model_key" "$work/app.log" && fail "the model's key appears in the log"
echo "e2e: the model's ls ran on the desktop and its answer quotes the output"
