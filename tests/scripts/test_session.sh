#!/usr/bin/env bash
# scripts/with-test-session: inside it the display, the private bus (with nothing activatable)
# and the sound server answer; when any of them fails to start, the command is not run and
# the session says which part failed.
#
#   test_session.sh ROOT
set -uo pipefail
root="$1"
session="$root/scripts/with-test-session"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# A whole session: each part answers.
out="$("$session" bash -c '
    xdpyinfo >/dev/null 2>&1 || exit 11
    names="$(dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.ListActivatableNames)" || exit 12
    grep -q "org.freedesktop.portal" <<<"$names" && exit 13
    pactl info | grep -q "Default Source: velmora_microphone" || exit 14
    [[ "$(stat -c %a "$XDG_RUNTIME_DIR")" == 700 ]] || exit 15
    echo session-ok' 2>&1)"
rc=$?
[[ $rc -eq 0 && "$out" == *session-ok* ]] || fail "a whole session: exit $rc: $out"

# Each part broken in turn (a stand-in that fails at once comes first on PATH).
while read -r program message; do
    bin="$work/bin-$program"
    mkdir -p "$bin"
    printf '#!/bin/sh\necho "%s: broken for the test" >&2\nexit 1\n' "$program" >"$bin/$program"
    chmod +x "$bin/$program"
    marker="$work/ran-$program"
    out="$(PATH="$bin:$PATH" "$session" touch "$marker" 2>&1)"
    rc=$?
    [[ $rc -ne 0 ]] || fail "$program broken: the session succeeded"
    [[ ! -e "$marker" ]] || fail "$program broken: the command ran"
    [[ "$out" == *"$message"* ]] || fail "$program broken: no '$message' in: $out"
    [[ "$out" == *"broken for the test"* ]] || fail "$program broken: its own words are not shown: $out"
done <<'TABLE'
Xvfb Xvfb did not start
dbus-daemon the D-Bus session bus did not start
pulseaudio PulseAudio did not start
TABLE

((failures == 0)) && echo "with-test-session: all cases pass"
exit $((failures > 0))
