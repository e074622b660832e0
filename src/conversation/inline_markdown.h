#pragma once

#include <QString>

namespace velmora {

// Renders the inline Markdown of an assistant reply as the HTML subset that Qt's rich text
// shows. Understood: **strong** and __strong__, *emphasis* and _emphasis_, `code`,
// ~~strikethrough~~, [label](address) for http, https and mailto addresses, and backslash
// escapes. Everything else is shown literally, HTML-escaped; every space, tab and line break is
// kept. It never fails.
QString renderInlineMarkdown(const QString &markdown);

} // namespace velmora
