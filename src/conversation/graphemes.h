#pragma once

#include <QString>

namespace velmora {

// The first `count` user-perceived characters (grapheme clusters) of `text`, fewer when it is
// shorter. A flag, an emoji with skin tone or a letter with combining marks counts as one.
QString leadingGraphemes(const QString &text, qsizetype count);

} // namespace velmora
