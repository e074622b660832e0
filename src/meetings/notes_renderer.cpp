/*
 * Turns note text into blocks and inline HTML for display, and formats the toolbar's time and
 * level bars; the functions share no state.
 */
#include "meetings/notes_renderer.h"

#include <QRegularExpression>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace velmora {

QString trimSpacesAndTabs(QStringView line)
{
    qsizetype begin = 0;
    qsizetype end = line.size();
    // Only spaces and tabs go; a "\r" from Windows line ends stays on the line.
    while (begin < end && (line[begin] == u' ' || line[begin] == u'\t'))
        ++begin;
    while (end > begin && (line[end - 1] == u' ' || line[end - 1] == u'\t'))
        --end;
    return line.sliced(begin, end - begin).toString();
}

std::vector<NoteBlock> parseBlocks(const QString &text)
{
    // Any white space after the dot counts, unlike the editor's single space, and the whole
    // matched length is cut off.
    static const QRegularExpression numbered(u"^\\d+\\.\\s+"_s);
    std::vector<NoteBlock> blocks;
    // Empty parts are kept, so empty text gives one Empty block and n line breaks give n + 1
    // blocks.
    for (QStringView raw : QStringView(text).split(u'\n')) {
        const QString line = trimSpacesAndTabs(raw);
        if (line.isEmpty())
            blocks.push_back({NoteBlock::Kind::Empty, {}});
        else if (line.startsWith(u"## "_s))
            blocks.push_back({NoteBlock::Kind::Heading, line.mid(3)});
        else if (line.startsWith(u"# "_s))
            blocks.push_back({NoteBlock::Kind::Heading, line.mid(2)});
        else if (line.startsWith(u"- "_s) || line.startsWith(u"* "_s) ||
                 line.startsWith(u"\u2022 "_s))
            blocks.push_back({NoteBlock::Kind::Bullet, line.mid(2)});
        else if (const auto match = numbered.match(line); match.hasMatch())
            blocks.push_back({NoteBlock::Kind::Bullet, line.mid(match.capturedLength())});
        else
            blocks.push_back({NoteBlock::Kind::Paragraph, line});
    }
    return blocks;
}

QString renderInline(const QString &text)
{
    QString out;
    qsizetype at = 0;
    while (true) {
        const qsizetype open = text.indexOf(u"**"_s, at);
        // Example: "x **y** **z" gives "x <b>y</b> " then the unpaired "**z" escaped as typed;
        // "****" gives an empty bold pair.
        const qsizetype close = open < 0 ? -1 : text.indexOf(u"**"_s, open + 2);
        if (close < 0)
            break;
        out += text.mid(at, open - at).toHtmlEscaped();
        out += u"<b>"_s + text.mid(open + 2, close - open - 2).toHtmlEscaped() + u"</b>"_s;
        at = close + 2;
    }
    out += text.mid(at).toHtmlEscaped();
    return out;
}

QString formatTime(double seconds)
{
    // Truncates toward zero: 3725.9 becomes 3725, shown as 1:02:05.
    const qint64 s = qint64(seconds);
    if (s < 3600)
        return QString::asprintf("%02lld:%02lld", s / 60, s % 60);
    return QString::asprintf("%lld:%02lld:%02lld", s / 3600, (s % 3600) / 60, s % 60);
}

double barHeight(int index, double level)
{
    // A bar lights when level exceeds index * 0.25: level 0.3 gives 6 and 10 for bars 0 and 1, and
    // 4 for bars 2 and 3.
    return index * 0.25 < level ? 6.0 + 4.0 * index : 4.0;
}

} // namespace velmora
