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
source "$(dirname "$(readlink -f "$0")")/session.sh"
e2e_session
shots="${E2E_SHOTS:-$work/shots}"
mkdir -p "$shots"
fail() { echo "e2e: $*" >&2; import -window root "$shots/failure.png" 2>/dev/null || true; exit 1; }

# The service on a free port; the app is pointed at it through its settings.
e2e_service "$devserver" --db "$work/db.sqlite"
base="$service_url"
[[ "$base" == http://127.0.0.1:* ]] || fail "unexpected service address: $base"
e2e_settings velmora_speech_model_url=http://127.0.0.1:9

e2e_app "$app"
e2e_window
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
click 78 335 1.5           # Account tab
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
    click 78 302 1.5           # Settings tab
    shot 11-settings-general
    click 406 96 1; shot 12-settings-personalization
    click 523 96 1; shot 13-settings-shortcuts
    click 629 96 1.5; shot 14-settings-permissions
    click 741 96 1; shot 15-settings-connection
    click 78 335 1.5           # Account tab
    shot 16-account
fi
