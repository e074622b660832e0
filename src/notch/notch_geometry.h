#pragma once

// The notch panel's sizes, its place on the screen and its small texts, as plain functions of
// their inputs.

#include "appstate/notch_state.h"

#include <QDateTime>
#include <QRect>
#include <QSize>
#include <QString>

#include <optional>

namespace velmora::notch {

inline constexpr int compactWidth = 200;
inline constexpr int expandedWidth = 280;
inline constexpr int fullWidth = 380;
inline constexpr int fullMaxHeight = 420;
// Used when there is no screen, or when nothing reserves space at the top of it.
inline constexpr int defaultNotchHeight = 32;

// A screen's whole area and the part left free by the desktop's panels.
struct ScreenArea
{
    QRect geometry;
    QRect available;
};

// The height of the panel across the top of the screen (what the notch panel continues): the
// space the desktop keeps free at the top, else 32.
int notchHeight(const std::optional<ScreenArea> &screen);

// The height the full panel's list of recent dictations takes with `rows` rows (none: 0).
int recentSectionHeight(int rows);

// The panel's size in `mode`. A full panel grows with the length of the response it shows,
// by 18 per 45 characters, from notchHeight + 92, and by the list of recent dictations under
// it (`recentRows` rows), so that the list never squeezes the answer out; at most 420.
QSize frameSize(NotchState::Mode mode, int notchHeight,
                const std::optional<QString> &responseText = std::nullopt, int recentRows = 0);

// Centred horizontally, hanging from the top edge of `screen`.
QRect placement(QSize size, const QRect &screen);

// The age of the open full panel: "Just now" under a minute, then "Active for N min".
QString elapsedText(qint64 seconds);

// How long ago a transcription was made: "now", "5m", "2h", "3d".
QString clipboardTimeAgo(const QDateTime &date, const QDateTime &now);

} // namespace velmora::notch
