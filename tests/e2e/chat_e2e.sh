#!/usr/bin/env bash
# End-to-end: the real app in local mode against the real local agent service, driven with
# real keys and clicks. Skip the permissions walkthrough and Flow State, sign out of the local
# account, sign up through the form, chat, and ask for a command; then check through the
# service that the reply quoted the command's output. Screenshots of each step go to
# $E2E_SHOTS (default: the test's own temporary folder).
#
#   chat_e2e.sh VELMORA DEVSERVER   (inside scripts/with-test-session)
set -euo pipefail
app="$1"
devserver="$2"
work="$(mktemp -d)"
shots="${E2E_SHOTS:-$work/shots}"
mkdir -p "$shots"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
       XDG_CACHE_HOME="$work/home/.cache"
mkdir -p "$XDG_CONFIG_HOME/Velmora"

pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    [[ -n "${E2E_KEEP:-}" ]] || rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "e2e: $*" >&2; import -window root "$shots/failure.png" 2>/dev/null || true; exit 1; }

# The service on a free port; the app is pointed at it through its settings.
coproc SERVER { exec "$devserver" --port 0 --db "$work/db.sqlite" --quiet; }
pids+=("$SERVER_PID")
read -r -t 10 first <&"${SERVER[0]}" || fail "the local agent service did not start"
base="${first#listening }"
[[ "$base" == http://127.0.0.1:* ]] || fail "unexpected service line: $first"
printf '[General]\nvelmora_server_url=%s\nvelmora_speech_model_url=http://127.0.0.1:9\n' "$base" > "$XDG_CONFIG_HOME/Velmora/Velmora.conf"

"$app" --local > "$work/app.log" 2>&1 &
pids+=("$!")

window=""
for _ in $(seq 1 100); do
    window="$(xdotool search --onlyvisible --name '^Velmora$' 2>/dev/null | head -n1 || true)"
    [[ -n "$window" ]] && break
    sleep 0.1
done
[[ -n "$window" ]] || fail "the main window did not appear"
sleep 1.5

# Clicks at points of the 900 x 700 window.
click() { xdotool mousemove --window "$window" "$1" "$2" click 1; sleep "${3:-1}"; }
shot() { import -window root "$shots/$1.png"; }
field() { click "$1" "$2" 0.3; xdotool key ctrl+a; xdotool type --delay 15 "$3"; }

shot 01-permissions
click 448 647 1.5          # Skip for Now
shot 02-flow-state
click 30 21 1.5            # back: leave Flow State
shot 03-chat-local
click 78 302 1.5           # Account tab
click 293 255 1.5          # Sign Out
shot 04-sign-in
click 528 510 1            # Sign Up
email="e2e-$RANDOM@example.org"
password="e2e password 123"
field 448 295 "Ada Tester"
field 448 345 "Nova"
field 448 394 "$email"
field 448 442 "$password"
shot 05-sign-up
click 448 506 3            # Create Account
shot 06-signed-up

# The chat: a greeting, then a command the agent runs on this machine.
click 558 672 0.5
xdotool type --delay 15 "Hello there"
xdotool key Return
sleep 4
shot 07-reply
xdotool type --delay 15 'run `echo e2e-$((6*7))`'
xdotool key Return
sleep 6
shot 08-tool-result

# What the service holds: the user exists, and the reply quotes the command's output.
token="$(curl -s -H 'Content-Type: application/json' \
    -d "{\"email\":\"$email\",\"password\":\"$password\"}" "$base/auth/login" | jq -r .accessToken)"
[[ -n "$token" && "$token" != null ]] || fail "the signed-up user cannot log in"
sessions="$(curl -sf -H "Authorization: Bearer $token" -H 'Content-Type: application/json' "$base/api/sessions")"
session="$(jq -r '.[0].id' <<<"$sessions")"
[[ -n "$session" && "$session" != null ]] || fail "no chat session: $sessions"
messages="$(curl -sf -H "Authorization: Bearer $token" -H 'Content-Type: application/json' \
    "$base/api/sessions/$session/messages")"
jq -e 'map(select(.role == "user" and .content == "Hello there")) | length == 1' <<<"$messages" >/dev/null \
    || fail "the greeting did not reach the service: $messages"
jq -e 'map(select(.role == "assistant" and (.content | contains("e2e-42")))) | length >= 1' <<<"$messages" >/dev/null \
    || fail "the reply does not quote the tool's output: $messages"
echo "e2e: signed up as $email; the agent ran the command and answered with its output"

# Further screens for the documentation (scripts/screenshots).
if [[ -n "${E2E_ALL_SCREENS:-}" ]]; then
    click 558 672 0.5
    xdotool type --delay 15 'Summarize my unread emails'
    xdotool key Return
    sleep 4
    shot 09-connect-prompt
    click 558 402 1.5          # the tool summary card opens
    shot 10-tool-summary-open
    click 78 269 1.5           # Settings tab
    shot 11-settings-general
    click 406 96 1; shot 12-settings-personalization
    click 523 96 1; shot 13-settings-shortcuts
    click 629 96 1.5; shot 14-settings-permissions
    click 741 96 1; shot 15-settings-connection
    click 78 302 1.5           # Account tab
    shot 16-account
fi
