#pragma once

// Capture through PulseAudio (also PipeWire through pipewire-pulse): the default source, or the
// monitor of an output (the default one unless named) for the system's sound. The server is
// asked for 32-bit float mono at 16 kHz and resamples with its own filter; buffers of 4096
// frames go to the collector from a capture thread that runs the PulseAudio main loop.

#include "platform/audio/audio_capture.h"

#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace velmora::audio {

class PulseAudioCapture final : public AudioCapture
{
public:
    // `server`: a PulseAudio server address; empty means the user's own (PULSE_SERVER or the
    // default). A capture never starts a sound server. `output`: for system audio, the name of
    // the output whose monitor is recorded; empty means the default output. An output that is
    // not there fails the start with NoDevice.
    explicit PulseAudioCapture(CaptureDevice device, std::string server = {},
                               std::string output = {});
    ~PulseAudioCapture() override;

    std::expected<StreamFormat, AudioError> start(SampleCollector &collector) override;
    void stop() override;

    // The server's outputs in its own order; blocks until it answers (at most 5 s).
    static std::expected<std::vector<OutputDevice>, AudioError>
    listOutputs(const std::string &server = {});

private:
    struct Session;
    CaptureDevice m_device;
    std::string m_server;
    std::string m_output;
    std::unique_ptr<Session> m_session;
};

} // namespace velmora::audio
