#pragma once

namespace velmora::levelbars {

// The four-bar input level meter. Bar i lights once the level passes its threshold i * 0.25;
// its height grows with the part of the level above the threshold, from 4 points (silent) to
// about 20 points. Computed in 32-bit floats like the level itself.
inline constexpr int barCount = 4;
inline constexpr float barWidth = 3.0f;
inline constexpr float barSpacing = 2.0f;
inline constexpr float barCornerRadius = 1.0f;
inline constexpr int heightAnimationMs = 80;

float threshold(int index);
float barHeight(float level, int index);
bool isLit(float level, int index);
float barOpacity(float level, int index);

} // namespace velmora::levelbars
