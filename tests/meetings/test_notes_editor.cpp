// The notes as shown and as typed: the renderer's blocks and bold spans, the toolbar's time and
// bars, and the rough-notes editor's key handling and live styling, checked on the document's
// formats.
#include "meetings/note_editor_formatter.h"
#include "meetings/notes_renderer.h"

#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

using namespace velmora;
using namespace Qt::StringLiterals;
using Kind = NoteBlock::Kind;

// Registers the vector type so it can be a QTest data column and be fetched with QFETCH.
Q_DECLARE_METATYPE(std::vector<velmora::NoteBlock>)

namespace {

// A document with the formatter on it, and the user's edits: typing at a place, then the
// formatter's pass that follows every edit.
struct Editor
{
    QTextDocument document;
    NoteEditorFormatter formatter;
    QStringList echoed;
    // The position the next edit happens at, replaced by whatever position the formatter hands
    // back.
    int cursor = 0;

    // The edited signal is connected only after setText, so the starting text never lands in
    // echoed. characterCount() counts the final paragraph separator; for "x\n" it is 3, and the
    // cursor starts at 2, the end.
    explicit Editor(const QString &text = {})
    {
        formatter.setDocument(&document);
        formatter.setText(text);
        QObject::connect(&formatter, &NoteEditorFormatter::edited,
                         [this](const QString &t) { echoed.append(t); });
        cursor = document.characterCount() - 1;
    }
    // Inserts at the cursor, then runs the formatter's pass, which may rewrite the line. For "x\n"
    // plus "- ", the text becomes "x\n• " and the returned cursor is 4.
    void type(const QString &text)
    {
        QTextCursor c(&document);
        c.setPosition(cursor);
        c.insertText(text);
        cursor = formatter.textEdited(c.position());
    }
    // handleReturn returns a negative value when it leaves Return alone; the key then becomes a
    // plain newline typed at the cursor.
    void pressReturn()
    {
        const int at = formatter.handleReturn(cursor);
        if (at < 0) {
            type(u"\n"_s);
            return;
        }
        cursor = formatter.textEdited(at);
    }
    QString text() const { return document.toPlainText(); }
    // QTextCursor::charFormat gives the format of the character before the cursor, hence the +1.
    // The const_cast exists because a cursor needs a non-const document.
    QTextCharFormat formatAt(int position) const
    {
        QTextCursor c(const_cast<QTextDocument *>(&document));
        c.setPosition(position + 1); // the format of the character before the cursor
        return c.charFormat();
    }
};

} // namespace

class NotesRendererTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parseBlocks_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::vector<NoteBlock>>("blocks");
        // Numbered items parse as bullets without their number: "3. Call Ana" becomes Bullet "Call
        // Ana". A blank line becomes an Empty block.
        QTest::newRow("heading, gap, bold bullet, numbered")
            << "## Summary\n\n- **Ship** it\n3. Call Ana"
            << std::vector<NoteBlock>{{Kind::Heading, u"Summary"_s},
                                      {Kind::Empty, {}},
                                      {Kind::Bullet, u"**Ship** it"_s},
                                      {Kind::Bullet, u"Call Ana"_s}};
        // Leading tabs and spaces and trailing spaces are trimmed, and "*", "•" and "-" all start
        // bullets.
        QTest::newRow("one hash, stars, dots, indented")
            << "# Top\n* star\n\u2022 dot\n\t  - deep  "
            << std::vector<NoteBlock>{{Kind::Heading, u"Top"_s},
                                      {Kind::Bullet, u"star"_s},
                                      {Kind::Bullet, u"dot"_s},
                                      {Kind::Bullet, u"deep"_s}};
        // Only one or two hashes followed by a space make a heading, and a marker needs a space
        // after it; all else is a paragraph.
        QTest::newRow("three hashes and near misses are paragraphs")
            << "### Deep\n#Tight\n-dash\n12.no space\n  plain  "
            << std::vector<NoteBlock>{{Kind::Paragraph, u"### Deep"_s},
                                      {Kind::Paragraph, u"#Tight"_s},
                                      {Kind::Paragraph, u"-dash"_s},
                                      {Kind::Paragraph, u"12.no space"_s},
                                      {Kind::Paragraph, u"plain"_s}};
        QTest::newRow("empty text is one gap") << "" << std::vector<NoteBlock>{{Kind::Empty, {}}};
    }
    void parseBlocks()
    {
        QFETCH(QString, text);
        QFETCH(std::vector<NoteBlock>, blocks);
        const auto parsed = velmora::parseBlocks(text);
        // Sizes are compared first so the loop below never indexes past parsed.
        QCOMPARE(parsed.size(), blocks.size());
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            QCOMPARE(int(parsed[i].kind), int(blocks[i].kind));
            QCOMPARE(parsed[i].text, blocks[i].text);
        }
    }

    void renderInline_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("html");
        QTest::newRow("first word bold") << "**Ship** it"
                                         << "<b>Ship</b> it";
        // Markers pair left to right; a leftover "**" stays literal text.
        QTest::newRow("pair then unpaired marker") << "a **b** c ** d"
                                                   << "a <b>b</b> c ** d";
        QTest::newRow("two pairs") << "**x** and **y**"
                                   << "<b>x</b> and <b>y</b>";
        // Text is HTML-escaped before the bold tags are added, so the user's own tags show as
        // text.
        QTest::newRow("markup in notes is text") << "<i>**1 < 2**</i>"
                                                 << "&lt;i&gt;<b>1 &lt; 2</b>&lt;/i&gt;";
        QTest::newRow("no markers") << "plain"
                                    << "plain";
    }
    void renderInline()
    {
        QFETCH(QString, text);
        QFETCH(QString, html);
        QCOMPARE(velmora::renderInline(text), html);
    }

    void formatTime_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("start") << 0.0 << "00:00";
        // Seconds are truncated, not rounded: 59.9 shows 00:59.
        QTest::newRow("just under a minute") << 59.9 << "00:59";
        QTest::newRow("minutes") << 307.0 << "05:07";
        QTest::newRow("last before an hour") << 3599.0 << "59:59";
        // Hours appear only from 3600 seconds, without a leading zero: 3725 = 1 h 2 min 5 s gives
        // "1:02:05".
        QTest::newRow("an hour and more") << 3725.0 << "1:02:05";
    }
    void formatTime()
    {
        QFETCH(double, seconds);
        QFETCH(QString, text);
        QCOMPARE(velmora::formatTime(seconds), text);
    }

    void barHeights_data()
    {
        QTest::addColumn<double>("level");
        QTest::addColumn<QList<double>>("heights");
        // As the rows show, an unlit bar is 4 and lit bar i is 6 + 4i. A level of 0.25 lights bar
        // 0 but not bar 1, so a level must pass a bar's threshold, not merely reach it.
        QTest::newRow("silent") << 0.0 << QList<double>{4, 4, 4, 4};
        QTest::newRow("0.3") << 0.3 << QList<double>{6, 10, 4, 4};
        QTest::newRow("exactly 0.25 keeps bar 1 low") << 0.25 << QList<double>{6, 4, 4, 4};
        QTest::newRow("full") << 1.0 << QList<double>{6, 10, 14, 18};
    }
    void barHeights()
    {
        QFETCH(double, level);
        QFETCH(QList<double>, heights);
        QList<double> got;
        for (int i = 0; i < 4; ++i)
            got << barHeight(i, level);
        QCOMPARE(got, heights);
    }
};

class NoteEditorTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Typed keys and where they leave the text and the cursor.
    void keys_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<int>("cursor");   // -1: at the end
        QTest::addColumn<QString>("keys"); // "\r" Return, "\t" Tab, "\b" Shift+Tab, else typed
        QTest::addColumn<QString>("after");
        QTest::addColumn<int>("cursorAfter");
        // After "- " the text is "x\n• ", and the cursor sits at 4, right after the new bullet.
        QTest::newRow("dash space becomes a bullet") << "x\n"
                                                     << -1 << "- "
                                                     << "x\n\u2022 " << 4;
        QTest::newRow("star space too") << "x\n"
                                        << -1 << "* a"
                                        << "x\n\u2022 a" << 5;
        QTest::newRow("leading tab kept") << "x\n\t" << -1 << "- "
                                          << "x\n\t\u2022 " << 5;
        // With the cursor at 1, no dash and space lie before it, so the formatter's pass leaves "-
        // " alone.
        QTest::newRow("cursor below 2: nothing") << "- " << 1 << ""
                                                 << "- " << 1;
        QTest::newRow("at the very start, typed") << "" << -1 << "- "
                                                  << "\u2022 " << 2;
        QTest::newRow("dash without space stays") << "" << -1 << "-x"
                                                  << "-x" << 2;
        QTest::newRow("Return continues a bullet") << "\u2022 milk" << -1 << "\r"
                                                   << "\u2022 milk\n\u2022 " << 9;
        // At the end, the empty bullet is cleared and a new empty line is added, giving "•
        // milk\n\n" with the cursor at 8.
        QTest::newRow("Return on an empty bullet ends the list")
            << "\u2022 milk\n\u2022 " << -1 << "\r"
            << "\u2022 milk\n\n"
            << 8;
        // Between lines, the empty bullet is cleared without adding a line. The cursor lands at 5,
        // the start of "next".
        QTest::newRow("Return on an empty bullet between lines")
            << "\u2022 a\n\u2022 \nnext" << 6 << "\r"
            << "\u2022 a\n\nnext" << 5;
        QTest::newRow("numbered list continues") << "3. call" << -1 << "\r"
                                                 << "3. call\n4. " << 11;
        QTest::newRow("indented numbered item") << "\t1. call" << -1 << "\r"
                                                << "\t1. call\n\t2. " << 13;
        QTest::newRow("empty numbered item ends") << "1. a\n2. " << -1 << "\r"
                                                  << "1. a\n\n"
                                                  << 6;
        // A number too large to continue gives a plain line break: 23 characters plus "\n" puts
        // the cursor at 24.
        QTest::newRow("huge number is left to the view") << "99999999999999999999. a" << -1 << "\r"
                                                         << "99999999999999999999. a\n"
                                                         << 24;
        QTest::newRow("plain line break") << "text" << -1 << "\r"
                                          << "text\n"
                                          << 5;
        // A tab goes to the start of the line wherever the cursor is, moving the cursor one place
        // right (3 to 4).
        QTest::newRow("Tab indents the whole line") << "\u2022 item" << 3 << "\t"
                                                    << "\t\u2022 item" << 4;
        QTest::newRow("Shift+Tab outdents") << "x\n\t\t\u2022 a" << 6 << "\b"
                                            << "x\n\t\u2022 a" << 5;
        QTest::newRow("Shift+Tab without a tab changes nothing") << "\u2022 a" << 2 << "\b"
                                                                 << "\u2022 a" << 2;
        // The tab before the cursor's line is removed, and the cursor at 2 stays at the line start
        // rather than moving into the line above.
        QTest::newRow("Shift+Tab at the line start stays there") << "x\n\ta" << 2 << "\b"
                                                                 << "x\na" << 2;
    }
    // Each key goes through the same formatter call the view would make, followed by the pass that
    // comes after every edit.
    void keys()
    {
        QFETCH(QString, before);
        QFETCH(int, cursor);
        QFETCH(QString, keys);
        QFETCH(QString, after);
        QFETCH(int, cursorAfter);
        Editor editor(before);
        if (cursor >= 0)
            editor.cursor = cursor;
        for (QChar key : keys) {
            if (key == u'\r')
                editor.pressReturn();
            else if (key == u'\t')
                editor.cursor = editor.formatter.textEdited(editor.formatter.indent(editor.cursor));
            else if (key == u'\b')
                editor.cursor =
                    editor.formatter.textEdited(editor.formatter.outdent(editor.cursor));
            else
                editor.type(QString(key));
        }
        // With no keys, the pass is still run once. Otherwise nothing would be echoed, and
        // echoed.last() below would have no element to read.
        if (keys.isEmpty())
            editor.cursor = editor.formatter.textEdited(editor.cursor);
        QCOMPARE(editor.text(), after);
        QCOMPARE(editor.cursor, cursorAfter);
        // Every edit echoes the whole text after the pass.
        QCOMPARE(editor.echoed.last(), after);
    }

    void lineStyles_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<double>("pointSize");
        QTest::addColumn<bool>("bold");
        QTest::addColumn<double>("leftMargin");
        QTest::newRow("# heading") << "# Plan" << 24.0 << true << 0.0;
        QTest::newRow("## heading") << "## Plan" << 20.0 << true << 0.0;
        QTest::newRow("hash and letter is body") << "#Plan" << 16.0 << false << 0.0;
        QTest::newRow("bullet") << "\u2022 a" << 16.0 << false << 24.0;
        // Lists get 24 points of margin per level. "• a" gets 24, two tabs give 72 (24 × 3), and
        // "\t7. a" gives 48.
        QTest::newRow("indented bullet") << "\t\t\u2022 a" << 16.0 << false << 72.0;
        QTest::newRow("numbered") << "\t7. a" << 16.0 << false << 48.0;
        QTest::newRow("body") << "words" << 16.0 << false << 0.0;
    }
    void lineStyles()
    {
        QFETCH(QString, line);
        QFETCH(double, pointSize);
        QFETCH(bool, bold);
        QFETCH(double, leftMargin);
        // The styled line follows a plain "first" line, so it is the document's last block.
        Editor editor(u"first\n"_s + line);
        const QTextBlock block = editor.document.lastBlock();
        // Reads the format of the line's last character.
        const QTextCharFormat format = editor.formatAt(block.position() + line.size() - 1);
        QCOMPARE(format.font().pointSizeF(), pointSize);
        QCOMPARE(format.font().bold(), bold);
        QCOMPARE(block.blockFormat().leftMargin(), leftMargin);
        if (leftMargin > 0) {
            // A hanging indent of −24 with a tab stop at the margin: the marker sits left of the
            // text column and wrapped lines align with the text.
            QCOMPARE(block.blockFormat().textIndent(), -24.0);
            QCOMPARE(block.blockFormat().tabPositions().value(0).position, leftMargin);
        }
        // bulletCharIndex is negative when the line has no bullet glyph, so the colour check is
        // skipped for headings, numbered items and body text.
        const int bullet = NoteEditorFormatter::bulletCharIndex(line);
        if (bullet >= 0)
            QCOMPARE(editor.formatAt(block.position() + bullet).foreground().color(),
                     NoteEditorFormatter::kBulletColor);
    }

    // Bold between markers, the markers dimmed and kept; an empty pair bolds nothing.
    void boldSpans()
    {
        Editor editor;
        editor.formatter.setMarkerColor(QColor(1, 2, 3));
        editor.type(u"a **bold** b **** c **open"_s);
        QCOMPARE(editor.text(), u"a **bold** b **** c **open"_s);
        for (int i = 0; i < editor.text().size(); ++i) {
            const QTextCharFormat f = editor.formatAt(i);
            const bool inBold = i >= 4 && i < 8;
            // In "a **bold** b **** c **open", only the pair around "bold" counts. Its markers at
            // 2, 3, 8 and 9 are dimmed and 4 to 7 are bold, while the empty "****" and the
            // unpaired "**open" get no styling.
            const bool marker = i == 2 || i == 3 || i == 8 || i == 9;
            QVERIFY2(f.font().bold() == inBold, qPrintable(QString::number(i)));
            QVERIFY2((f.foreground().color() == QColor(1, 2, 3)) == marker,
                     qPrintable(QString::number(i)));
        }
        // Once the bold is gone, so is its style.
        QTextCursor c(&editor.document);
        c.setPosition(3);
        // Deleting the star at 3 leaves one star before "bold". The pass is then run by hand,
        // because this edit bypasses Editor::type.
        c.deleteChar();
        editor.formatter.textEdited(3);
        QVERIFY(!editor.formatAt(4).font().bold());
    }

    // Text set from outside is styled whole and is not echoed; the user's edits are.
    void setFromOutside()
    {
        Editor editor;
        QSignalSpy updating(&editor.formatter, &NoteEditorFormatter::updatingChanged);
        editor.formatter.setText(u"# Title\n- not typed"_s);
        QVERIFY(editor.echoed.isEmpty());
        // Setting new text flips updating on and then off, hence two signals.
        QCOMPARE(updating.count(), 2);
        QVERIFY(!editor.formatter.isUpdating());
        QCOMPARE(editor.text(), u"# Title\n- not typed"_s); // no conversion from outside
        QCOMPARE(editor.formatAt(2).font().pointSizeF(), 24.0);
        // The same text again changes nothing.
        editor.formatter.setText(u"# Title\n- not typed"_s);
        // Setting the same text again sends neither signal.
        QCOMPARE(updating.count(), 2);
        // The cursor is moved to the end of the new text, since the constructor set it for an
        // empty document.
        editor.cursor = editor.document.characterCount() - 1;
        editor.type(u"!"_s);
        // The first user edit runs the pass over the text set from outside, so the dash becomes a
        // bullet only now. It also echoes once.
        QCOMPARE(editor.echoed, QStringList{u"# Title\n\u2022 not typed!"_s});
    }
};

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    int status = 0;
    {
        NotesRendererTest t;
        // qExec returns the failure count, so OR-ing both results makes the exit status nonzero
        // when either class fails.
        status |= QTest::qExec(&t, argc, argv);
    }
    {
        NoteEditorTest t;
        status |= QTest::qExec(&t, argc, argv);
    }
    return status;
}

#include "test_notes_editor.moc"
