#pragma once

// A speech backend for tests: scripted results or failures, a count of calls and the options
// each was given, and a gate that holds a transcription until the test opens it (or the caller
// cancels).

#include "platform/speech/speech_engine.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace velmora::testing {

class FakeSpeechBackend final : public speech::SpeechBackend
{
public:
    struct Script
    {
        std::expected<std::vector<speech::SpeechResult>, speech::SpeechError> results =
            std::vector<speech::SpeechResult>{};
        std::optional<speech::SpeechError> loadError;
        bool holdTranscription = false; // wait in transcribe() until release() or a stop
        // The language results are heard in when the caller leaves it to the engine.
        std::string detectedLanguage = "en";
    };

    Script script;
    std::atomic<int> loads{0};
    // Warm-up passes included; the one-second warm-up pass is never held.
    std::atomic<int> transcriptions{0};
    std::atomic<std::size_t> lastSampleCount{0};

    // The options of every transcription but the warm-up passes (a second of silence), in
    // order.
    std::vector<speech::TranscribeOptions> calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

    void release()
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_wake.notify_all();
    }

    std::expected<std::shared_ptr<speech::SpeechModel>, speech::SpeechError>
    loadModel(const std::filesystem::path &) override
    {
        ++loads;
        if (script.loadError)
            return std::unexpected(*script.loadError);
        return std::make_shared<Model>(*this);
    }

private:
    class Engine final : public speech::SpeechEngine
    {
    public:
        explicit Engine(FakeSpeechBackend &backend) : m_backend(backend) {}
        std::expected<std::vector<speech::SpeechResult>, speech::SpeechError>
        transcribe(std::span<const float> samples, std::stop_token stop,
                   const speech::TranscribeOptions &options) override
        {
            ++m_backend.transcriptions;
            m_backend.lastSampleCount = samples.size();
            const bool warmUp = samples.size() == speech::kSampleRate &&
                                std::ranges::all_of(samples, [](float s) { return s == 0.0f; });
            if (!warmUp) {
                std::lock_guard lock(m_backend.m_mutex);
                m_backend.m_calls.push_back(options);
            }
            if (m_backend.script.holdTranscription && samples.size() != speech::kSampleRate) {
                std::unique_lock lock(m_backend.m_mutex);
                while (!m_backend.m_released && !stop.stop_requested())
                    m_backend.m_wake.wait_for(lock, std::chrono::milliseconds(5));
            }
            if (stop.stop_requested())
                return std::unexpected(
                    speech::SpeechError{speech::SpeechError::Kind::Cancelled, "Cancelled."});
            auto results = m_backend.script.results;
            if (results) {
                const bool detect = options.language.empty() || options.language == "auto";
                for (speech::SpeechResult &result : *results)
                    result.language = detect ? m_backend.script.detectedLanguage : options.language;
            }
            return results;
        }

    private:
        FakeSpeechBackend &m_backend;
    };

    class Model final : public speech::SpeechModel
    {
    public:
        explicit Model(FakeSpeechBackend &backend) : m_backend(backend) {}
        std::expected<std::unique_ptr<speech::SpeechEngine>, speech::SpeechError>
        createEngine() override
        {
            return std::make_unique<Engine>(m_backend);
        }

    private:
        FakeSpeechBackend &m_backend;
    };

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_released = false;
    std::vector<speech::TranscribeOptions> m_calls;
};

} // namespace velmora::testing
