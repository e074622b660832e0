#pragma once

// What happens to every captured buffer: its level is measured, it is reduced to 16 kHz (by
// picking samples when the stream runs faster) and appended to the recording under a lock, and
// handed to an optional sink (a recording file) as it arrives. push() runs on the capture
// thread; everything else on the reader's thread.

#include <atomic>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

namespace velmora::audio {

inline constexpr int kSpeechRate = 16000;
inline constexpr int kBufferFrames = 4096;

class SampleSink
{
public:
    virtual ~SampleSink() = default;
    // Called on the capture thread with the 16 kHz samples just collected.
    virtual void write(std::span<const float> samples) = 0;
};

// Mean absolute amplitude times 10, clamped to 0..1: the level bars' input.
float bufferLevel(std::span<const float> samples);

// Root mean square; below kSilenceGate a recording counts as silence.
float rootMeanSquare(std::span<const float> samples);
inline constexpr float kSilenceGate = 0.005f;

// Appends the samples a 16 kHz stream keeps from `buffer` at `nativeRate`: above 16 kHz, the
// sample at each whole position of a float cursor advancing by nativeRate / 16000 (every third
// one at 48 kHz); at or below, all of them.
void pickSamples(std::span<const float> buffer, int nativeRate, std::vector<float> &out);

class SampleCollector
{
public:
    // Before a capture starts: where the samples also go as they arrive (may be null; must
    // outlive the capture) and who hears the level (on the capture thread, once per buffer).
    void setSink(SampleSink *sink) { m_sink = sink; }
    void setLevelCallback(std::function<void(float)> onLevel) { m_onLevel = std::move(onLevel); }

    // The capture, when its stream runs: the stream's rate; empties the recording.
    void begin(int nativeRate);

    // Capture thread: one buffer of the first channel at the native rate.
    void push(std::span<const float> buffer);

    // Reader: everything collected so far, leaving the collector empty.
    std::vector<float> take();
    std::size_t size() const;
    float level() const { return m_level.load(std::memory_order_relaxed); }

private:
    mutable std::mutex m_mutex;
    std::vector<float> m_samples;
    std::vector<float> m_scratch;
    int m_nativeRate = kSpeechRate;
    SampleSink *m_sink = nullptr;
    std::function<void(float)> m_onLevel;
    std::atomic<float> m_level{0};
};

} // namespace velmora::audio
