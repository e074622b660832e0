#pragma once

// The audio capture port: the microphone or the system's sound output, delivered as float
// buffers on a capture thread to a SampleCollector. Qt-free.

#include <expected>
#include <string>

namespace velmora::audio {

class SampleCollector;

enum class CaptureDevice {
    Microphone,  // the default source
    SystemAudio, // what the default output plays (its monitor)
};

struct AudioError
{
    enum class Kind {
        NoServer,       // no sound server answers
        NoDevice,       // the server has no such source
        UnusableFormat, // the stream came with no sample rate or no channels
        Failed,         // anything else the server refused
    };
    Kind kind = Kind::Failed;
    std::string description; // a sentence for the user
};

struct StreamFormat
{
    int sampleRate = 0;
    int channels = 0;
};

class AudioCapture
{
public:
    virtual ~AudioCapture() = default;
    // Starts capturing; returns once the stream runs (or has failed). Buffers then go to
    // `collector` on the capture thread until stop().
    virtual std::expected<StreamFormat, AudioError> start(SampleCollector &collector) = 0;
    // Stops; when it returns, the collector has every captured sample and gets no more.
    virtual void stop() = 0;
};

} // namespace velmora::audio
