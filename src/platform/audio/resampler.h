#pragma once

// Conversion of any audio to what the speech engine takes: one channel, 16 kHz.

#include <span>
#include <vector>

namespace velmora::audio {

// The mean of the channels of interleaved samples.
std::vector<float> mixToMono(std::span<const float> interleaved, int channels);

// Band-limited resampling (windowed sinc): frequencies above the lower rate's Nyquist limit are
// filtered out instead of folding back as noise.
std::vector<float> resample(std::span<const float> samples, int fromRate, int toRate);

// Interleaved samples at any rate to 16 kHz mono.
std::vector<float> toSpeechFormat(std::span<const float> interleaved, int channels, int rate);

} // namespace velmora::audio
