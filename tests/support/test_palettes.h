#pragma once

// Desktop palettes the appearance tests hand to the theme: a light and a dark window colour
// with their text colours, as a desktop's style would set them.

#include <QColor>
#include <QPalette>

namespace velmora::testing {

inline QPalette paletteWith(QColor window, QColor text)
{
    QPalette palette;
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    return palette;
}

inline QPalette lightPalette()
{
    return paletteWith(QColor(0xef, 0xef, 0xef), Qt::black);
}

inline QPalette darkPalette()
{
    return paletteWith(QColor(0x2a, 0x2e, 0x32), QColor(0xfc, 0xfc, 0xfc));
}

} // namespace velmora::testing
