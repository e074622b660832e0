#pragma once

// Capture through PulseAudio (also PipeWire through pipewire-pulse): the default source, or the
// monitor of the default output for the system's sound. The server is asked for 32-bit float
// mono at 16 kHz and resamples with its own filter; buffers of 4096 frames go to the collector
// from a capture thread that runs the PulseAudio main loop.

#include "platform/audio/audio_capture.h"

#include <memory>
#include <string>

namespace velmora::audio {

class PulseAudioCapture final : public AudioCapture
{
public:
    // `server`: a PulseAudio server address; empty means the user's own (PULSE_SERVER or the
    // default). A capture never starts a sound server.
    explicit PulseAudioCapture(CaptureDevice device, std::string server = {});
    ~PulseAudioCapture() override;

    std::expected<StreamFormat, AudioError> start(SampleCollector &collector) override;
    void stop() override;

private:
    struct Session;
    CaptureDevice m_device;
    std::string m_server;
    std::unique_ptr<Session> m_session;
};

} // namespace velmora::audio
