#!/usr/bin/env bash
# The notch panel through the real app: it appears compact at the top centre of the screen when
# the main window shows; Super+Shift+B opens it to full size and closes it; holding Super+Alt
# (a voice command) expands it. The focused window (the test's own xev) keeps the focus all the
# while and never sees the panel's key. Geometry is read from the X server. Then a voice command
# by speech: the model placed for the app is a generated one that writes a known sentence for any
# audio; Super+Alt is held while espeak-ng speaks into the session's speaker, and the agent's
# answer (scripted through the local service's test control) must open the panel to full size,
# which closes again five seconds later. Screenshots go to $E2E_SHOTS.
#
#   notch_e2e.sh VELMORA DEVSERVER MODEL-GENERATOR   (inside scripts/with-test-session)
set -euo pipefail
app="$1"
devserver="$2"
generator="$3"
source "$(dirname "$(readlink -f "$0")")/session.sh"
e2e_session
shots="${E2E_SHOTS:-$work/shots}"
mkdir -p "$shots"
fail() {
    echo "notch e2e: $*" >&2
    [[ -f "$log" ]] && sed 's/^/    log: /' "$log" >&2
    sed 's/^/    app: /' "$work/app.log" >&2 2>/dev/null || true
    import -window root "$shots/notch-failure.png" 2>/dev/null || true
    exit 1
}
find_window() {
    local found=""
    for _ in $(seq 1 100); do
        found="$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1 || true)"
        [[ -n "$found" ]] && break
        sleep 0.1
    done
    echo "$found"
}
# "X Y W H" of a window as the X server places it.
geometry() {
    xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
                            /^ *Width:/ {w=$NF} /^ *Height:/ {h=$NF} END {print x, y, w, h}'
}
# Waits up to 3 s for the panel to have the geometry $1 (it moves over 0.35 s).
panel_at() {
    local now=""
    for _ in $(seq 1 30); do
        now="$(geometry "$panel")"
        [[ "$now" == "$1" ]] && return 0
        sleep 0.1
    done
    echo "panel at $now, expected $1" >&2
    return 1
}
focus_kept() { [[ "$(xdotool getwindowfocus)" == "$target" ]]; }

# The speech model, placed by hand: a variant without a published checksum, so the generated
# one loads. Whatever is spoken, it writes $said.
said="What is on my calendar today?"
e2e_speech "$generator" "$said" "What is on my calendar today?"

e2e_service "$devserver" --test-control
base="$service_url"
e2e_settings "${e2e_ready[@]}" velmora_speech_model=base-q5_1
e2e_app "$app"
window="$(find_window '^Velmora$')"
[[ -n "$window" ]] || fail "the main window did not appear"
logged "[hotkey] Event tap created successfully" || fail "the keys are not observed"
for _ in $(seq 1 6); do logged "[VoiceService] Whisper model ready" && break; done
logged "[VoiceService] Whisper model ready" || fail "the speech model did not load"

# The screen is 1440 wide with nothing reserved at the top: the notch height is 32.
panel="$(find_window '^Velmora Notch$')"
[[ -n "$panel" ]] || fail "the notch panel did not appear"
panel_at "620 0 200 40" || fail "the compact panel is not at the top centre"
sleep 1
import -window root -crop 520x240+460+0 "$shots/28-notch-compact.png"

# The test's own window, with the focus.
xev -geometry 300x200+560+440 -name e2e-notch > "$work/xev.log" 2>&1 &
pids+=("$!")
target="$(find_window '^e2e-notch$')"
[[ -n "$target" ]] || fail "the test's window did not appear"
xdotool windowactivate --sync "$target" 2>/dev/null || xdotool windowfocus --sync "$target"
sleep 0.5
focus_kept || fail "the test's window did not get the focus"

# Super+Shift+B: full size (32 + 80 + 50 + 24 high without an answer), the focus stays.
xdotool key super+shift+b
panel_at "530 0 380 186" || fail "Super+Shift+B did not open the panel to full size"
focus_kept || fail "opening the panel took the focus"
sleep 0.5
import -window root -crop 520x240+460+0 "$shots/29-notch-full-empty.png"
xdotool key super+shift+b
panel_at "620 0 200 40" || fail "Super+Shift+B did not close the panel"
grep -q "keysym 0x62, b" "$work/xev.log" && fail "Super+Shift+B reached the focused window"

# Holding Super+Alt asks for a voice command: the panel expands; the focus stays.
xdotool keydown super+alt
logged "[hotkey] Cmd+Option START" || fail "holding Super+Alt was not seen"
logged "mode: aiCommand" || fail "the voice service was not asked to record a voice command"
panel_at "580 0 280 40" || fail "the voice command did not expand the panel"
xdotool keyup alt super
logged "[hotkey] Cmd+Option END" || fail "releasing Super+Alt was not seen"
focus_kept || fail "the voice command took the focus"
# Too short to be heard: the panel closes again on its own.
panel_at "620 0 200 40" || fail "the panel did not close after a voice command too short to send"

# A voice command by speech, answered by the scripted agent.
answer="You have a design review at 12:30."
curl -sf -H 'Content-Type: application/json' --data-binary @- "$base/__test/next-turn" >/dev/null <<JSON ||
{"target":"chat","lines":["data: {\"type\":\"text\",\"text\":\"$answer\"}","data: {\"type\":\"done\"}"]}
JSON
    fail "the answer could not be scripted"
started="$(grep -cF "[VoiceService] Recording started" "$log" || true)"
xdotool keydown super+alt
for _ in $(seq 1 50); do
    (($(grep -cF "[VoiceService] Recording started" "$log" || true) > started)) && break
    sleep 0.1
done
paplay "$work/speech.wav" || fail "paplay could not play into the test speaker"
xdotool keyup alt super
for _ in $(seq 1 6); do logged "[VoiceService] Bot response complete: $answer" && break; done
logged "[VoiceService] Sending to bot: $said" || fail "the spoken command was not sent"
logged "[VoiceService] Bot response complete: $answer" || fail "the agent's answer did not arrive"
# Full, sized for the answer: 32 + 18 (one line) + 74.
panel_at "530 0 380 124" || fail "the answer did not open the panel to full size"
focus_kept || fail "the answer took the focus"
sleep 1
import -window root -crop 520x240+460+0 "$shots/32-notch-voice-answer.png"
# Five seconds after the answer the panel closes again.
sleep 4
panel_at "620 0 200 40" || fail "the panel did not close after showing the answer"
echo "notch e2e: the panel sits at the top centre, opens and closes with its key and expands for a voice command, and the focus stays;"
echo "  a spoken voice command got the agent's answer into the full panel, which closed again"
