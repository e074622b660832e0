#pragma once

// An audio source that plays a WAV file into the collector, for tests and benchmarks: the first
// channel at the file's own rate, in buffers of 4096 frames, as fast as it can or at the pace
// of real time.

#include "platform/audio/audio_capture.h"

#include <atomic>
#include <filesystem>
#include <thread>

namespace velmora::audio {

class WavFileCapture final : public AudioCapture
{
public:
    explicit WavFileCapture(std::filesystem::path path, bool realTime = false);
    ~WavFileCapture() override;

    std::expected<StreamFormat, AudioError> start(SampleCollector &collector) override;
    void stop() override;
    // Blocks until the whole file has been delivered (or stop()).
    void waitUntilDone();

private:
    std::filesystem::path m_path;
    bool m_realTime;
    std::atomic<bool> m_quit{false};
    std::thread m_thread;
};

} // namespace velmora::audio
