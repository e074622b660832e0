#!/usr/bin/env bash
# Dictation benchmarks, each against a baseline measured in the same run:
#  1. release to paste: a 3-second clip on a warm engine, from the key's release to the paste
#     chord (the designed 0.25 s paste delay and the tone request left out) against the
#     engine's own time for the same samples;
#  2. the X11 key observer's CPU while typing 20 keys a second (under the test session).
#
#   bench/voice/dictation_bench.sh [--model FILE] [--runs N]
#
# Without --model, a model with the shapes of the public base model is generated
# (tests/support/generate_whisper_model.py --size base --says TEXT): random encoder weights, and
# a decoder that writes the clip's sentence with near certainty, decoding the window once as
# clear speech does. (A model that writes nothing never reaches the paste: the dictation ends
# at "empty transcript", and the benchmark says so instead of waiting.)
# Needs: cmake --build build --target bench_release_to_paste bench_key_source_cpu; espeak-ng.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
work="$root/build/bench-dictation"
mkdir -p "$work"
model="" runs=5
while (($#)); do
    case "$1" in
        --model) model="$2"; shift 2 ;;
        --runs) runs="$2"; shift 2 ;;
        *) echo "dictation_bench: unknown argument $1" >&2; exit 2 ;;
    esac
done
sentence="Please send the quarterly report to Anna by Friday."
if [[ -z "$model" ]]; then
    model="$work/ggml-base-says-sentence.bin"
    [[ -f "$model" ]] || python3 "$root/tests/support/generate_whisper_model.py" --size base \
        --says "$sentence" "$model"
    echo "model: base shapes, random encoder, decoder writing \"$sentence\" ($model)"
else
    echo "model: $model"
fi
clip="$work/three-seconds.wav"
[[ -f "$clip" ]] || espeak-ng -w "$clip" "$sentence"
echo "== release to paste"
"$root/build/bench/voice/bench_release_to_paste" "$model" "$clip" "$runs"
echo "== key observer CPU"
"$root/scripts/with-test-session" "$root/build/bench/voice/bench_key_source_cpu" 10
