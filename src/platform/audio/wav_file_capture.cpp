/*
 * Replays a WAV file as a capture source. start reads the whole file and gives the collector its
 * rate, then a worker thread pushes the first channel in buffers of kBufferFrames until the file
 * ends or stop() sets the quit flag. The thread holds the collector by reference, so the collector
 * must stay alive until stop(), waitUntilDone() or the destructor has joined the thread.
 */
#include "platform/audio/wav_file_capture.h"

#include "platform/audio/sample_collector.h"
#include "platform/audio/wav_file.h"

#include <chrono>

namespace velmora::audio {

WavFileCapture::WavFileCapture(std::filesystem::path path, bool realTime)
    : m_path(std::move(path)), m_realTime(realTime)
{
}

WavFileCapture::~WavFileCapture()
{
    stop();
}

std::expected<StreamFormat, AudioError> WavFileCapture::start(SampleCollector &collector)
{
    // Joins any earlier playback before restarting, so two threads never push into one collector
    // at once.
    stop();
    auto wav = readWav(m_path);
    // A file that cannot be read is reported as a missing device.
    if (!wav)
        return std::unexpected(AudioError{AudioError::Kind::NoDevice, wav.error()});
    if (wav->sampleRate <= 0 || wav->channels <= 0)
        return std::unexpected(AudioError{AudioError::Kind::UnusableFormat, "unusable format"});
    const StreamFormat format{wav->sampleRate, wav->channels};
    collector.begin(format.sampleRate);
    m_quit = false;
    m_thread = std::thread([this, &collector, format, samples = std::move(wav->samples)] {
        const std::size_t frames = samples.size() / std::size_t(format.channels);
        std::vector<float> buffer;
        buffer.reserve(kBufferFrames);
        const auto begin = std::chrono::steady_clock::now();
        // The quit flag is checked once per buffer, so stop() waits for at most one buffer,
        // including its real-time sleep.
        for (std::size_t first = 0; first < frames && !m_quit; first += kBufferFrames) {
            const std::size_t count = std::min<std::size_t>(kBufferFrames, frames - first);
            buffer.clear();
            for (std::size_t f = first; f < first + count; ++f)
                buffer.push_back(samples[f * std::size_t(format.channels)]);
            // Sleeps until the time at which this buffer would end: at 16 kHz, the first 4096
            // frames are pushed 256 ms after the start. Measuring every sleep from the fixed start
            // time keeps the delays from adding up.
            if (m_realTime)
                std::this_thread::sleep_until(
                    begin + std::chrono::microseconds((first + count) * 1000000 /
                                                      std::size_t(format.sampleRate)));
            collector.push(buffer);
        }
    });
    return format;
}

void WavFileCapture::waitUntilDone()
{
    // Joins without setting the quit flag, so the file plays to its end.
    if (m_thread.joinable())
        m_thread.join();
}

void WavFileCapture::stop()
{
    m_quit = true;
    if (m_thread.joinable())
        m_thread.join();
}

} // namespace velmora::audio
