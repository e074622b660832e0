/*
 * Takes capture buffers on the capture thread, reduces them to 16 kHz and appends them to a locked
 * recording that the reader drains with take(); the level flows out through an atomic and an
 * optional callback. begin must run before push for each capture, since it sets the rate that
 * pickSamples uses.
 */
#include "platform/audio/sample_collector.h"

#include <algorithm>
#include <cmath>

namespace velmora::audio {

float bufferLevel(std::span<const float> samples)
{
    if (samples.empty())
        return 0;
    float sum = 0;
    for (float s : samples)
        sum += std::abs(s);
    // Example: a mean absolute amplitude of 0.05 gives 0.5; anything from 0.1 upwards reads as
    // full scale.
    return std::clamp(sum / float(samples.size()) * 10.0f, 0.0f, 1.0f);
}

float rootMeanSquare(std::span<const float> samples)
{
    float sum = 0;
    for (float s : samples)
        sum += s * s;
    // The divisor is at least 1, so an empty span gives 0 instead of a division by zero.
    return std::sqrt(sum / float(std::max<std::size_t>(samples.size(), 1)));
}

void pickSamples(std::span<const float> buffer, int nativeRate, std::vector<float> &out)
{
    const float ratio = float(kSpeechRate) / float(nativeRate);
    // Written as !(ratio < 1) so that a rate at or below 16 kHz, or a zero rate whose ratio is
    // infinite, copies the buffer unchanged.
    if (!(ratio < 1.0f)) {
        out.insert(out.end(), buffer.begin(), buffer.end());
        return;
    }
    const float step = 1.0f / ratio;
    float position = 0.0f;
    std::size_t index = 0;
    // Example at 44100: step 2.75625 picks indices 0, 2, 5, 8, 11, ... The cursor restarts at 0
    // for every buffer, so each buffer's first sample is always kept.
    while (index < buffer.size()) {
        out.push_back(buffer[index]);
        position += step;
        index = std::size_t(position);
    }
}

void SampleCollector::begin(int nativeRate)
{
    std::lock_guard lock(m_mutex);
    m_samples.clear();
    m_nativeRate = nativeRate > 0 ? nativeRate : kSpeechRate;
    m_level.store(0, std::memory_order_relaxed);
    // Reserves 60 s at 16 kHz (960000 samples), so a typical recording grows without reallocating
    // while the lock is held.
    m_samples.reserve(std::size_t(kSpeechRate) * 60);
}

void SampleCollector::push(std::span<const float> buffer)
{
    if (buffer.empty())
        return;
    const float level = bufferLevel(buffer);
    m_level.store(level, std::memory_order_relaxed);

    // m_scratch, the rate, the sink and the callback belong to the capture thread while a
    // capture runs; only the recording is shared with the reader.
    m_scratch.clear();
    pickSamples(buffer, m_nativeRate, m_scratch);
    {
        std::lock_guard lock(m_mutex);
        m_samples.insert(m_samples.end(), m_scratch.begin(), m_scratch.end());
    }
    // The sink and the level callback run after the lock is released, so a slow disk write never
    // holds up take() or size().
    if (m_sink)
        m_sink->write(m_scratch);
    if (m_onLevel)
        m_onLevel(level);
}

std::vector<float> SampleCollector::take()
{
    std::lock_guard lock(m_mutex);
    std::vector<float> taken;
    // Swapping hands over the whole vector, capacity included, and holds the lock only for a
    // pointer exchange.
    taken.swap(m_samples);
    return taken;
}

std::size_t SampleCollector::size() const
{
    std::lock_guard lock(m_mutex);
    return m_samples.size();
}

} // namespace velmora::audio
