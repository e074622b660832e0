/*
 * Works out the notch panel's height from the strip the desktop reserves at the top of the screen,
 * its frame size in each mode, its centred place, and the short age texts it shows. Each function
 * depends only on its arguments; the controller passes in screens, texts and times and applies
 * what comes back.
 */
#include "notch_geometry.h"

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace velmora::notch {

int notchHeight(const std::optional<ScreenArea> &screen)
{
    if (!screen)
        return defaultNotchHeight;
    // The gap between the free area's top and the screen's top is the reserved strip: screen top 0
    // and free top 28 give 28.
    const int reserved = screen->available.top() - screen->geometry.top();
    return reserved > 0 ? reserved : defaultNotchHeight;
}

int recentSectionHeight(int rows)
{
    // Three rows give 23 + min(140, 86) = 109; five give 23 + min(140, 146) = 163, so from five
    // rows on the list stops growing.
    if (rows <= 0)
        return 0;
    // Hairline and header, then rows of 26 with 4 between, the list at most 140 high.
    return 23 + std::min(140, rows * 30 - 4);
}

QSize frameSize(NotchState::Mode mode, int notchHeight, const std::optional<QString> &responseText,
                int recentRows)
{
    switch (mode) {
    case NotchState::Mode::Compact:
        return {compactWidth, notchHeight + 8};
    case NotchState::Mode::Expanded:
        return {expandedWidth, notchHeight + 8};
    case NotchState::Mode::Full:
        break;
    }
    // With no response the text area is 80; otherwise about 18 pixels per 45 characters, at least
    // one line and at most 300: 90 characters give 2 lines, 36.
    double text = 80;
    if (responseText && !responseText->isEmpty()) {
        const double lines = std::max(double(responseText->size()) / 45.0, 1.0);
        text = std::min(300.0, lines * 18.0);
    }
    // Height 32, 90 characters and no recent rows give 32 + 36 + 50 + 24 = 142.
    const double height = std::min(double(fullMaxHeight),
                                   notchHeight + text + 50 + 24 + recentSectionHeight(recentRows));
    // Whole pixels: a fraction of one would be rounded differently by each frame.
    return {fullWidth, int(std::ceil(height))};
}

QRect placement(QSize size, const QRect &screen)
{
    // Screen x 0 and width 1920 with a panel 380 wide give 960 - 190 = 770.
    const int x = screen.x() + screen.width() / 2 - size.width() / 2;
    return {QPoint(x, screen.y()), size};
}

QString elapsedText(qint64 seconds)
{
    if (seconds < 60)
        return u"Just now"_s;
    return u"Active for "_s + QString::number(seconds / 60) + u" min"_s;
}

QString clipboardTimeAgo(const QDateTime &date, const QDateTime &now)
{
    const qint64 s = date.secsTo(now);
    if (s < 60)
        return u"now"_s;
    if (s <= 3599)
        return QString::number(s / 60) + u"m"_s;
    // 3600 to 86399 seconds fall through to hours: 7200 gives "2h", 90000 gives "1d".
    if (s >= 86400)
        return QString::number(s / 86400) + u"d"_s;
    return QString::number(s / 3600) + u"h"_s;
}

} // namespace velmora::notch
