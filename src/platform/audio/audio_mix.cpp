#include "platform/audio/audio_mix.h"

#include <algorithm>

namespace velmora::audio {

std::vector<float> mixTracks(std::span<const float> microphone, std::span<const float> system)
{
    if (system.empty())
        return {microphone.begin(), microphone.end()};
    if (microphone.empty())
        return {system.begin(), system.end()};
    std::vector<float> mixed(std::max(microphone.size(), system.size()));
    for (std::size_t i = 0; i < mixed.size(); ++i) {
        const float a = i < microphone.size() ? microphone[i] : 0.0f;
        const float b = i < system.size() ? system[i] : 0.0f;
        mixed[i] = std::clamp(a + b, -1.0f, 1.0f);
    }
    return mixed;
}

} // namespace velmora::audio
