/*
 * Keeps a QTextDocument's formats in step with its plain text and makes the few edits the note
 * conventions need. setTextDocument or setDocument binds the document and styles every line.
 * setText replaces the whole text from outside, textEdited follows each user edit, and
 * handleReturn, indent and outdent change the text around the cursor and answer the cursor's new
 * place. Styling is a full pass over all blocks: each block gets a block format, a base character
 * format, then merged spans for the bullet glyph and bold pairs. m_updating is set around the
 * formatter's own changes, and setText and textEdited return early while it is set.
 */
#include "meetings/note_editor_formatter.h"

#include <QQuickTextDocument>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

const QRegularExpression &bulletLine()
{
    // Captures the leading tabs in group 1 so a continued item keeps its depth; spaces before the
    // bullet do not match.
    static const QRegularExpression re(u"^(\\t*)\u2022 "_s);
    return re;
}

const QRegularExpression &numberedLine()
{
    // Group 1 is the leading tabs, group 2 the item number that handleReturn increments.
    static const QRegularExpression re(u"^(\\t*)(\\d+)\\. "_s);
    return re;
}

int leadingTabs(const QString &line)
{
    // Counts only tabs at the very start; the first space or other character stops the count.
    int n = 0;
    while (n < line.size() && line[n] == u'\t')
        ++n;
    return n;
}

QString trimSpaces(const QString &text)
{
    // Strips spaces only, so an item whose text is just a tab still counts as not empty.
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin] == u' ')
        ++begin;
    while (end > begin && text[end - 1] == u' ')
        --end;
    return text.sliced(begin, end - begin);
}

} // namespace

const QColor NoteEditorFormatter::kBulletColor = QColor::fromRgbF(0.2f, 0.8f, 0.75f, 1.0f);

NoteEditorFormatter::NoteEditorFormatter(QObject *parent) : QObject(parent)
{
    // Body text size; heading lines copy this font and set 24 or 20 points instead.
    m_font.setPointSizeF(16);
}

void NoteEditorFormatter::setTextDocument(QQuickTextDocument *document)
{
    // The same document again does nothing and emits nothing; a null one also unbinds the
    // underlying document.
    if (m_quickDocument == document)
        return;
    m_quickDocument = document;
    setDocument(document ? document->textDocument() : nullptr);
    emit textDocumentChanged();
}

void NoteEditorFormatter::setDocument(QTextDocument *document)
{
    // The first styling pass runs with updating set, so it is not taken for a user edit; a null
    // document is only stored.
    m_document = document;
    if (m_document) {
        setUpdating(true);
        styleAllLines();
        setUpdating(false);
    }
}

void NoteEditorFormatter::setFont(const QFont &font)
{
    // Only stylesChanged is emitted; lines already styled keep their formats until the next
    // styling pass.
    if (m_font == font)
        return;
    m_font = font;
    emit stylesChanged();
}

void NoteEditorFormatter::setTextColor(const QColor &color)
{
    if (m_textColor == color)
        return;
    m_textColor = color;
    emit stylesChanged();
}

void NoteEditorFormatter::setMarkerColor(const QColor &color)
{
    if (m_markerColor == color)
        return;
    m_markerColor = color;
    emit stylesChanged();
}

void NoteEditorFormatter::setUpdating(bool updating)
{
    if (m_updating == updating)
        return;
    m_updating = updating;
    emit updatingChanged();
}

QString NoteEditorFormatter::text() const
{
    return m_document ? m_document->toPlainText() : QString();
}

// --- classification and formats -------------------------------------------------------------

NoteEditorFormatter::LineKind NoteEditorFormatter::kindOf(const QString &line, int *indent) const
{
    // Headings are tested on the trimmed line, so indentation does not stop them, and a bare "# "
    // trims to "#" and stays Body until text follows.
    const QString trimmed = line.trimmed();
    if (trimmed.startsWith(u"## "_s))
        return LineKind::Heading2;
    if (trimmed.startsWith(u"# "_s))
        return LineKind::Heading1;
    // Bullets count only leading tabs; a line with spaces before "• " or "1. " is Body, and
    // numbered items share the Bullet kind and its layout.
    const int tabs = leadingTabs(line);
    const QString rest = line.mid(tabs);
    static const QRegularExpression number(u"^\\d+\\. "_s);
    if (rest.startsWith(u"\u2022 "_s) || number.match(rest).hasMatch()) {
        if (indent)
            *indent = tabs;
        return LineKind::Bullet;
    }
    return LineKind::Body;
}

QTextCharFormat NoteEditorFormatter::charFormatFor(const QString &line) const
{
    QTextCharFormat format;
    format.setForeground(m_textColor);
    const LineKind kind = kindOf(line);
    if (kind == LineKind::Heading1 || kind == LineKind::Heading2) {
        QFont heading = m_font;
        heading.setPointSizeF(kind == LineKind::Heading1 ? 24 : 20);
        heading.setBold(true);
        format.setFont(heading);
    } else {
        format.setFont(m_font);
    }
    return format;
}

QTextBlockFormat NoteEditorFormatter::blockFormatFor(const QString &line) const
{
    QTextBlockFormat format;
    int indent = 0;
    switch (kindOf(line, &indent)) {
    case LineKind::Heading1:
    case LineKind::Heading2:
        // LineDistanceHeight adds this much height between lines: 4 for headings, 5 for the other
        // kinds.
        format.setLineHeight(4, QTextBlockFormat::LineDistanceHeight);
        format.setTopMargin(10);
        format.setBottomMargin(4);
        break;
    case LineKind::Bullet: {
        // Example: two leading tabs give head = 2 * 24 + 24 = 72, a left margin of 72, a first
        // line starting at 48 and a tab stop at 72; no tabs give 24, 0 and 24.
        const double head = indent * kIndentStep + kIndentStep;
        format.setLineHeight(5, QTextBlockFormat::LineDistanceHeight);
        // The first line starts one step left of the wrapped lines: they hang under the text.
        format.setLeftMargin(head);
        format.setTextIndent(-kIndentStep);
        format.setTabPositions({QTextOption::Tab(head, QTextOption::LeftTab)});
        break;
    }
    case LineKind::Body:
        format.setLineHeight(5, QTextBlockFormat::LineDistanceHeight);
        break;
    }
    return format;
}

int NoteEditorFormatter::bulletCharIndex(const QString &line)
{
    // Tabs and spaces are skipped, so unlike kindOf a bullet after spaces is found; only the first
    // other character is checked, and a numbered line gives -1.
    for (int i = 0; i < line.size(); ++i) {
        if (line[i] == u'\t' || line[i] == u' ')
            continue;
        return line[i] == u'\u2022' ? i : -1;
    }
    return -1;
}

// --- styling --------------------------------------------------------------------------------

void NoteEditorFormatter::styleBlock(const QTextBlock &block)
{
    const QString line = block.text();
    QTextCursor cursor(block);
    cursor.setBlockFormat(blockFormatFor(line));
    const QTextCharFormat base = charFormatFor(line);
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    // setCharFormat replaces rather than merges, so bold and marker formats from pairs the user
    // has since broken are wiped before the spans are laid again.
    cursor.setCharFormat(base);
    // The block's own format: what is typed into an empty line looks like its line.
    cursor.setBlockCharFormat(base);

    const int start = block.position();
    // Positions are relative to the block start; mergeCharFormat keeps the base font, so bold and
    // colour land on top of the line's size.
    const auto colour = [&](int from, int length, const QTextCharFormat &extra) {
        QTextCursor span(m_document);
        span.setPosition(start + from);
        span.setPosition(start + from + length, QTextCursor::KeepAnchor);
        span.mergeCharFormat(extra);
    };
    if (const int bullet = bulletCharIndex(line); bullet >= 0) {
        QTextCharFormat glyph;
        glyph.setForeground(kBulletColor);
        colour(bullet, 1, glyph);
    }
    // Bold spans: the text between a pair of markers is bold, the markers stay but are dimmed.
    qsizetype at = 0;
    while (true) {
        // Example: "a **b** c" finds open 2 and close 5, bolds the one character at 4, dims the
        // markers at 2 and 5, and resumes at 7; "****" is skipped, and a lone "**" stays unstyled.
        const qsizetype open = line.indexOf(u"**"_s, at);
        if (open < 0)
            break;
        const qsizetype close = line.indexOf(u"**"_s, open + 2);
        if (close < 0)
            break;
        if (close > open + 2) {
            QTextCharFormat bold;
            bold.setFontWeight(QFont::Bold);
            colour(int(open + 2), int(close - open - 2), bold);
            QTextCharFormat marker;
            marker.setForeground(m_markerColor);
            colour(int(open), 2, marker);
            colour(int(close), 2, marker);
        }
        at = close + 2;
    }
}

void NoteEditorFormatter::styleAllLines()
{
    if (!m_document)
        return;
    // One edit block for the whole pass, so the document groups every format change into a single
    // undo step.
    QTextCursor batch(m_document);
    batch.beginEditBlock();
    for (QTextBlock block = m_document->begin(); block.isValid(); block = block.next())
        styleBlock(block);
    batch.endEditBlock();
}

void NoteEditorFormatter::setText(const QString &text)
{
    // Unchanged text returns before anything happens, so the document and its formats stay as they
    // are; while updating, the change is the formatter's own.
    if (!m_document || m_updating || m_document->toPlainText() == text)
        return;
    setUpdating(true);
    // Selecting the whole document and inserting replaces all text in one edit block; edited is
    // not emitted here.
    QTextCursor all(m_document);
    all.beginEditBlock();
    all.select(QTextCursor::Document);
    all.insertText(text);
    all.endEditBlock();
    styleAllLines();
    setUpdating(false);
}

// --- edits ----------------------------------------------------------------------------------

void NoteEditorFormatter::replaceBulletPrefixIfNeeded(int &cursor)
{
    // Below position 2 no "- " can lie before the cursor.
    if (cursor < 2)
        return;
    const QTextBlock block = m_document->findBlock(cursor);
    // Acts on the cursor's line whenever it starts with tabs and "- " or "* "; "**" does not match
    // since the marker must be followed by a space.
    static const QRegularExpression dash(u"^(\\t*)[\\-\\*] "_s);
    const auto match = dash.match(block.text());
    if (!match.hasMatch() || match.captured(0).contains(u'\u2022'))
        return;
    const QString replacement = match.captured(1) + u"\u2022 "_s;
    QTextCursor edit(m_document);
    edit.setPosition(block.position());
    edit.setPosition(block.position() + int(match.capturedLength()), QTextCursor::KeepAnchor);
    edit.insertText(replacement);
    // Example: "\t- " (3 characters) becomes "\t• " (3), so the shift is 0 and the cursor keeps
    // its place.
    cursor += int(replacement.size() - match.capturedLength());
}

int NoteEditorFormatter::textEdited(int cursor)
{
    if (!m_document)
        return cursor;
    if (m_updating)
        return cursor;
    // While updating is set, a textEdited call arriving during the prefix change or styling
    // returns at once.
    setUpdating(true);
    replaceBulletPrefixIfNeeded(cursor);
    styleAllLines();
    // characterCount includes the final paragraph separator, so the last valid cursor place is one
    // less.
    const int length = m_document->characterCount() - 1;
    cursor = std::clamp(cursor, 0, length);
    // Read before updating clears; edited is emitted only after, with the text as changed by the
    // prefix.
    const QString plain = m_document->toPlainText();
    setUpdating(false);
    emit edited(plain);
    return cursor;
}

int NoteEditorFormatter::handleReturn(int cursor)
{
    if (!m_document)
        return -1;
    // Only the cursor's line decides: a bullet or numbered item continues with the same tabs,
    // anything else gives -1 for a plain break.
    const QTextBlock block = m_document->findBlock(cursor);
    const QString line = block.text();
    QTextCursor edit(m_document);
    const auto endLine = [&]() {
        // The empty item goes, line break included; one line break stays: the list ends.
        edit.setPosition(block.position());
        // Example: on "• a\n• " the last line (position 4, length 2, no break) is replaced by
        // "\n", giving "• a\n\n" and cursor 5 on a new empty line.
        const bool hasBreak = block.next().isValid();
        edit.setPosition(block.position() + int(line.size()) + (hasBreak ? 1 : 0),
                         QTextCursor::KeepAnchor);
        edit.insertText(u"\n"_s);
        return edit.position();
    };
    if (const auto match = bulletLine().match(line); match.hasMatch()) {
        if (trimSpaces(line.mid(match.capturedLength())).isEmpty())
            return endLine();
        // Text after the cursor moves into the new item; the answer is the place just after its
        // prefix.
        edit.setPosition(cursor);
        edit.insertText(u"\n"_s + match.captured(1) + u"\u2022 "_s);
        return edit.position();
    }
    if (const auto match = numberedLine().match(line); match.hasMatch()) {
        bool ok = false;
        const qlonglong number = match.captured(2).toLongLong(&ok);
        // A number too large to parse, or one with no successor, leaves the key to the view.
        if (!ok || number == std::numeric_limits<qlonglong>::max())
            return -1;
        if (trimSpaces(line.mid(match.capturedLength())).isEmpty())
            return endLine();
        edit.setPosition(cursor);
        // Example: Return at the end of "\t3. x" inserts "\n\t4. ".
        edit.insertText(u"\n"_s + match.captured(1) + QString::number(number + 1) + u". "_s);
        return edit.position();
    }
    return -1;
}

int NoteEditorFormatter::indent(int cursor)
{
    if (!m_document)
        return cursor;
    const QTextBlock block = m_document->findBlock(cursor);
    QTextCursor edit(m_document);
    // The tab goes at the line start whatever the line's kind; no styling pass or edited signal
    // happens here.
    edit.setPosition(block.position());
    edit.insertText(u"\t"_s);
    return cursor + 1;
}

int NoteEditorFormatter::outdent(int cursor)
{
    if (!m_document)
        return cursor;
    const QTextBlock block = m_document->findBlock(cursor);
    // Only a leading tab is removed; spaces and lines without a tab stay as they are.
    if (!block.text().startsWith(u'\t'))
        return cursor;
    QTextCursor edit(m_document);
    edit.setPosition(block.position());
    edit.deleteChar();
    // A cursor at the line start would fall to the previous line at cursor - 1, so it is held at
    // the block position.
    return std::max(cursor - 1, block.position());
}

} // namespace velmora
