#pragma once

// The notes as the meetings screen shows them: a small Markdown subset cut into blocks
// (headings, bullets, paragraphs, gaps) with bold spans between "**" markers, and the toolbar's
// elapsed time and level bars.

#include <QString>
#include <QStringView>

#include <vector>

namespace velmora {

struct NoteBlock
{
    enum class Kind { Heading, Bullet, Paragraph, Empty };
    Kind kind = Kind::Empty;
    QString text;
    friend bool operator==(const NoteBlock &, const NoteBlock &) = default;
};

// One block per line: "## " and "# " headings, "- ", "* ", "• " and "1. " items (numbered items
// lose their number), blank lines, and paragraphs (trimmed of spaces and tabs).
std::vector<NoteBlock> parseBlocks(const QString &text);

// The line without the spaces and tabs at either end (other white space stays).
QString trimSpacesAndTabs(QStringView line);

// The text as rich text for a view: escaped, each complete "**" pair replaced by the bold text
// between its markers; an unpaired "**" stays as typed.
QString renderInline(const QString &text);

// "05:07" below an hour, "1:02:05" from an hour on.
QString formatTime(double seconds);

// The height in points of level bar `index` (0..3) at `level` (0..1).
double barHeight(int index, double level);

} // namespace velmora
