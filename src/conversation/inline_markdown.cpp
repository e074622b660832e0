#include "conversation/inline_markdown.h"

#include <QHash>
#include <QList>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <array>

namespace velmora {

namespace {

void appendEscaped(QString &out, QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        switch (c.unicode()) {
        case '&':
            out += u"&amp;";
            break;
        case '<':
            out += u"&lt;";
            break;
        case '>':
            out += u"&gt;";
            break;
        case '"':
            out += u"&quot;";
            break;
        case '\'':
            out += u"&#39;";
            break;
        case '\r':
            if (i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
            out += u"<br/>";
            break;
        case '\n':
            out += u"<br/>";
            break;
        default:
            out += c;
            break;
        }
    }
}

bool isAsciiPunctuation(QChar c)
{
    return c.unicode() < 128 && c.isPrint() && !c.isLetterOrNumber() && !c.isSpace();
}

bool isPunctuation(QChar c)
{
    return isAsciiPunctuation(c) || c.isPunct() || c.isSymbol();
}

struct Node
{
    enum class Kind { Text, Delimiter, LinkOpen, LinkClose };
    Kind kind = Kind::Text;
    QString html; // Text: ready HTML
    // Delimiter runs
    QChar character;
    int count = 0;
    int originalCount = 0;
    bool canOpen = false;
    bool canClose = false;
    QStringList openTags;
    QStringList closeTags;
    int previous = -1; // neighbours on the delimiter stack
    int next = -1;
    bool onStack = false;
    // Link openers
    QString href;
    bool linked = false;
    bool active = true;
};

} // namespace
} // namespace velmora

// Nodes hold only Qt's implicitly shared values and plain fields, so a growing list may move
// them as bytes: long texts make many nodes, and copying each on every growth dominated.
Q_DECLARE_TYPEINFO(velmora::Node, Q_RELOCATABLE_TYPE);

namespace velmora {
namespace {

class Renderer
{
public:
    explicit Renderer(const QString &text) : m_text(text) {}

    QString render()
    {
        scan();
        processEmphasis(-1);
        QString out;
        out.reserve(m_text.size() + m_text.size() / 4 + 48);
        out += u"<span style=\"white-space: pre-wrap;\">";
        for (const Node &node : m_nodes)
            appendNode(out, node);
        out += u"</span>";
        return out;
    }

private:
    void flushLiteral()
    {
        if (m_literal.isEmpty())
            return;
        Node node;
        appendEscaped(node.html, m_literal);
        m_nodes.append(std::move(node));
        m_literal.clear();
    }

    qsizetype runLength(qsizetype at, QChar c) const
    {
        qsizetype end = at;
        while (end < m_text.size() && m_text[end] == c)
            ++end;
        return end - at;
    }

    // The start of the next backtick run of exactly `length` at or after `from`, or -1. The
    // runs are indexed by length in one pass over the text, so that many unmatched runs cost
    // a lookup each rather than a scan to the end each.
    qsizetype findCodeCloser(qsizetype from, qsizetype length)
    {
        if (!m_backtickRunsIndexed) {
            m_backtickRunsIndexed = true;
            for (qsizetype i = 0; i < m_text.size();) {
                if (m_text[i] != u'`') {
                    ++i;
                    continue;
                }
                const qsizetype run = runLength(i, u'`');
                m_backtickRuns[run].append(i);
                i += run;
            }
        }
        const auto runs = m_backtickRuns.constFind(length);
        if (runs == m_backtickRuns.constEnd())
            return -1;
        const auto found = std::lower_bound(runs->cbegin(), runs->cend(), from);
        return found == runs->cend() ? -1 : *found;
    }

    static bool endsDestination(QChar c) { return c.isSpace() || c.unicode() < 0x20; }

    // Parses "(destination)" at `at`; answers the position after ")" or -1. The destination
    // ends at the first ")" that brings the parenthesis depth below its start, and may hold no
    // space or control character. Both are looked up in tables made in one pass over the
    // text, so that many unclosed destinations do not each scan to the end.
    qsizetype parseDestination(qsizetype at, QString &destination)
    {
        if (at >= m_text.size() || m_text[at] != u'(')
            return -1;
        indexDestinations();
        const qsizetype close = m_closingParen[at];
        if (close == -1 || m_nextBreak[at] < close)
            return -1;
        destination = m_text.sliced(at + 1, close - at - 1);
        return close + 1;
    }

    // For each position: the first ")" after it that ends a destination opened there (the
    // first place where the running count of "(" minus ")" drops below its value there), and
    // the first space or control character after it.
    void indexDestinations()
    {
        if (!m_closingParen.isEmpty())
            return;
        const qsizetype n = m_text.size();
        m_closingParen.resize(n);
        m_nextBreak.resize(n);
        QList<qsizetype> depth(n);
        qsizetype d = 0;
        for (qsizetype i = 0; i < n; ++i) {
            d += m_text[i] == u'(' ? 1 : m_text[i] == u')' ? -1 : 0;
            depth[i] = d;
        }
        // Depths lie in [-n, n]; the nearest position to the right holding each depth.
        QList<qsizetype> nearest(2 * n + 2, -1);
        qsizetype nextBreak = n;
        for (qsizetype i = n - 1; i >= 0; --i) {
            m_nextBreak[i] = nextBreak;
            m_closingParen[i] = nearest[depth[i] - 1 + n + 1];
            nearest[depth[i] + n + 1] = i;
            if (endsDestination(m_text[i]))
                nextBreak = i;
        }
    }

    static bool isAllowedLink(const QString &destination)
    {
        const QUrl url(destination, QUrl::StrictMode);
        if (destination.isEmpty() || !url.isValid())
            return false;
        const QString scheme = url.scheme().toLower();
        if (scheme == u"mailto")
            return !url.path().isEmpty();
        return (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
    }

    void pushDelimiter(int index)
    {
        Node &node = m_nodes[index];
        node.onStack = true;
        node.previous = m_top;
        node.next = -1;
        if (m_top != -1)
            m_nodes[m_top].next = index;
        m_top = index;
    }

    void removeDelimiter(int index)
    {
        Node &node = m_nodes[index];
        if (!node.onStack)
            return;
        if (node.previous != -1)
            m_nodes[node.previous].next = node.next;
        if (node.next != -1)
            m_nodes[node.next].previous = node.previous;
        else
            m_top = node.previous;
        node.onStack = false;
        node.previous = node.next = -1;
    }

    void scanDelimiterRun(qsizetype &i)
    {
        const QChar c = m_text[i];
        const qsizetype length = runLength(i, c);
        if (c == u'~' && length != 2) {
            m_literal += QStringView(m_text).sliced(i, length);
            i += length;
            return;
        }
        const QChar before = i > 0 ? m_text[i - 1] : QChar(u' ');
        const QChar after = i + length < m_text.size() ? m_text[i + length] : QChar(u' ');
        const bool leftFlanking = !after.isSpace() && (!isPunctuation(after) || before.isSpace() ||
                                                       isPunctuation(before));
        const bool rightFlanking = !before.isSpace() && (!isPunctuation(before) ||
                                                         after.isSpace() || isPunctuation(after));
        flushLiteral();
        Node node;
        node.kind = Node::Kind::Delimiter;
        node.character = c;
        node.count = node.originalCount = int(std::min<qsizetype>(length, 1 << 20));
        if (c == u'_') {
            node.canOpen = leftFlanking && (!rightFlanking || isPunctuation(before));
            node.canClose = rightFlanking && (!leftFlanking || isPunctuation(after));
        } else {
            node.canOpen = leftFlanking;
            node.canClose = rightFlanking;
        }
        if (length > node.count) // absurdly long runs: the excess stays literal text
            m_literal += QString(length - node.count, c);
        m_nodes.append(std::move(node));
        pushDelimiter(int(m_nodes.size() - 1));
        flushLiteral();
        i += length;
    }

    void scan()
    {
        for (qsizetype i = 0; i < m_text.size();) {
            const QChar c = m_text[i];
            if (c == u'\\' && i + 1 < m_text.size() && isAsciiPunctuation(m_text[i + 1])) {
                m_literal += m_text[i + 1];
                i += 2;
            } else if (c == u'`') {
                const qsizetype length = runLength(i, c);
                const qsizetype closer = findCodeCloser(i + length, length);
                if (closer == -1) {
                    m_literal += QStringView(m_text).sliced(i, length);
                    i += length;
                    continue;
                }
                flushLiteral();
                Node node;
                node.html = QStringLiteral("<code>");
                appendEscaped(node.html,
                              QStringView(m_text).sliced(i + length, closer - i - length));
                node.html += u"</code>";
                m_nodes.append(std::move(node));
                i = closer + length;
            } else if (c == u'*' || c == u'_' || c == u'~') {
                scanDelimiterRun(i);
            } else if (c == u'[') {
                flushLiteral();
                Node node;
                node.kind = Node::Kind::LinkOpen;
                m_nodes.append(std::move(node));
                m_brackets.append(int(m_nodes.size() - 1));
                ++i;
            } else if (c == u']') {
                i = closeBracket(i);
            } else {
                m_literal += c;
                ++i;
            }
        }
        flushLiteral();
    }

    // Handles "]" at `at`: either closes a link or stays literal. Answers where to go on.
    qsizetype closeBracket(qsizetype at)
    {
        if (m_brackets.isEmpty()) {
            m_literal += u']';
            return at + 1;
        }
        const int opener = m_brackets.takeLast();
        QString destination;
        const qsizetype end = parseDestination(at + 1, destination);
        if (!m_nodes[opener].active || end == -1 || !isAllowedLink(destination)) {
            m_literal += u']';
            return at + 1;
        }
        flushLiteral();
        processEmphasis(opener);
        m_nodes[opener].linked = true;
        m_nodes[opener].href = destination;
        Node close;
        close.kind = Node::Kind::LinkClose;
        m_nodes.append(std::move(close));
        // No link inside a link: earlier openers can no longer form one.
        for (int earlier : std::as_const(m_brackets))
            m_nodes[earlier].active = false;
        return end;
    }

    static int bottomSlot(const Node &closer)
    {
        const int kind = closer.character == u'*' ? 0 : closer.character == u'_' ? 1 : 2;
        return kind * 6 + (closer.canOpen ? 3 : 0) + closer.originalCount % 3;
    }

    // Matches the delimiters above node `bottom` into emphasis and removes them all from the
    // stack.
    void processEmphasis(int bottom)
    {
        std::array<int, 18> openersBottom;
        openersBottom.fill(bottom);
        // The lowest delimiter above `bottom`; none when the top itself is below it (those
        // below belong to the text around, and are matched later).
        int closer = m_top > bottom ? m_top : -1;
        while (closer != -1 && m_nodes[closer].previous > bottom)
            closer = m_nodes[closer].previous;
        while (closer != -1) {
            Node &c = m_nodes[closer];
            if (!c.canClose) {
                closer = c.next;
                continue;
            }
            const int slot = bottomSlot(c);
            int opener = c.previous;
            bool found = false;
            while (opener != -1 && opener > bottom && opener > openersBottom[slot]) {
                const Node &o = m_nodes[opener];
                const bool oddMatch = (o.canClose || c.canOpen) &&
                                      (o.originalCount + c.originalCount) % 3 == 0 &&
                                      !(o.originalCount % 3 == 0 && c.originalCount % 3 == 0);
                if (o.character == c.character && o.canOpen && !oddMatch) {
                    found = true;
                    break;
                }
                opener = o.previous;
            }
            if (!found) {
                openersBottom[slot] = c.previous;
                const int next = c.next;
                if (!c.canOpen)
                    removeDelimiter(closer);
                closer = next;
                continue;
            }
            Node &o = m_nodes[opener];
            const int use = c.character == u'~' ? 2 : (o.count >= 2 && c.count >= 2 ? 2 : 1);
            const QString tag = c.character == u'~' ? QStringLiteral("s")
                                : use == 2          ? QStringLiteral("b")
                                                    : QStringLiteral("i");
            o.count -= use;
            c.count -= use;
            o.openTags.append(u'<' + tag + u'>');
            c.closeTags.append(QStringLiteral("</") + tag + u'>');
            // Delimiters between the pair can no longer match across it.
            for (int between = c.previous; between != opener;) {
                const int previous = m_nodes[between].previous;
                removeDelimiter(between);
                between = previous;
            }
            if (o.count == 0)
                removeDelimiter(opener);
            if (c.count == 0) {
                const int next = c.next;
                removeDelimiter(closer);
                closer = next;
            }
        }
        while (m_top != -1 && m_top > bottom)
            removeDelimiter(m_top);
    }

    static void appendNode(QString &out, const Node &node)
    {
        switch (node.kind) {
        case Node::Kind::Text:
            out += node.html;
            break;
        case Node::Kind::Delimiter:
            for (const QString &tag : node.closeTags)
                out += tag;
            out += QString(node.count, node.character);
            for (auto tag = node.openTags.crbegin(); tag != node.openTags.crend(); ++tag)
                out += *tag;
            break;
        case Node::Kind::LinkOpen:
            if (node.linked) {
                out += u"<a href=\"";
                appendEscaped(out, node.href);
                out += u"\">";
            } else {
                out += u'[';
            }
            break;
        case Node::Kind::LinkClose:
            out += u"</a>";
            break;
        }
    }

    const QString &m_text;
    QList<Node> m_nodes;
    QString m_literal;
    QList<int> m_brackets;
    QHash<qsizetype, QList<qsizetype>> m_backtickRuns; // run length -> starts, in order
    bool m_backtickRunsIndexed = false;
    QList<qsizetype> m_closingParen;
    QList<qsizetype> m_nextBreak;
    int m_top = -1;
};

} // namespace

QString renderInlineMarkdown(const QString &markdown)
{
    if (markdown.isEmpty())
        return QString();
    return Renderer(markdown).render();
}

} // namespace velmora
