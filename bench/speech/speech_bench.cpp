// Speech timings, printed as figures and as ratios against a baseline measured in the same run:
//
//   bench_speech dictation MODEL CLIP.wav [THREADS [RUNS]]
//     A short clip on a warm engine: the app's path (the transcriber, off the UI thread and
//     awaited) against the engine called directly, both with the language detected as
//     dictation does by default; the engine with the language set (no detection pass); and
//     with the encoder context trimmed to the clip, with whether its text is the untrimmed one.
//   bench_speech long MODEL SPEECH.wav [THREADS]
//     Long audio in 30-second pieces, one engine call each without segment times, the
//     language detected until a piece has words and kept from then on (as meetings do):
//     real-time factor, resident memory with the model loaded against the process's idle
//     figure, and how many pieces came back with text (a model that writes nothing decodes
//     far less than speech needs), and a checksum of the text (to compare runs of different
//     builds or processor code: VELMORA_SPEECH_CPU=<name> picks the code).
//   bench_speech variants MODEL SPEECH.wav THREADS [SCRIPT.txt] [VARIANT...]
//     The long audio's pieces through several engine settings, interleaved piece by piece (each
//     piece goes through every variant in turn, the order rotating) so that a load that comes
//     and goes on the machine falls on all of them alike. Each variant's real-time factor, its
//     ratio to "timestamps" (the settings pieces had before they went without segment times),
//     and its text's word error rate against that variant's text and against SCRIPT (what was
//     spoken, when given; a generated model's text does not come from the audio, so against
//     the script only a real model's figure means anything). Variants: timestamps, pieces (what
//     meetings use now), no-fallback, pieces-no-fallback, threads-N (the "timestamps" settings on N
//     threads), pieces-no-flash (meetings' settings on a second copy of the model loaded without
//     flash attention); all by default.
//
// Each mode first prints the processor code the engine runs on.
#include "platform/audio/resampler.h"
#include "platform/audio/wav_file.h"
#include "platform/speech/speech_languages.h"
#include "platform/speech/whisper_speech_backend.h"
#include "voice/speech_language.h"
#include "voice/speech_transcriber.h"

#include <QCoreApplication>

#include <QCoroTask>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

using namespace velmora;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Resident set size now, in MB.
double residentMb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

std::vector<float> loadClip(const char *path)
{
    const auto wav = audio::readWav(path);
    if (!wav) {
        std::fprintf(stderr, "%s\n", wav.error().c_str());
        std::exit(1);
    }
    return audio::toSpeechFormat(wav->samples, wav->channels, wav->sampleRate);
}

// Prints which processor code the engine loaded; false when there is none to run.
bool reportCpuCode()
{
    const auto code = speech::speechCpuCode();
    if (!code) {
        std::fprintf(stderr, "speech processor code: %s\n", code.error().c_str());
        return false;
    }
    std::printf("processor code: %s\n", code->name.c_str());
    return true;
}

// FNV-1a over the text, to tell at a glance whether two runs wrote the same.
unsigned long long checksum(const std::string &text)
{
    unsigned long long hash = 1469598103934665603ull;
    for (const unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

std::string textOf(const std::expected<std::vector<speech::SpeechResult>, speech::SpeechError> &r)
{
    return r ? speech::joinResults(*r) : "(failed: " + r.error().description + ")";
}

int dictation(const char *modelPath, const char *clipPath, int threads, int runs)
{
    if (!reportCpuCode())
        return 1;
    const std::vector<float> clip = loadClip(clipPath);
    speech::WhisperSpeechBackend backend({threads});
    SpeechTranscriber transcriber(backend);
    if (auto loaded = QCoro::waitFor(transcriber.load(QString::fromLocal8Bit(modelPath)));
        !loaded) {
        std::fprintf(stderr, "%s\n", qPrintable(loaded.error()));
        return 1;
    }
    auto model = backend.loadModel(modelPath);
    auto engine = (*model)->createEngine();
    (void)(*engine)->transcribe(clip); // warm this engine too

    const QVector<float> samples(clip.begin(), clip.end());
    const double seconds = double(clip.size()) / speech::kSampleRate;
    // audio_ctx counts 20 ms frames; a little margin past the clip's end.
    const int trimmed = std::min(1500, int(seconds * 50) + 64);
    std::vector<double> direct, app, directSet, directTrimmed;
    std::string text, setText, trimmedText;
    speech::TranscribeOptions set;
    set.language = "en";
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        text = textOf((*engine)->transcribe(clip));
        direct.push_back(ms(Clock::now() - start));

        start = Clock::now();
        (void)QCoro::waitFor(transcriber.transcribe(samples));
        app.push_back(ms(Clock::now() - start));

        start = Clock::now();
        setText = textOf((*engine)->transcribe(clip, {}, set));
        directSet.push_back(ms(Clock::now() - start));

        speech::TranscribeOptions options;
        options.audioContext = trimmed;
        start = Clock::now();
        trimmedText = textOf((*engine)->transcribe(clip, {}, options));
        directTrimmed.push_back(ms(Clock::now() - start));
    }
    std::printf("text: \"%s\"\n", text.c_str());
    std::printf("clip: %.2f s, threads: %d, runs: %d (medians)\n", seconds, threads, runs);
    std::printf("engine alone:                %8.1f ms\n", median(direct));
    std::printf("app path (end of audio->text): %6.1f ms   ratio %.3f\n", median(app),
                median(app) / median(direct));
    std::printf("engine, language set (en):   %8.1f ms   ratio %.3f%s\n", median(directSet),
                median(directSet) / median(direct), setText == text ? "" : ", text differs");
    std::printf("engine, audio_ctx %4d:       %8.1f ms   ratio %.3f\n", trimmed,
                median(directTrimmed), median(directTrimmed) / median(direct));
    std::printf("text with audio_ctx %d: %s\n", trimmed,
                trimmedText == text ? "the same" : ("\"" + trimmedText + "\"").c_str());
    return 0;
}

int longAudio(const char *modelPath, const char *speechPath, int threads)
{
    if (!reportCpuCode())
        return 1;
    const double idle = residentMb();
    const std::vector<float> audio = loadClip(speechPath);
    const double withAudio = residentMb();
    speech::WhisperSpeechBackend backend({threads});
    auto model = backend.loadModel(modelPath);
    if (!model) {
        std::fprintf(stderr, "%s\n", model.error().description.c_str());
        return 1;
    }
    auto engine = (*model)->createEngine();
    const double loaded = residentMb();
    constexpr std::size_t piece = 30 * speech::kSampleRate;
    const auto start = Clock::now();
    std::size_t pieces = 0, withText = 0, detected = 0;
    double peak = loaded;
    PieceLanguage language;
    std::string allText;
    for (std::size_t first = 0; first < audio.size(); first += piece, ++pieces) {
        const std::size_t count = std::min(piece, audio.size() - first);
        const speech::TranscribeOptions options = pieceOptions(language.next());
        detected += options.language == speech::kAutoLanguage ? 1 : 0;
        const auto result =
            (*engine)->transcribe(std::span<const float>(audio.data() + first, count), {}, options);
        const std::string text = result ? speech::joinResults(*result) : std::string();
        withText += text.empty() ? 0 : 1;
        allText += text + "\n";
        if (result && !result->empty())
            language.heard(QString::fromStdString(text),
                           QString::fromStdString(result->front().language));
        peak = std::max(peak, residentMb());
    }
    const double elapsed = ms(Clock::now() - start) / 1000.0;
    const double seconds = double(audio.size()) / speech::kSampleRate;
    std::printf("audio: %.1f s in %zu pieces of 30 s (%zu with text), threads: %d\n", seconds,
                pieces, withText, threads);
    std::printf("language detected on %zu piece(s), then kept: \"%s\"\n", detected,
                language.next().c_str());
    std::printf("transcription: %.1f s, real-time factor %.3f\n", elapsed, elapsed / seconds);
    std::printf("text checksum: %016llx (%zu characters)\n", checksum(allText), allText.size());
    std::printf("resident memory: idle %.0f MB, with the audio %.0f MB, model loaded %.0f MB, "
                "peak %.0f MB; model and engine above idle plus audio: %.0f MB\n",
                idle, withAudio, loaded, peak, peak - withAudio);
    return 0;
}

// Lower-case words without punctuation, as word error rates compare them.
std::vector<std::string> words(const std::string &text)
{
    std::vector<std::string> result;
    std::string word;
    for (const char c : text + ' ') {
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '\'') {
            word += char(std::tolower(static_cast<unsigned char>(c)));
        } else if (!word.empty()) {
            result.push_back(word);
            word.clear();
        }
    }
    return result;
}

// Word error rate of `heard` against `reference`: substitutions, deletions and insertions over
// the reference's word count.
double wordErrorRate(const std::string &reference, const std::string &heard)
{
    const auto r = words(reference), h = words(heard);
    if (r.empty())
        return h.empty() ? 0.0 : 1.0;
    std::vector<std::size_t> row(h.size() + 1), next(h.size() + 1);
    for (std::size_t j = 0; j <= h.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= r.size(); ++i) {
        next[0] = i;
        for (std::size_t j = 1; j <= h.size(); ++j)
            next[j] = std::min(
                {row[j] + 1, next[j - 1] + 1, row[j - 1] + (r[i - 1] == h[j - 1] ? 0 : 1)});
        std::swap(row, next);
    }
    return double(row[h.size()]) / double(r.size());
}

struct Variant
{
    std::string name;
    speech::TranscribeOptions options; // the language is filled in per piece
    bool flashAttention = true;        // a context setting: variants without it get a model copy
    PieceLanguage language = PieceLanguage();
    double seconds = 0;
    std::string text;
};

std::expected<Variant, std::string> variantNamed(const std::string &name, int threads)
{
    Variant variant;
    variant.name = name;
    variant.options.threads = threads;
    if (name == "timestamps")
        return variant;
    if (name == "pieces" || name == "pieces-no-fallback" || name == "pieces-no-flash") {
        variant.options = pieceOptions({});
        variant.options.threads = threads;
        variant.options.temperatureFallback = name != "pieces-no-fallback";
        variant.flashAttention = name != "pieces-no-flash";
        return variant;
    }
    if (name == "no-fallback") {
        variant.options.temperatureFallback = false;
        return variant;
    }
    if (name.rfind("threads-", 0) == 0) {
        variant.options.threads = std::atoi(name.c_str() + 8);
        if (variant.options.threads > 0)
            return variant;
    }
    return std::unexpected("unknown variant " + name);
}

int variants(const char *modelPath, const char *speechPath, int threads,
             std::vector<std::string> args)
{
    std::string script;
    if (!args.empty() && args.front().ends_with(".txt")) {
        std::ifstream in(args.front());
        if (!in) {
            std::fprintf(stderr, "cannot read %s\n", args.front().c_str());
            return 1;
        }
        std::stringstream text;
        text << in.rdbuf();
        script = text.str();
        args.erase(args.begin());
    }
    if (args.empty())
        args = {"timestamps", "pieces",    "no-fallback", "pieces-no-fallback",
                "threads-1",  "threads-3", "threads-4",   "pieces-no-flash"};
    if (args.front() != "timestamps")
        args.insert(args.begin(), "timestamps");
    std::vector<Variant> runs;
    for (const std::string &name : args) {
        auto variant = variantNamed(name, threads);
        if (!variant) {
            std::fprintf(stderr, "%s\n", variant.error().c_str());
            return 2;
        }
        runs.push_back(std::move(*variant));
    }

    if (!reportCpuCode())
        return 1;
    const std::vector<float> audio = loadClip(speechPath);
    // One engine per context setting; a backend keeps one model per file, so the model without
    // flash attention comes from a backend of its own.
    speech::WhisperSpeechBackend backend({threads}), noFlashBackend({threads, false});
    std::unique_ptr<speech::SpeechEngine> engines[2]; // [flash attention]
    for (const Variant &variant : runs) {
        auto &engine = engines[variant.flashAttention ? 1 : 0];
        if (engine)
            continue;
        auto model = (variant.flashAttention ? backend : noFlashBackend).loadModel(modelPath);
        if (!model) {
            std::fprintf(stderr, "%s\n", model.error().description.c_str());
            return 1;
        }
        auto created = (*model)->createEngine();
        if (!created) {
            std::fprintf(stderr, "%s\n", created.error().description.c_str());
            return 1;
        }
        engine = std::move(*created);
        (void)engine->transcribe(std::vector<float>(speech::kSampleRate, 0.0f)); // warm up
    }

    constexpr std::size_t piece = 30 * speech::kSampleRate;
    std::size_t pieces = 0;
    for (std::size_t first = 0; first < audio.size(); first += piece, ++pieces) {
        const std::span<const float> samples(audio.data() + first,
                                             std::min(piece, audio.size() - first));
        for (std::size_t k = 0; k < runs.size(); ++k) {
            Variant &variant = runs[(k + pieces) % runs.size()];
            speech::TranscribeOptions options = variant.options;
            options.language = variant.language.next();
            const auto start = Clock::now();
            const auto result =
                engines[variant.flashAttention ? 1 : 0]->transcribe(samples, {}, options);
            variant.seconds += ms(Clock::now() - start) / 1000.0;
            const std::string text = textOf(result);
            if (result && !result->empty())
                variant.language.heard(QString::fromStdString(text),
                                       QString::fromStdString(result->front().language));
            if (!text.empty())
                variant.text += (variant.text.empty() ? "" : " ") + text;
        }
    }
    const double audioSeconds = double(audio.size()) / speech::kSampleRate;
    std::printf("audio: %.1f s in %zu pieces of 30 s, %zu variants interleaved piece by piece\n",
                audioSeconds, pieces, runs.size());
    std::printf("%-20s %8s %8s %14s %14s\n", "variant", "RTF", "ratio", "WER vs timest.",
                script.empty() ? "" : "WER vs script");
    for (const Variant &variant : runs) {
        std::printf("%-20s %8.3f %8.3f %14.4f", variant.name.c_str(),
                    variant.seconds / audioSeconds, variant.seconds / runs.front().seconds,
                    wordErrorRate(runs.front().text, variant.text));
        if (!script.empty())
            std::printf(" %14.4f", wordErrorRate(script, variant.text));
        std::printf("\n");
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: bench_speech dictation|long MODEL WAV [THREADS [RUNS]]\n"
                     "       bench_speech variants MODEL WAV THREADS [SCRIPT.txt] [VARIANT...]\n");
        return 2;
    }
    const std::string mode = argv[1];
    const int threads = argc > 4 ? std::atoi(argv[4]) : 2;
    if (mode == "dictation")
        return dictation(argv[2], argv[3], threads, argc > 5 ? std::max(1, std::atoi(argv[5])) : 7);
    if (mode == "long")
        return longAudio(argv[2], argv[3], threads);
    if (mode == "variants")
        return variants(argv[2], argv[3], threads,
                        std::vector<std::string>(argv + std::min(argc, 5), argv + argc));
    std::fprintf(stderr, "unknown mode %s\n", argv[1]);
    return 2;
}
