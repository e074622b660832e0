// Feeds arbitrary bytes (as UTF-8) to the inline Markdown renderer. Besides crashes and
// sanitizer findings it checks what the view relies on: the emitted tags nest properly and no
// raw '<' of the input reaches the output outside a tag.

#include "conversation/inline_markdown.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdlib>

namespace {

void checkStructure(const QString &html)
{
    static const QStringList names{"b", "i", "s", "code", "a", "span"};
    QStringList open;
    for (qsizetype i = 0; i < html.size(); ++i) {
        if (html[i] != u'<')
            continue;
        const qsizetype end = html.indexOf(u'>', i);
        if (end == -1)
            std::abort();
        QString tag = html.sliced(i + 1, end - i - 1);
        i = end;
        if (tag == u"br/")
            continue;
        const bool closing = tag.startsWith(u'/');
        if (closing)
            tag.remove(0, 1);
        const QString name = tag.section(u' ', 0, 0);
        if (!names.contains(name))
            std::abort(); // an input '<' leaked unescaped
        if (!closing)
            open.append(name);
        else if (open.isEmpty() || open.takeLast() != name)
            std::abort();
    }
    if (!open.isEmpty())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString input = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    checkStructure(velmora::renderInlineMarkdown(input));
    return 0;
}
