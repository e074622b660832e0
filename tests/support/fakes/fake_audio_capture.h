#pragma once

#include "platform/audio/audio_capture.h"
#include "platform/audio/sample_collector.h"

#include <algorithm>
#include <optional>
#include <span>
#include <vector>

// A microphone for tests: on start it delivers `samples` at `rate` in buffers of 4096 frames,
// as the capture thread would, or fails with `failure`.
class FakeAudioCapture final : public velmora::audio::AudioCapture
{
public:
    std::vector<float> samples;
    int rate = 16000;
    std::optional<velmora::audio::AudioError> failure;
    bool stopped = false;

    std::expected<velmora::audio::StreamFormat, velmora::audio::AudioError>
    start(velmora::audio::SampleCollector &collector) override
    {
        if (failure)
            return std::unexpected(*failure);
        collector.begin(rate);
        for (std::size_t at = 0; at < samples.size(); at += velmora::audio::kBufferFrames) {
            const std::size_t n =
                std::min<std::size_t>(velmora::audio::kBufferFrames, samples.size() - at);
            collector.push(std::span<const float>(samples).subspan(at, n));
        }
        return velmora::audio::StreamFormat{rate, 1};
    }
    void stop() override { stopped = true; }

    // What the adapter calls when the sound server goes away mid-recording.
    std::function<void(const velmora::audio::AudioError &)> interruption() const
    {
        return interruptionHandler();
    }
};
