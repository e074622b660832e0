#!/usr/bin/env bash
# Speech benchmarks. Every figure is compared with a baseline measured in the same run:
#  1. engine overhead: the same clip through `velmora --transcribe` and through whisper.cpp's own
#     whisper-cli built from the same source, same model and threads; transcription time with
#     the model's load left out, and the ratio;
#  2. short dictation: a 3-second clip on a warm engine, the app's path against the engine's own
#     time, and with the encoder context trimmed to the clip;
#  3. long audio in 30-second pieces at 2 threads: real-time factor and resident memory;
#  4. with --quantised: whisper-quantize is built from the same pinned source, the models are
#     quantised to q8_0 and q5_1, and parts 2 and 3 run again on each; a table sets their
#     clip times and real-time factors beside the f16 figures of this run;
#  5. with --variants: the long audio's pieces through several engine settings, interleaved
#     piece by piece in one process (bench_speech variants): real-time factor, ratio to the
#     settings pieces had before (with segment times), and word error rates against that text
#     and against the words espeak-ng spoke (approximate at the audio's cut end). With
#     --quantised, on the q8_0 model as well.
#
#   bench/speech/speech_bench.sh [--model FILE] [--minutes N] [--threads N] [--runs N]
#                                [--quantised] [--variants]
#
# Without --model, models with the shapes of the public base model are generated
# (tests/support/generate_whisper_model.py --size base --says TEXT): random encoder weights
# doing the same computation as the real model's, and a decoder shaped to write a known text
# with near certainty, so each 30-second window is decoded once, as clear speech is (no
# temperature fallback). The short clip's model says the clip's sentence (about ten tokens);
# the long audio's model says a paragraph of about 75 words for every 30-second window,
# about what a person says in that time. The decoder's matrices have their real sizes, so a
# decoded token costs what it costs in the real model; the text does not come from the audio.
# With --model, one model serves all three parts.
# Needs: build/ with velmora, bench_speech and whisper-cli (cmake --build build --target
# velmora bench_speech whisper-cli), espeak-ng.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$root/build"
model="" minutes=10 threads=2 runs=3 quantised=0 variants=0 cpu_code=0
while (($#)); do
    case "$1" in
        --build) build="$(cd "$2" && pwd)"; shift 2 ;;
        --model) model="$2"; shift 2 ;;
        --quantised | --quantized) quantised=1; shift ;;
        --variants) variants=1; shift ;;
        --cpu-code) cpu_code=1; shift ;;
        --minutes) minutes="$2"; shift 2 ;;
        --threads) threads="$2"; shift 2 ;;
        --runs) runs="$2"; shift 2 ;;
        *) echo "speech_bench: unknown argument $1" >&2; exit 2 ;;
    esac
done

work="$build/bench-speech"
mkdir -p "$work"
velmora="$build/src/app/velmora"
bench="$build/bench/speech/bench_speech"
cli="$build/bin/whisper-cli"
for tool in "$velmora" "$bench" "$cli"; do
    [[ -x "$tool" ]] || { echo "speech_bench: $tool is missing (build it first)" >&2; exit 1; }
done

sentence="Please send the quarterly report to Anna by Friday."
paragraph="The meeting covered the budget, the hiring plan and the launch date. Anna said the \
first draft of the report is ready and the numbers look better than last quarter. We agreed to \
move the review to Thursday, to invite the design team, and to send the customers a short note \
about the new schedule. Mark will check the contract terms before Friday and share a summary \
with everyone on the list."
generate() { # FILE TEXT
    [[ -f "$1" ]] || python3 "$root/tests/support/generate_whisper_model.py" --size base \
        --says "$2" "$1"
}
if [[ -z "$model" ]]; then
    model="$work/ggml-base-says-sentence.bin"
    long_model="$work/ggml-base-says-paragraph.bin"
    generate "$model" "$sentence"
    generate "$long_model" "$paragraph"
    echo "models: base shapes, random encoder, decoder writing a known text"
    echo "  parts 1-2: $model (\"$sentence\")"
    echo "  part 3:    $long_model (a ${#paragraph}-character paragraph per window)"
else
    long_model="$model"
    echo "model: $model"
fi

# Speech clips from espeak-ng (22.05 kHz mono), converted by each program itself.
clip="$work/dictation.wav"
[[ -f "$clip" ]] || espeak-ng -w "$clip" "$sentence"
long="$work/long-$minutes.wav"
script="$work/long-$minutes.txt"
text="$(printf 'The meeting covered the budget, the hiring plan and the launch date. %.0s' $(seq 1 $((minutes * 12))))"
printf '%s\n' "$text" >"$script"
if [[ ! -f "$long" ]]; then
    espeak-ng -w "$work/long-raw.wav" "$text"
    # Exactly N minutes: cut or pad with python's wave module.
    python3 - "$work/long-raw.wav" "$long" "$minutes" <<'PY'
import sys, wave
src, dst, minutes = sys.argv[1], sys.argv[2], int(sys.argv[3])
with wave.open(src) as r:
    params, frames = r.getparams(), r.readframes(r.getnframes())
need = params.framerate * 60 * minutes * params.sampwidth
frames = (frames * (need // max(len(frames), 1) + 1))[:need]
with wave.open(dst, "wb") as w:
    w.setparams(params)
    w.writeframes(frames)
PY
fi

echo
echo "== 1. engine overhead: velmora --transcribe vs whisper-cli, $threads threads, $runs runs"
velmora_ms=() cli_ms=()
for _ in $(seq 1 "$runs"); do
    v="$("$velmora" --transcribe "$clip" --model "$model" --threads "$threads" --timings 2>&1 >/dev/null |
        awk '/^transcription:/ {print $2}')"
    "$cli" -m "$model" -f "$clip" -t "$threads" -bs 1 -l auto >"$work/cli.out" 2>"$work/cli.err"
    c="$(awk '/load time/ {load=$(NF-1)} /total time/ {total=$(NF-1)} END {print total - load}' \
        "$work/cli.err")"
    velmora_ms+=("$v") cli_ms+=("$c")
done
echo "whisper-cli's text and its count of fallbacks (0 p / 0 h: each window decoded once):"
grep -v '^$' "$work/cli.out" | sed 's/^/  /'
grep 'fallbacks' "$work/cli.err" | sed 's/^/  /'
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
vm="$(median "${velmora_ms[@]}")" cm="$(median "${cli_ms[@]}")"
echo "velmora --transcribe: ${velmora_ms[*]} ms (median $vm)"
echo "whisper-cli:          ${cli_ms[*]} ms (median $cm)"
awk -v a="$vm" -v b="$cm" 'BEGIN {printf "ratio velmora / whisper-cli: %.3f\n", a / b}'

echo
echo "== 2. short dictation on a warm engine"
"$bench" dictation "$model" "$clip" "$threads" "$runs" | tee "$work/dictation-f16.out"

echo
echo "== 3. long audio, $minutes min in 30 s pieces"
"$bench" long "$long_model" "$long" "$threads" | tee "$work/long-f16.out"

run_variants() { # MODEL LABEL
    echo
    echo "== 5. engine settings for the long audio's pieces, $2, $threads threads (interleaved)"
    "$bench" variants "$1" "$long" "$threads" "$script" | tee "$work/variants-$2.out"
    echo "load while measuring: $(cut -d' ' -f1-3 /proc/loadavg)"
}
compare_cpu_code() { # MODEL LABEL
    echo
    echo "== 6. processor code for the long audio, $2, $threads threads: this machine's against haswell"
    local chosen
    chosen="$("$bench" long "$1" "$clip" "$threads" | awk '/^processor code:/ {print $3}')"
    if [[ "$chosen" == built-in ]]; then
        echo "this build has one copy of the processor code (-DVELMORA_WHISPER_CPU_VARIANTS=OFF)"
        return
    fi
    echo "chosen here: $chosen"
    local ratios=() same=yes a b
    for _ in $(seq 1 "$runs"); do
        "$bench" long "$1" "$long" "$threads" >"$work/cpu-chosen.out"
        VELMORA_SPEECH_CPU=haswell "$bench" long "$1" "$long" "$threads" >"$work/cpu-haswell.out"
        a="$(awk '/real-time factor/ {print $NF}' "$work/cpu-chosen.out")"
        b="$(awk '/real-time factor/ {print $NF}' "$work/cpu-haswell.out")"
        [[ "$(grep '^text checksum' "$work/cpu-chosen.out")" == \
            "$(grep '^text checksum' "$work/cpu-haswell.out")" ]] || same=no
        echo "  RTF $chosen $a, haswell $b"
        ratios+=("$(awk -v a="$a" -v b="$b" 'BEGIN {printf "%.3f", a / b}')")
    done
    echo "ratio $chosen / haswell, pair by pair: ${ratios[*]} (median $(median "${ratios[@]}"))"
    echo "same text: $same"
    echo "load while measuring: $(cut -d' ' -f1-3 /proc/loadavg)"
}

((variants)) && run_variants "$long_model" f16
if ((!quantised)); then
    ((cpu_code)) && compare_cpu_code "$long_model" f16
    exit 0
fi

echo
echo "== 4. quantised models against f16, parts 2 and 3 again"
echo "building whisper-quantize from the pinned whisper.cpp source"
cmake --build "$build" --target whisper-quantize -j2 >"$work/quantize-build.log" 2>&1 ||
    { cat "$work/quantize-build.log" >&2; exit 1; }
quantize="$build/bin/whisper-quantize"
types=(q8_0 q5_1)
quantised_name() { echo "${1%.bin}-$2.bin"; } # MODEL TYPE
for type in "${types[@]}"; do
    for m in "$model" "$long_model"; do
        q="$(quantised_name "$m" "$type")"
        [[ -f "$q" && "$q" -nt "$m" ]] && continue
        "$quantize" "$m" "$q" "$type" >"$work/quantize.log" 2>&1 ||
            { cat "$work/quantize.log" >&2; exit 1; }
    done
done
for type in "${types[@]}"; do
    echo
    echo "-- $type"
    "$bench" dictation "$(quantised_name "$model" "$type")" "$clip" "$threads" "$runs" |
        tee "$work/dictation-$type.out"
    "$bench" long "$(quantised_name "$long_model" "$type")" "$long" "$threads" |
        tee "$work/long-$type.out"
done

field() { # FILE PATTERN: the number after the pattern
    awk -v p="$2" 'index($0, p) == 1 {sub(/^[^:]*: */, ""); print $1 + 0; exit}' "$1"
}
rtf() { awk '/real-time factor/ {print $NF; exit}' "$1"; }
echo
echo "summary, $threads threads (clip: engine alone, language detected / set; long: $minutes min):"
printf '%-6s %8s %12s %12s %8s %8s  %s\n' type "size MB" "clip auto ms" "clip en ms" RTF \
    "RTF/f16" "clip text"
base_rtf="$(rtf "$work/long-f16.out")"
base_text="$(grep '^text:' "$work/dictation-f16.out")"
for type in f16 "${types[@]}"; do
    m="$model"
    [[ "$type" == f16 ]] || m="$(quantised_name "$model" "$type")"
    size="$(($(stat -c %s "$m") / 1000000))"
    auto="$(field "$work/dictation-$type.out" "engine alone:")"
    set_ms="$(field "$work/dictation-$type.out" "engine, language set")"
    r="$(rtf "$work/long-$type.out")"
    same="same as f16"
    [[ "$(grep '^text:' "$work/dictation-$type.out")" == "$base_text" ]] || same="differs"
    printf '%-6s %8s %12s %12s %8s %8.3f  %s\n' "$type" "$size" "$auto" "$set_ms" "$r" \
        "$(awk -v a="$r" -v b="$base_rtf" 'BEGIN {print a / b}')" "$same"
done
echo "load while measuring: $(cut -d' ' -f1-3 /proc/loadavg)"
((variants)) && run_variants "$(quantised_name "$long_model" q8_0)" q8_0
if ((cpu_code)); then
    compare_cpu_code "$long_model" f16
    compare_cpu_code "$(quantised_name "$long_model" q8_0)" q8_0
fi
exit 0
