#pragma once

// The speech engine port: turns 16 kHz mono float samples into text. Qt-free, and blocking:
// callers run it on a worker thread. One loaded model (the weights) can serve several engines,
// each with its own decoding state, so dictation and meetings transcribe independently without
// holding the model twice.

#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace velmora::speech {

inline constexpr int kSampleRate = 16000;

// One piece of recognised text, with its place in the audio (milliseconds).
struct SpeechResult
{
    std::string text;
    long long startMs = 0;
    long long endMs = 0;
    // The language the text was heard in (a code of speechLanguages()): the one asked for, or
    // the one the engine detected. Empty where the engine does not say.
    std::string language = {};
};

struct SpeechError
{
    enum class Kind {
        ModelMissing,    // no file at the path
        ModelUnreadable, // not a model this engine can load (corrupt, truncated, wrong format)
        UnsupportedCpu,  // none of the engine's processor code runs here (or it is missing)
        OutOfMemory,     // the decoding state could not be allocated
        Cancelled,       // the caller asked to stop
        UnknownLanguage, // the language asked for is not one the engine knows
        TranscriptionFailed,
    };
    Kind kind = Kind::TranscriptionFailed;
    std::string description; // a sentence for the user
};

struct TranscribeOptions
{
    // Encoder context in frames of 20 ms; 0 keeps the model's own (30 s). Shorter is faster on
    // short clips but can cost accuracy with stock models, so it is off unless asked for.
    int audioContext = 0;
    // Threads for this call; 0 keeps the engine's own choice.
    int threads = 0;
    // The spoken language, a code of speechLanguages(); empty or "auto" detects it from the
    // audio, which costs the engine a second pass over the first 30 s.
    std::string language = {};
    // Segment times. Without them each 30 s window comes back as one result spanning it, the
    // decoder writes no time tokens, and a window is encoded once: with them, a window whose
    // last sentence ends before the window does is encoded again from that sentence's end.
    bool timestamps = true;
    // Decoding again at higher temperatures when the text looks wrong (repetitive, unlikely).
    // Off, the first greedy pass is kept whatever it looks like.
    bool temperatureFallback = true;
};

class SpeechEngine
{
public:
    virtual ~SpeechEngine() = default;

    // Transcribes samples (mono, kSampleRate). Blocking. Stops early with Kind::Cancelled once
    // `stop` is requested. One call at a time per engine; separate engines may run at once.
    virtual std::expected<std::vector<SpeechResult>, SpeechError>
    transcribe(std::span<const float> samples, std::stop_token stop = {},
               const TranscribeOptions &options = {}) = 0;
};

// Loaded weights. Engines made from one model share them.
class SpeechModel
{
public:
    virtual ~SpeechModel() = default;
    virtual std::expected<std::unique_ptr<SpeechEngine>, SpeechError> createEngine() = 0;
};

class SpeechBackend
{
public:
    virtual ~SpeechBackend() = default;
    // Loads the model at `path`, or hands back the one already in memory for that file.
    virtual std::expected<std::shared_ptr<SpeechModel>, SpeechError>
    loadModel(const std::filesystem::path &path) = 0;
};

// The engine's results joined the way every caller wants them: the texts in order, separated by
// one space, white space and line breaks trimmed at both ends; nothing else is cleaned.
std::string joinResults(const std::vector<SpeechResult> &results);

} // namespace velmora::speech
