#pragma once

// A meeting's two tracks made into one: the microphone (the user) and the system's sound (the
// others), both 16 kHz mono, started together.

#include <span>
#include <vector>

namespace velmora::audio {

// With one track empty, the other as it is. Otherwise as long as the longer track: the sum of
// the two at each index (a missing sample counts as 0), clamped to -1..1. No gain and no
// alignment: both tracks start at index 0.
std::vector<float> mixTracks(std::span<const float> microphone, std::span<const float> system);

} // namespace velmora::audio
