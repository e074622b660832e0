/*
 * Maps an input level to each meter bar's threshold, height and opacity.
 */
#include "level_bars.h"

#include <algorithm>

namespace velmora::levelbars {

float threshold(int index)
{
    return float(index) * 0.25f;
}

float barHeight(float level, int index)
{
    const float t = threshold(index);
    // Level 0.5 on bar 1: 0.25 / 0.76 * 16 + 4 gives about 9.3.
    return std::max(level - t, 0.0f) / (1.0f - t + 0.01f) * 16.0f + 4.0f;
}

bool isLit(float level, int index)
{
    return threshold(index) < level;
}

float barOpacity(float level, int index)
{
    return isLit(level, index) ? 0.9f : 0.3f;
}

} // namespace velmora::levelbars
