/*
 * Checks renderInlineMarkdown in four ways: exact inner HTML for a table of inputs, what Qt's own
 * HTML import shows for whitespace, tag nesting and invented text over seeded random inputs, and
 * complete output for very large pathological inputs. Every expected string goes through wrapped
 * before the comparison. The balanced helper is shared by the random and large-input tests. Each
 * failure message carries the input that produced it.
 */
#include "test_inline_markdown.h"

#include "conversation/inline_markdown.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>
#include <QTextDocument>

using velmora::renderInlineMarkdown;

namespace {

// Every renderer result is a single pre-wrap span around the HTML. The expected rows therefore
// state only the inner HTML, and this function adds the wrapper.
QString wrapped(const QString &html)
{
    return QStringLiteral("<span style=\"white-space: pre-wrap;\">") + html +
           QStringLiteral("</span>");
}

// Checks that the tags the renderer emits open and close in a properly nested order.
bool balanced(const QString &html, QString *problem)
{
    // Matches opening and closing tags of the six names the renderer emits. The \b after the name
    // keeps <br/> out, because b followed by r is no word boundary, while span is still found
    // after s fails the same way. Group 1 is the slash and group 2 the name.
    static const QRegularExpression tag(QStringLiteral("<(/?)(b|i|s|code|a|span)\\b[^>]*>"));
    QStringList stack;
    for (auto it = tag.globalMatch(html); it.hasNext();) {
        const auto match = it.next();
        // An opening tag is pushed, and a closing tag must pop the same name. For example, in
        // <b><i></b> the check fails at the offset of </b>.
        if (match.captured(1).isEmpty()) {
            stack.append(match.captured(2));
        } else if (stack.isEmpty() || stack.takeLast() != match.captured(2)) {
            *problem = QStringLiteral("unbalanced at ") + QString::number(match.capturedStart());
            return false;
        }
    }
    // Names left on the stack are tags never closed. They are listed in opening order, so <b><i>
    // alone reports "left open: b,i".
    if (!stack.isEmpty())
        *problem = QStringLiteral("left open: ") + stack.join(u',');
    return stack.isEmpty();
}

} // namespace

// Each row pairs a markdown input with the exact inner HTML expected. The rows cover each
// delimiter, the cases where a delimiter fails to match, escaping, links and line endings.
void TestInlineMarkdown::renders_data()
{
    QTest::addColumn<QString>("markdown");
    QTest::addColumn<QString>("html");

    QTest::newRow("plain") << "hello"
                           << "hello";
    QTest::newRow("strong") << "a **b** c"
                            << "a <b>b</b> c";
    QTest::newRow("strong underscores") << "__b__"
                                        << "<b>b</b>";
    QTest::newRow("emphasis") << "*e* and _f_"
                              << "<i>e</i> and <i>f</i>";
    // Three asterisks open both styles, and the output nests bold inside italic, so the italic tag
    // opens first and closes last.
    QTest::newRow("strong and emphasis") << "***both***"
                                         << "<i><b>both</b></i>";
    QTest::newRow("nested") << "*a **b** c*"
                            << "<i>a <b>b</b> c</i>";
    QTest::newRow("strikethrough") << "~~gone~~"
                                   << "<s>gone</s>";
    // Strikethrough needs a double tilde; a single tilde stays literal.
    QTest::newRow("single tilde") << "~x~"
                                  << "~x~";
    // Inside a code span, markup characters stay as written while HTML characters are still
    // escaped.
    QTest::newRow("code keeps markup") << "`a *b* <c>`"
                                       << "<code>a *b* &lt;c&gt;</code>";
    // A span opened by two backticks closes only on two, so a lone backtick inside it is content.
    QTest::newRow("double backtick code") << "``a ` b``"
                                          << "<code>a ` b</code>";
    QTest::newRow("unclosed code") << "`open"
                                   << "`open";
    QTest::newRow("unclosed strong") << "**open"
                                     << "**open";
    // Delimiters surrounded by spaces open nothing, and neither do underscores inside a word.
    QTest::newRow("spaced asterisks") << "2 * 3 * 4"
                                      << "2 * 3 * 4";
    QTest::newRow("snake case") << "snake_case_name"
                                << "snake_case_name";
    // A backslash before a markup character escapes it and is dropped. Before a letter, as in a
    // Windows path, it is kept.
    QTest::newRow("escaped") << "\\*not\\* \\_x\\_"
                             << "*not* _x_";
    QTest::newRow("backslash before letter") << "C:\\dir"
                                             << "C:\\dir";
    // The ampersand in the address is escaped inside the href attribute, and the link text may
    // itself carry emphasis.
    QTest::newRow("link") << "[site](https://example.com/a?b=1&c=2)"
                          << "<a href=\"https://example.com/a?b=1&amp;c=2\">site</a>";
    QTest::newRow("mail link") << "[**me**](mailto:me@example.com)"
                               << "<a href=\"mailto:me@example.com\"><b>me</b></a>";
    QTest::newRow("link inside strong") << "**[x](http://a.example)**"
                                        << "<b><a href=\"http://a.example\">x</a></b>";
    // Balanced parentheses inside the destination belong to the address instead of closing it.
    QTest::newRow("link with parentheses") << "[w](https://e.example/A_(b))"
                                           << "<a href=\"https://e.example/A_(b)\">w</a>";
    // Only absolute addresses of accepted schemes become links. Script and relative destinations
    // are left as text.
    QTest::newRow("script link stays literal") << "[x](javascript:alert(1))"
                                               << "[x](javascript:alert(1))";
    QTest::newRow("relative link stays literal") << "[x](/etc/passwd)"
                                                 << "[x](/etc/passwd)";
    // An apostrophe is allowed but written as &#39;, so it cannot end the quoted attribute. A
    // double quote instead invalidates the address, and the whole link stays text.
    QTest::newRow("apostrophe in address")
        << "[x](https://e.example/'onclick=alert)"
        << "<a href=\"https://e.example/&#39;onclick=alert\">x</a>";
    QTest::newRow("quote makes the address invalid") << "[x](https://e.example/\"a)"
                                                     << "[x](https://e.example/&quot;a)";
    // A link is one unit for emphasis. The star inside the link text cannot close the star before
    // the link, so that outer star stays literal.
    QTest::newRow("emphasis cannot cross a link") << "*[a*](https://e.example)"
                                                  << "*<a href=\"https://e.example\">a*</a>";
    // The inner link is rendered and the outer brackets stay text.
    QTest::newRow("no link in a link")
        << "[a [b](https://b.example)](https://a.example)"
        << "[a <a href=\"https://b.example\">b</a>](https://a.example)";
    QTest::newRow("brackets without address") << "[just brackets]"
                                              << "[just brackets]";
    QTest::newRow("html is escaped") << "<script>alert('x') & \"y\"</script>"
                                     << "&lt;script&gt;alert(&#39;x&#39;) &amp; "
                                        "&quot;y&quot;&lt;/script&gt;";
    // Entities in the input are not decoded; their ampersand is escaped again.
    QTest::newRow("entity stays text") << "&amp;"
                                       << "&amp;amp;";
    // \n, \r\n and a lone \r each become exactly one <br/>, so the \r\n pair is not counted twice.
    QTest::newRow("line breaks") << "a\nb\r\nc\rd"
                                 << "a<br/>b<br/>c<br/>d";
    QTest::newRow("spaces and tabs kept") << "  a   b\t"
                                          << "  a   b\t";
    // Emphasis may span a line break.
    QTest::newRow("emphasis across a line break") << "*a\nb*"
                                                  << "<i>a<br/>b</i>";
    // Emphasis that closes before a link opens is not undone by the link.
    QTest::newRow("strong closed before a link")
        << "**Note:** see [docs](https://example.com)"
        << "<b>Note:</b> see <a href=\"https://example.com\">docs</a>";
    QTest::newRow("emphasis closed before a link") << "*a* [b](http://x.example)"
                                                   << "<i>a</i> <a href=\"http://x.example\">b</a>";
    QTest::newRow("strikethrough closed before a link")
        << "~~old~~ [new](https://x.example)"
        << "<s>old</s> <a href=\"https://x.example\">new</a>";
    // Emphasis still open when a link starts may close after it, wrapping the link.
    QTest::newRow("open emphasis around a link") << "*see [b](http://x.example) now*"
                                                 << "<i>see <a href=\"http://x.example\">b</a> now</i>";
    // An unclosed destination does not swallow the next link. The first opening stays text, and
    // the later valid link renders.
    QTest::newRow("unclosed destination") << "[a](b[c](https://x.example)"
                                          << "[a](b<a href=\"https://x.example\">c</a>";
    // A space ends the destination, so an address containing a space is not a link.
    QTest::newRow("space ends a destination") << "[a](https://x.example/b c)"
                                              << "[a](https://x.example/b c)";
    // A single-backtick span ends only on a run of exactly one backtick, so the runs of two and
    // three inside it are content.
    QTest::newRow("backtick runs of other lengths") << "`a``b```c`"
                                                    << "<code>a``b```c</code>";
}

// QFETCH reads the current row's columns by name and type. The output is compared with the wrapped
// form of the expected HTML.
void TestInlineMarkdown::renders()
{
    QFETCH(QString, markdown);
    QFETCH(QString, html);
    QCOMPARE(renderInlineMarkdown(markdown), wrapped(html));
}

void TestInlineMarkdown::keepsWhitespaceInRichText_data()
{
    QTest::addColumn<QString>("markdown");
    QTest::addColumn<QString>("plain");

    QTest::newRow("runs of spaces") << "a    b  c"
                                    << "a    b  c";
    QTest::newRow("leading and trailing") << "   x   "
                                          << "   x   ";
    QTest::newRow("tabs") << "\ta\t\tb"
                          << "\ta\t\tb";
    QTest::newRow("blank lines") << "a\n\n\n  b\n"
                                 << "a\n\n\n  b\n";
    // Markup characters vanish, while the spaces between styled parts and inside the code span
    // remain.
    QTest::newRow("formatted") << "**a**  _b_\n  `c  d`"
                               << "a  b\n  c  d";
}

void TestInlineMarkdown::keepsWhitespaceInRichText()
{
    QFETCH(QString, markdown);
    QFETCH(QString, plain);
    // What a rich-text view shows: Qt's own HTML import must not collapse anything.
    QTextDocument document;
    // Loads the renderer output as Qt rich text. toPlainText then gives what a view would display,
    // so runs of spaces, tabs and blank lines must survive the import.
    document.setHtml(renderInlineMarkdown(markdown));
    QCOMPARE(document.toPlainText(), plain);
}

void TestInlineMarkdown::tagsStayBalanced()
{
    // The pieces are chosen so that random concatenations hit every delimiter, a valid and an
    // invalid link destination, escapes, line breaks and HTML characters.
    const QStringList pieces{
        "*",   "**", "_", "__", "~~", "~", "`", "``", "[", "]", "(https://e.example)",
        "(x)", "\\", " ", "a",  "\n", "<", "&"};
    // A fixed seed makes the 3000 inputs identical on every run, so a failure can be reproduced
    // from its printed input.
    QRandomGenerator random(7);
    for (int round = 0; round < 3000; ++round) {
        QString markdown;
        // bounded(1, 40) excludes its upper bound, so each input has 1 to 39 pieces.
        for (int i = random.bounded(1, 40); i > 0; --i)
            markdown += pieces.at(random.bounded(int(pieces.size())));
        const QString html = renderInlineMarkdown(markdown);
        QString problem;
        QVERIFY2(balanced(html, &problem), qPrintable(markdown + QStringLiteral(" -> ") + html +
                                                      QStringLiteral(": ") + problem));
        // Nothing the input did not ask for: stripping the tags and decoding the entities
        // gives back the text minus markup characters, never new text.
        QTextDocument document;
        document.setHtml(html);
        // A newline is allowed even when the input has none, because each <br/> imports as one.
        // Every other shown character must already appear in the input.
        for (const QChar c : document.toPlainText()) {
            QVERIFY2(markdown.contains(c) || c == u'\n',
                     qPrintable(markdown + QStringLiteral(" -> ") + document.toPlainText()));
        }
    }
}

// Texts that once took quadratic time: unclosed link destinations and many unmatched backtick
// runs. Rendering a large one must do a bounded amount of work per character: the renderer
// is given the text and its output checked; the time is measured by bench_markdown.
void TestInlineMarkdown::pathologicalInputsRenderWhole_data()
{
    QTest::addColumn<QString>("markdown");
    QTest::addColumn<QString>("sample"); // a piece the output must hold

    // 50000 repeats of a five-character unclosed destination give 250,000 characters. The sample
    // requires two consecutive attempts to come out as literal text.
    QTest::newRow("unclosed destinations") << QStringLiteral("[a](b").repeated(50000)
                                           << QStringLiteral("[a](b[a](b");
    // Runs of lengths 1 to 300, each followed by x. No two runs have the same length, so no code
    // span can close, and the two- and three-backtick runs in the sample come out literally.
    QString runs;
    for (int i = 1; i <= 300; ++i)
        runs += QString(i, u'`') + u'x';
    QTest::newRow("backtick runs of every length") << runs << QStringLiteral("``x```x");
    // 20,000 opened destinations that never close, followed by a final x.
    QTest::newRow("nested parentheses") << QStringLiteral("[a](").repeated(20000) + QStringLiteral("x")
                                        << QStringLiteral("[a]([a](x");
}

void TestInlineMarkdown::pathologicalInputsRenderWhole()
{
    QFETCH(QString, markdown);
    QFETCH(QString, sample);
    // Only the content and nesting of the output are checked here.
    const QString html = renderInlineMarkdown(markdown);
    QVERIFY(html.contains(sample));
    QString problem;
    QVERIFY2(balanced(html, &problem), qPrintable(problem));
}
