#pragma once

#include <QColor>
#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

namespace velmora::symbols {

// The symbol names the screens use ("mic.fill", "sparkles", ...) are listed in symbols.json,
// which maps each to one SVG of the bundled icon set. The build copies those SVGs into the
// theme module's resources as symbols/<name>.svg and embeds the table itself.

// Every name of the table, sorted.
QStringList names();
// The symbol drawn for names that are not in the table.
QString fallbackName();
bool isKnown(const QString &name);
// `name` when it is known, else the fallback (and a warning, once per unknown name).
QString resolve(const QString &name);
// The resource path of a known name's SVG.
QString resourcePath(const QString &name);
// The symbol (resolved as above) drawn to fit `pixelSize`, centred, in `color`: every pixel is
// `color` with the symbol's coverage as its alpha.
QImage render(const QString &name, QSize pixelSize, const QColor &color);

} // namespace velmora::symbols
