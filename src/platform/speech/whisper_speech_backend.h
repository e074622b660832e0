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
};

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
