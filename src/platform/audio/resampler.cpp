/*
 * Converts captured audio to the speech engine's format: mixToMono averages interleaved channels,
 * resample applies a windowed-sinc low-pass while changing the rate, and toSpeechFormat chains the
 * two to reach 16 kHz mono.
 */
#include "platform/audio/resampler.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velmora::audio {

std::vector<float> mixToMono(std::span<const float> interleaved, int channels)
{
    // Zero or one channel is returned as a plain copy. With more channels, a trailing partial
    // frame is dropped by the integer division.
    if (channels <= 1)
        return {interleaved.begin(), interleaved.end()};
    const std::size_t frames = interleaved.size() / std::size_t(channels);
    std::vector<float> mono(frames);
    for (std::size_t f = 0; f < frames; ++f) {
        float sum = 0;
        for (int c = 0; c < channels; ++c)
            sum += interleaved[f * std::size_t(channels) + std::size_t(c)];
        mono[f] = sum / float(channels);
    }
    return mono;
}

std::vector<float> resample(std::span<const float> samples, int fromRate, int toRate)
{
    if (fromRate == toRate || samples.empty() || fromRate <= 0 || toRate <= 0)
        return {samples.begin(), samples.end()};

    // Cut-off relative to the input rate: the lower of the two Nyquist limits, less a little for
    // the filter's transition band.
    const double step = double(fromRate) / double(toRate); // input samples per output sample
    // Example 48000 to 16000: step is 3, cutoff 0.5 × 1/3 × 0.95 ≈ 0.158 cycles per input sample,
    // and halfWidth 16 / 0.317 ≈ 50.5, so about 101 input samples feed each output. Upsampling
    // 8000 to 16000 gives step 0.5, cutoff 0.475 and halfWidth ≈ 16.8.
    const double cutoff = 0.5 * std::min(1.0, 1.0 / step) * 0.95;
    constexpr int zeroCrossings = 16;
    const double halfWidth = zeroCrossings / (2.0 * cutoff); // in input samples
    // The output length is rounded down: 1000 samples from 44100 to 16000 give floor(362.8) = 362.
    const auto outCount =
        std::size_t(std::floor(double(samples.size()) * double(toRate) / double(fromRate)));
    const auto inCount = std::ptrdiff_t(samples.size());

    std::vector<float> out(outCount);
    for (std::size_t n = 0; n < outCount; ++n) {
        const double centre = double(n) * step;
        // The taps are clamped to the input, so near either end fewer samples contribute to an
        // output.
        const auto first =
            std::max<std::ptrdiff_t>(0, std::ptrdiff_t(std::ceil(centre - halfWidth)));
        const auto last =
            std::min<std::ptrdiff_t>(inCount - 1, std::ptrdiff_t(std::floor(centre + halfWidth)));
        double sum = 0, weights = 0;
        for (std::ptrdiff_t k = first; k <= last; ++k) {
            const double x = double(k) - centre;
            const double arg = 2.0 * cutoff * x;
            const double sinc = std::abs(arg) < 1e-9
                                    ? 1.0
                                    : std::sin(std::numbers::pi * arg) / (std::numbers::pi * arg);
            // Blackman window over [-halfWidth, halfWidth].
            const double w = (x + halfWidth) / (2.0 * halfWidth);
            // w runs from 0 at -halfWidth to 1 at +halfWidth, so the window is 0 at both ends and
            // 1 at the centre.
            const double window = 0.42 - 0.5 * std::cos(2 * std::numbers::pi * w) +
                                  0.08 * std::cos(4 * std::numbers::pi * w);
            const double weight = sinc * window;
            sum += double(samples[std::size_t(k)]) * weight;
            weights += weight;
        }
        // Normalising by the weights keeps the gain at 1 for steady signals, edges included.
        out[n] = weights != 0 ? float(sum / weights) : 0.0f;
    }
    return out;
}

std::vector<float> toSpeechFormat(std::span<const float> interleaved, int channels, int rate)
{
    const std::vector<float> mono = mixToMono(interleaved, channels);
    // Mixing first means the filter runs once per frame rather than once per channel.
    return resample(mono, rate, 16000);
}

} // namespace velmora::audio
