#pragma once

// The speech engine on whisper.cpp. One model per file is kept in memory while any engine made
// from it lives; every engine has its own decoding state over the shared weights.

#include "platform/speech/speech_engine.h"

#include <map>
#include <mutex>

namespace velmora::speech {

struct WhisperSettings
{
    // Threads per transcription; 0 chooses from the processor's cores.
    int threads = 0;
    // Attention computed in one fused pass (whisper.cpp's flash attention), on the CPU too.
    bool flashAttention = true;
};

// The processor code the speech engine runs on: one of ggml's CPU builds ("haswell",
// "skylakex", "sapphirerapids", ...; "x64" is plain x86-64) or, in a build with a single copy,
// "built-in".
struct SpeechCpuCode
{
    std::string name;
    std::string file; // the module it was loaded from; empty for the built-in copy
};

// Loads the speech engine's processor code, once per process: the CPU module that scores best on
// this processor, from the folder of ggml's libraries. VELMORA_SPEECH_CPU=<name> in the
// environment asks for one module instead (a comparison, or a way round a faulty one); it must be
// there and this processor must be able to run it. An error says why no code can run; the engine
// refuses to load models then. Every later call answers what the first one found.
std::expected<SpeechCpuCode, std::string> speechCpuCode();

class WhisperSpeechBackend final : public SpeechBackend
{
public:
    explicit WhisperSpeechBackend(WhisperSettings settings = {});
    std::expected<std::shared_ptr<SpeechModel>, SpeechError>
    loadModel(const std::filesystem::path &path) override;

    // Threads a transcription uses with `settings.threads` 0.
    static int defaultThreads();

private:
    WhisperSettings m_settings;
    std::mutex m_mutex;
    std::map<std::string, std::weak_ptr<SpeechModel>> m_models;
};

// Checks that `path` holds a whole whisper model in ggml form (header, vocabulary and every
// tensor complete, nothing after the last); a description of the fault otherwise. whisper.cpp's
// own loader trusts the file and reads past a damaged header, so this runs before it.
std::expected<void, std::string> checkWhisperModelFile(const std::filesystem::path &path);

} // namespace velmora::speech
