#pragma once

// The audio capture port: the microphone or the system's sound output, delivered as float
// buffers on a capture thread to a SampleCollector. Qt-free.

#include <expected>
#include <functional>
#include <string>

namespace velmora::audio {

class SampleCollector;

enum class CaptureDevice {
    Microphone,  // the default source
    SystemAudio, // what an output plays (its monitor): the default output unless one is named
};

// An output of the sound server (a sink), whose sound can be recorded through its monitor.
struct OutputDevice
{
    std::string name;        // the server's name for it, which stays the same across restarts
    std::string description; // what the user knows it as

    bool operator==(const OutputDevice &) const = default;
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

    // Who hears that a running capture ended without stop() being asked (the sound server went
    // away, the device was removed). Called at most once per start, on the capture thread;
    // the samples captured until then stay in the collector. Set it before start().
    void setInterruptionHandler(std::function<void(const AudioError &)> handler)
    {
        m_onInterrupted = std::move(handler);
    }

protected:
    const std::function<void(const AudioError &)> &interruptionHandler() const
    {
        return m_onInterrupted;
    }

private:
    std::function<void(const AudioError &)> m_onInterrupted;
};

} // namespace velmora::audio
