#!/usr/bin/env bash
# A long meeting through the meeting service with transcription while recording (see
# meeting_stop.cpp for what is printed): stop to stored against one 30 s piece, the UI thread's
# worst tick interval while pieces transcribe against idle, disk bytes per hour per source.
#
#   bench/meetings/meeting_stop.sh [--model FILE | --size base|tiny-test] [--minutes N] [--speed X]
#
# Without --model, a model with the shapes of the public base model is generated
# (tests/support/generate_whisper_model.py --size base --says TEXT): random encoder weights doing
# the real model's work, and a decoder that writes a paragraph of about 70 words for every 30 s
# window, about what people say in that time, decoding each window once (no temperature
# fallback); --size tiny-test generates a far smaller one instead (one sentence per window), to
# see the service's own costs on a loaded machine where a base-sized piece takes minutes. The
# audio is an espeak-ng reading looped into both sources. --speed delivers it that many times
# faster than real time (1 is a real meeting): the background worker keeps up only while one
# piece takes less than 30 s / speed on its one thread.
# Needs: build/bench/meetings/bench_meeting_stop (cmake --build build --target
# bench_meeting_stop), espeak-ng.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$root/build"
work="$build/bench-meetings"
mkdir -p "$work"

model="" size=base minutes=10 speed=2
while (($#)); do
    case "$1" in
        --model) model="$2"; shift 2 ;;
        --size) size="$2"; shift 2 ;;
        --minutes) minutes="$2"; shift 2 ;;
        --speed) speed="$2"; shift 2 ;;
        *) echo "meeting_stop: unknown argument $1" >&2; exit 2 ;;
    esac
done
bench="$build/bench/meetings/bench_meeting_stop"
[[ -x "$bench" ]] || { echo "meeting_stop: $bench is missing (build it first)" >&2; exit 1; }

paragraph="Thanks everyone for joining. First the launch: the beta goes out on Friday if the last \
two bugs are fixed by Wednesday. Priya owns the release notes and Tom checks the billing page. \
Second, hiring: we have three candidates for the support role and will decide next week. \
Finally, the offsite moves to March because the venue was booked. Any questions before we wrap up?"
if [[ -z "$model" ]]; then
    says="$paragraph"
    [[ "$size" == base ]] || says="Thanks everyone for joining." # the small one has few words
    model="$work/ggml-$size-says-meeting.bin"
    if [[ ! -f "$model" ]]; then
        python3 "$root/tests/support/generate_whisper_model.py" --size "$size" --says "$says" \
            "$model.part"
        mv "$model.part" "$model" # kept only whole
    fi
    echo "model: $size shapes, random encoder, decoder writing a ${#says}-character text per window"
else
    echo "model: $model"
fi
clip="$work/meeting.wav"
[[ -f "$clip" ]] || espeak-ng -w "$clip" "$paragraph"
echo "audio: $clip (espeak-ng), looped; $minutes min at ${speed}x real time"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
"$bench" "$model" "$clip" "$minutes" "$speed"
