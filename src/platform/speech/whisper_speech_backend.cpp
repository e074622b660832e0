/*
 * Implements the speech port on whisper.cpp. It loads ggml's processor code once, checks a model
 * file's layout before whisper.cpp reads it, and caches loaded models by canonical path. The
 * backend's map holds each WhisperModel by weak reference; each createEngine gives a WhisperEngine
 * with its own decoding state, which keeps the model alive. transcribe locks that state, runs
 * whisper_full_with_state with the caller's stop token wired into the abort and encoder callbacks,
 * and turns the segments into SpeechResults.
 */
#include "platform/speech/whisper_speech_backend.h"

#include "platform/speech/cpu_features.h"
#include "platform/speech/speech_languages.h"

#include <ggml-backend.h>
#include <ggml.h>
#include <whisper.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stop_token>
#include <string_view>
#include <thread>

namespace velmora::speech {

namespace {

// The stop token of the transcription running on this thread, if any.
thread_local const std::stop_token *t_runningStop = nullptr;

// whisper.cpp and ggml report to standard error by default; keep only errors, in the log. A
// transcription that was asked to stop ends with an error line of theirs ("failed to
// encode"); that is the cancellation the caller asked for, not a failure, so it is dropped.
void quietLog(ggml_log_level level, const char *text, void *)
{
    if (level != GGML_LOG_LEVEL_ERROR)
        return;
    // The thread-local token is set only around whisper_full_with_state on this thread, so errors
    // from other threads, or from outside a transcription, are still printed.
    if (t_runningStop && t_runningStop->stop_requested())
        return;
    std::fputs(text, stderr);
}

void installQuietLog()
{
    static std::once_flag once;
    // whisper_log_set installs one logger for the whole process; call_once installs it a single
    // time, even when several threads get here at once.
    std::call_once(once, [] { whisper_log_set(quietLog, nullptr); });
}

#ifdef GGML_BACKEND_DL
constexpr std::string_view kCpuModulePrefix = "libggml-cpu-";
constexpr std::string_view kModuleSuffix = ".so";

// The folder ggml's own library was loaded from; the CPU modules are installed beside it.
std::filesystem::path ggmlFolder()
{
    // dladdr on a function of ggml's own library names the shared object it lives in. A failure
    // gives an empty path, which loadCpuCode reports as an unknown folder.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&ggml_backend_load_all_from_path), &info) == 0 ||
        !info.dli_fname)
        return {};
    return std::filesystem::path(info.dli_fname).parent_path();
}

// "libggml-cpu-haswell.so" -> "haswell".
std::string cpuCodeName(const std::string &file)
{
    std::string name = std::filesystem::path(file).filename().string();
    if (name.starts_with(kCpuModulePrefix) && name.ends_with(kModuleSuffix))
        return name.substr(kCpuModulePrefix.size(),
                           name.size() - kCpuModulePrefix.size() - kModuleSuffix.size());
    return name;
}

bool isCpuCodeName(std::string_view name)
{
    // Only lowercase letters, digits, underscore and dot, at most 64 characters and no "..". A
    // name with no slash cannot point outside the folder once it is joined into the file name.
    return !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
    }) && name.find("..") == std::string_view::npos;
}
#endif

std::expected<SpeechCpuCode, std::string> loadCpuCode()
{
    installQuietLog();
#ifdef GGML_BACKEND_DL
    const std::filesystem::path folder = ggmlFolder();
    if (folder.empty())
        return std::unexpected(
            std::string("the folder of the speech engine's libraries is unknown"));
    // A set, non-empty VELMORA_SPEECH_CPU forces one named module; an unset or empty variable lets
    // ggml choose.
    const char *asked = std::getenv("VELMORA_SPEECH_CPU");
    if (asked && *asked) {
        if (!isCpuCodeName(asked))
            return std::unexpected("VELMORA_SPEECH_CPU=" + std::string(asked) +
                                   " is not the name of a processor code");
        const std::filesystem::path file =
            folder / (std::string(kCpuModulePrefix) + asked + std::string(kModuleSuffix));
        std::error_code error;
        if (!std::filesystem::is_regular_file(file, error))
            return std::unexpected("there is no processor code \"" + std::string(asked) + "\" in " +
                                   folder.string());
        if (!ggml_backend_load(file.c_str()))
            return std::unexpected("this processor cannot run the processor code \"" +
                                   std::string(asked) + "\"");
    } else {
        // Each module scores itself against this processor; ggml loads the best.
        ggml_backend_load_all_from_path(folder.c_str());
    }
    // Whichever path ran, a CPU device must have registered; if none did, no module usable here
    // was loaded.
    ggml_backend_dev_t cpu = ggml_backend_dev_by_type(GGML_BACKEND_DEVICE_TYPE_CPU);
    if (!cpu)
        return std::unexpected("none of the processor code in " + folder.string() +
                               " runs on this processor (or it is missing)");
    // The registry object lives in the module that was loaded.
    Dl_info info{};
    const std::string file =
        dladdr(static_cast<const void *>(ggml_backend_dev_backend_reg(cpu)), &info) != 0 &&
                info.dli_fname
            ? info.dli_fname
            : std::string();
    return SpeechCpuCode{cpuCodeName(file), file};
#else
    // Without loadable modules the processor code is built in, so the only check is for the
    // instruction sets it needs.
    if (const std::string missing = missingCpuFeatures(); !missing.empty())
        return std::unexpected("this computer's processor lacks instructions it needs (" + missing +
                               ")");
    return SpeechCpuCode{"built-in", {}};
#endif
}

class WhisperModel;

// An engine owns one whisper_state, which its destructor frees. It holds the model, so the context
// outlives the state made from it.
class WhisperEngine final : public SpeechEngine
{
public:
    WhisperEngine(std::shared_ptr<WhisperModel> model, whisper_state *state, int threads)
        : m_model(std::move(model)), m_state(state), m_threads(threads)
    {
    }
    ~WhisperEngine() override { whisper_free_state(m_state); }

    std::expected<std::vector<SpeechResult>, SpeechError>
    transcribe(std::span<const float> samples, std::stop_token stop,
               const TranscribeOptions &options) override;

private:
    std::shared_ptr<WhisperModel> m_model;
    whisper_state *m_state;
    int m_threads;
    std::mutex m_busy; // one transcription at a time on this engine's state
};

// enable_shared_from_this lets createEngine give each engine a shared_ptr to this model, which
// works because loadModel creates every model with make_shared.
class WhisperModel final : public SpeechModel, public std::enable_shared_from_this<WhisperModel>
{
public:
    WhisperModel(whisper_context *context, int threads) : m_context(context), m_threads(threads) {}
    ~WhisperModel() override { whisper_free(m_context); }

    whisper_context *context() const { return m_context; }

    std::expected<std::unique_ptr<SpeechEngine>, SpeechError> createEngine() override
    {
        // Each engine gets a new state over the shared weights; a null state is reported as out of
        // memory.
        whisper_state *state = whisper_init_state(m_context);
        if (!state)
            return std::unexpected(
                SpeechError{SpeechError::Kind::OutOfMemory,
                            "There is not enough memory to run the speech model."});
        return std::make_unique<WhisperEngine>(shared_from_this(), state, m_threads);
    }

private:
    whisper_context *m_context;
    int m_threads;
};

// Both whisper callbacks get a pointer to transcribe's own stop_token through their user data, so
// that pointer is valid only during the call.
bool stopRequested(void *data)
{
    return static_cast<const std::stop_token *>(data)->stop_requested();
}

bool continueEncoding(whisper_context *, whisper_state *, void *data)
{
    return !stopRequested(data);
}

std::expected<std::vector<SpeechResult>, SpeechError>
WhisperEngine::transcribe(std::span<const float> samples, std::stop_token stop,
                          const TranscribeOptions &options)
{
    // A call that is already cancelled returns before it takes the lock or touches the state.
    if (stop.stop_requested())
        return std::unexpected(SpeechError{SpeechError::Kind::Cancelled, "Cancelled."});

    whisper_context *context = m_model->context();
    // An English-only model hears English whatever is asked. Otherwise a language that is set
    // spares whisper.cpp its detection pass, an extra run of the encoder on every call.
    std::string language = "en";
    // For a multilingual model, an empty language becomes auto, and any other value must be in the
    // language table. An English-only model keeps "en" whatever options.language holds, so it
    // never reports an unknown language.
    if (whisper_is_multilingual(context)) {
        language = options.language.empty() ? std::string(kAutoLanguage) : options.language;
        if (language != kAutoLanguage && !isSpeechLanguage(language))
            return std::unexpected(SpeechError{SpeechError::Kind::UnknownLanguage,
                                               "\"" + options.language +
                                                   "\" is not a language the speech model knows."});
    }

    // Held until return, so a second call on the same engine waits; the language check above runs
    // outside the lock.
    std::lock_guard busy(m_busy);
    whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    params.n_threads = options.threads > 0 ? options.threads : m_threads;
    params.print_progress = false;
    params.print_realtime = false;
    params.print_special = false;
    params.print_timestamps = false;
    // params keeps only a pointer into language, which stays alive until whisper_full_with_state
    // returns.
    params.language = language.c_str();
    params.audio_ctx = options.audioContext;
    params.no_timestamps = !options.timestamps;
    // With a zero increment there is no higher temperature to retry at, so the first greedy pass
    // is kept.
    if (!options.temperatureFallback)
        params.temperature_inc = 0.0f;
    params.abort_callback = stopRequested;
    params.abort_callback_user_data = &stop;
    params.encoder_begin_callback = continueEncoding;
    params.encoder_begin_callback_user_data = &stop;

    // Published so that quietLog on this thread drops the error line of a stopped run, then
    // cleared straight after the call.
    t_runningStop = &stop;
    const int status =
        whisper_full_with_state(context, m_state, params, samples.data(), int(samples.size()));
    t_runningStop = nullptr;
    // The stop is checked before the status, so a stop that made whisper.cpp fail reads as
    // Cancelled. A stop that arrives after a successful run also discards its results.
    if (stop.stop_requested())
        return std::unexpected(SpeechError{SpeechError::Kind::Cancelled, "Cancelled."});
    if (status != 0)
        return std::unexpected(SpeechError{SpeechError::Kind::TranscriptionFailed,
                                           "The speech model could not process the audio."});

    const char *heard = whisper_lang_str(whisper_full_lang_id_from_state(m_state));
    std::vector<SpeechResult> results;
    const int count = whisper_full_n_segments_from_state(m_state);
    results.reserve(std::size_t(std::max(count, 0)));
    // Segment times come in hundredths of a second. Without time tokens a segment is its whole
    // 30 s window: whisper.cpp gives its end (which can be past the audio) but no usable start,
    // so it starts where the one before ended.
    const long long audioMs = (long long)samples.size() * 1000 / kSampleRate;
    long long previousEndMs = 0;
    for (int i = 0; i < count; ++i) {
        const char *text = whisper_full_get_segment_text_from_state(m_state, i);
        const long long startMs = options.timestamps
                                      ? whisper_full_get_segment_t0_from_state(m_state, i) * 10
                                      : previousEndMs;
        // Hundredths become milliseconds, so 150 becomes 1500 ms. Ends past the audio are cut to
        // audioMs: 48000 samples give 48000 * 1000 / 16000 = 3000 ms.
        const long long endMs =
            std::min<long long>(whisper_full_get_segment_t1_from_state(m_state, i) * 10, audioMs);
        previousEndMs = endMs;
        // The start is clamped to the end so that a capped end never falls before it; a null text
        // or language becomes an empty string.
        results.push_back({text ? text : "", std::min(startMs, endMs), endMs, heard ? heard : ""});
    }
    return results;
}

// Reads the file's structure the way whisper.cpp's loader does, checking every count against
// sane bounds and the file's length before anything is allocated from it.
class ModelFileReader
{
public:
    explicit ModelFileReader(const std::filesystem::path &path) : m_in(path, std::ios::binary)
    {
        std::error_code error;
        m_size = std::filesystem::file_size(path, error);
        if (error)
            m_size = 0;
    }
    bool isOpen() const { return bool(m_in); }

    template <typename T> bool read(T &value)
    {
        m_in.read(reinterpret_cast<char *>(&value), sizeof value);
        return bool(m_in);
    }
    // Refuses to seek past the file's size, so a length field larger than what is left reads as
    // truncation.
    bool skip(std::uint64_t bytes)
    {
        if (bytes > remaining())
            return false;
        m_in.seekg(std::streamoff(bytes), std::ios::cur);
        return bool(m_in);
    }
    std::uint64_t position() { return std::uint64_t(m_in.tellg()); }
    std::uint64_t remaining() { return m_size - position(); }

private:
    std::ifstream m_in;
    std::uint64_t m_size = 0;
};

} // namespace

// Reads, in order: the magic number, eleven header values, the mel filter table, the vocabulary,
// and then tensors until the file ends. Each step rejects the file with a short reason for the
// user, before the loader can allocate from a bad count.
std::expected<void, std::string> checkWhisperModelFile(const std::filesystem::path &path)
{
    ModelFileReader in(path);
    if (!in.isOpen())
        return std::unexpected("it cannot be read");
    const auto bad = [](const char *what) { return std::unexpected(std::string(what)); };

    std::uint32_t magic = 0;
    if (!in.read(magic) || magic != GGML_FILE_MAGIC)
        return bad("it is not a Whisper model in ggml form");

    std::int32_t hp[11] = {};
    for (auto &value : hp)
        if (!in.read(value))
            return bad("it is truncated");
    const auto [nVocab, nAudioCtx, nAudioState, nAudioHead, nAudioLayer, nTextCtx, nTextState,
                nTextHead, nTextLayer, nMels, ftype] = hp;
    const auto within = [](std::int32_t v, std::int32_t lo, std::int32_t hi) {
        return v >= lo && v <= hi;
    };
    // The vocabulary size must lie between 51864 and 51866, and each other value must lie in a
    // fixed range. Both state widths must match and divide by their head counts, so a width of 512
    // passes with 8 heads and fails with 7. ftype modulo GGML_QNT_VERSION_FACTOR must name a ggml
    // type.
    if (!within(nVocab, 51864, 51866) || !within(nAudioCtx, 1, 4096) ||
        !within(nAudioState, 1, 8192) || !within(nAudioHead, 1, 128) ||
        !within(nAudioLayer, 1, 64) || !within(nTextCtx, 1, 4096) || nTextState != nAudioState ||
        !within(nTextHead, 1, 128) || !within(nTextLayer, 1, 64) || !within(nMels, 1, 256) ||
        nAudioState % nAudioHead != 0 || nTextState % nTextHead != 0 ||
        ggml_ftype_to_ggml_type(ggml_ftype(ftype % GGML_QNT_VERSION_FACTOR)) == GGML_TYPE_COUNT)
        return bad("its header is damaged");

    std::int32_t filterMels = 0, filterFft = 0;
    // The table holds filterMels * filterFft floats and is skipped, not read: 10 by 20 is 800
    // bytes.
    if (!in.read(filterMels) || !in.read(filterFft) || !within(filterMels, 1, 256) ||
        !within(filterFft, 1, 4096) ||
        !in.skip(std::uint64_t(filterMels) * std::uint64_t(filterFft) * sizeof(float)))
        return bad("it is truncated");

    std::int32_t vocabCount = 0;
    // The stored vocabulary may be shorter than nVocab but not longer. Each word is a length of at
    // most 1024 followed by that many bytes.
    if (!in.read(vocabCount) || !within(vocabCount, 0, nVocab))
        return bad("its vocabulary is damaged");
    for (std::int32_t i = 0; i < vocabCount; ++i) {
        std::uint32_t length = 0;
        if (!in.read(length) || length > 1024 || !in.skip(length))
            return bad("its vocabulary is damaged");
    }

    // A complete model has this many tensors: with 4 audio and 4 text layers, 11 + 60 + 96 = 167.
    const std::int64_t expectedTensors =
        11 + 15 * std::int64_t(nAudioLayer) + 24 * std::int64_t(nTextLayer);
    std::int64_t tensors = 0;
    while (in.remaining() > 0) {
        std::int32_t dims = 0, nameLength = 0, type = 0;
        if (!in.read(dims) || !in.read(nameLength) || !in.read(type))
            return bad("it is truncated");
        if (!within(dims, 1, 4) || !within(nameLength, 1, 256) || type < 0 ||
            type >= GGML_TYPE_COUNT || ggml_blck_size(ggml_type(type)) == 0 ||
            ggml_type_size(ggml_type(type)) == 0)
            return bad("a tensor header is damaged");
        std::int64_t elements = 1;
        std::int32_t firstDim = 0;
        for (std::int32_t d = 0; d < dims; ++d) {
            std::int32_t extent = 0;
            if (!in.read(extent) || !within(extent, 1, 1 << 24))
                return bad("a tensor header is damaged");
            if (d == 0)
                firstDim = extent;
            elements *= extent;
            // Each extent is at most 2^24 and the product is checked after every step, so before a
            // check it is at most 2^58 and the int64 never overflows.
            if (elements > (std::int64_t(1) << 34))
                return bad("a tensor header is damaged");
        }
        const auto block = ggml_blck_size(ggml_type(type));
        // A type stores block elements per unit along the first dimension, so that dimension must
        // divide evenly: with a block of 32, an extent of 64 passes and 48 fails.
        if (firstDim % block != 0)
            return bad("a tensor header is damaged");
        // Whole blocks times bytes per block: 4096 elements with a block of 32 at 18 bytes give
        // 128 * 18 = 2304 bytes.
        const std::uint64_t bytes =
            std::uint64_t(elements / block) * ggml_type_size(ggml_type(type));
        if (!in.skip(std::uint64_t(nameLength)) || !in.skip(bytes))
            return bad("it is truncated");
        ++tensors;
    }
    // whisper.cpp accepts a file without any tensor as an empty test model; only a whole set
    // is a model that can transcribe.
    if (tensors != expectedTensors)
        return bad(tensors < expectedTensors ? "it is truncated" : "it holds unknown data");
    return {};
}

std::expected<SpeechCpuCode, std::string> speechCpuCode()
{
    // A function-local static, so the modules load once per process, and every later call gets the
    // same result, whether success or error.
    static const std::expected<SpeechCpuCode, std::string> code = loadCpuCode();
    return code;
}

WhisperSpeechBackend::WhisperSpeechBackend(WhisperSettings settings) : m_settings(settings)
{
    installQuietLog();
}

int WhisperSpeechBackend::defaultThreads()
{
    // Whisper gains little past eight threads; one core is left to the desktop where there are
    // several.
    const int cores = int(std::thread::hardware_concurrency());
    // With 12 cores this gives 11, clamped to 8. With 4 cores it gives 3, with 2 cores it gives 2,
    // and a reported 0 becomes 1.
    return std::clamp(cores > 2 ? cores - 1 : cores, 1, 8);
}

std::expected<std::shared_ptr<SpeechModel>, SpeechError>
WhisperSpeechBackend::loadModel(const std::filesystem::path &path)
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        return std::unexpected(SpeechError{SpeechError::Kind::ModelMissing,
                                           "There is no speech model at " + path.string() + "."});
    if (const auto code = speechCpuCode(); !code) {
        return std::unexpected(SpeechError{SpeechError::Kind::UnsupportedCpu,
                                           "Speech recognition cannot run: " + code.error() + "."});
    }

    // The canonical path is the cache key, so links and relative paths to one file share one
    // model.
    const std::string key = std::filesystem::canonical(path, error).string();
    // The lock covers the lookup, the check and the load, so two threads asking for one file load
    // it once.
    std::lock_guard lock(m_mutex);
    // The map holds weak references: once the last holder and engine of a model are gone, the
    // entry has expired, and the file is checked and loaded again.
    if (auto it = m_models.find(key); it != m_models.end()) {
        if (auto model = it->second.lock())
            return model;
    }

    // Checked before whisper.cpp opens the file, so a damaged file is reported with a reason
    // instead of reaching whisper.cpp's loader.
    if (auto checked = checkWhisperModelFile(path); !checked)
        return std::unexpected(SpeechError{SpeechError::Kind::ModelUnreadable,
                                           "The speech model " + path.string() +
                                               " cannot be used: " + checked.error() + "."});

    whisper_context_params params = whisper_context_default_params();
    params.use_gpu = false;
    params.flash_attn = m_settings.flashAttention;
    whisper_context *context = whisper_init_from_file_with_params_no_state(key.c_str(), params);
    if (!context)
        return std::unexpected(SpeechError{SpeechError::Kind::ModelUnreadable,
                                           "The speech model " + path.string() +
                                               " cannot be used: whisper.cpp refused it."});
    auto model = std::make_shared<WhisperModel>(context, m_settings.threads > 0 ? m_settings.threads
                                                                                : defaultThreads());
    // The weak map does not keep the model alive; only the returned pointer and its engines do.
    m_models[key] = model;
    return model;
}

} // namespace velmora::speech
