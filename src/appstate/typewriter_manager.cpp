#include "appstate/typewriter_manager.h"

#include <QRandomGenerator>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace velmora {

namespace {

char32_t codePointAt(QStringView text, qsizetype i)
{
    if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
        return QChar::surrogateToUcs4(text[i], text[i + 1]);
    return text[i].unicode();
}

char32_t codePointBefore(QStringView text, qsizetype i)
{
    if (text[i - 1].isLowSurrogate() && i >= 2 && text[i - 2].isHighSurrogate())
        return QChar::surrogateToUcs4(text[i - 2], text[i - 1]);
    return text[i - 1].unicode();
}

// The ranges that hold every prepended concatenation mark (the only kind of character that
// joins a following space), with room to spare.
bool mayBePrepended(char32_t cp)
{
    return (cp >= 0x600 && cp <= 0xD4E) || (cp >= 0x110BD && cp <= 0x11F02);
}

// Code points that cannot extend a preceding space (as extending marks, joiners, spacing
// marks and emoji modifiers do), by ranges that hold only letters and symbols of other kinds: Latin
// before the combining marks, kana and CJK ideographs, Hangul syllables, and the emoji blocks apart
// from the skin-tone modifiers.
bool neverJoinsSpace(char32_t cp)
{
    if (cp < 0x300)
        return true;
    if (cp >= 0x3041 && cp <= 0x30FF)
        return cp != 0x3099 && cp != 0x309A;
    if ((cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0xAC00 && cp <= 0xD7A3))
        return true;
    if (cp >= 0x1F000 && cp <= 0x1FAFF)
        return cp < 0x1F3FB || cp > 0x1F3FF;
    return false;
}

// Whether a code point belongs to a script of its own, rather than taking its script from
// its neighbours (digits, punctuation, emoji, spaces, combining marks).
bool hasOwnScript(char32_t cp)
{
    const QChar::Script script = QChar::script(cp);
    return script != QChar::Script_Common && script != QChar::Script_Inherited &&
           script != QChar::Script_Unknown;
}

// Where, before a position, the nearest character with a script of its own lies (-1: none).
// Found once per scan, then kept up to date as the scan moves on.
class ScriptContext
{
public:
    ScriptContext(QStringView text, qsizetype from) : m_text(text), m_from(from) {}

    // Called for each position the scan passes, in order.
    void passed(qsizetype i)
    {
        if (hasOwnScript(codePointAt(m_text, i)))
            m_lastOwn = i;
    }

    qsizetype lastBefore(qsizetype i)
    {
        if (m_lastOwn >= 0 || m_searched)
            return m_lastOwn < i ? m_lastOwn : -1;
        // Nothing seen since the scan began: look back once from where it began.
        m_searched = true;
        for (qsizetype j = m_from - 1; j >= 0; --j) {
            if (text(j).isLowSurrogate() && j > 0 && text(j - 1).isHighSurrogate())
                --j;
            if (hasOwnScript(codePointAt(m_text, j))) {
                m_lastOwn = j;
                break;
            }
        }
        return m_lastOwn < i ? m_lastOwn : -1;
    }

private:
    QChar text(qsizetype i) const { return m_text[i]; }

    QStringView m_text;
    qsizetype m_from;
    qsizetype m_lastOwn = -1;
    bool m_searched = false;
};

// Whether the whitespace unit at `i` (space, line feed or tab) is a grapheme cluster of its
// own. Line feed and tab are controls: always clusters of their own, except a line feed after
// a carriage return (CR LF is one cluster). A space joins a following extending mark, joiner
// or spacing mark, and a preceding prepended concatenation mark. Those boundaries depend only
// on the neighbouring code points, so outside Latin text a three-code-point window decides.
bool whitespaceClusterAt(QStringView text, qsizetype i, ScriptContext &scripts)
{
    const char16_t c = text[i].unicode();
    if (c == u'\n')
        return i == 0 || text[i - 1] != u'\r';
    if (c == u'\t')
        return true;
    const bool plainBefore = i == 0 || !mayBePrepended(codePointBefore(text, i));
    const bool plainAfter = i + 1 >= text.size() || neverJoinsSpace(codePointAt(text, i + 1));
    if (plainBefore && plainAfter)
        return true;
    // Qt's cluster rules look further than the neighbours in places (runs of prepended and
    // extending marks), so the window reaches a little way to either side; it never starts
    // or ends inside a surrogate pair.
    qsizetype from = std::max<qsizetype>(0, i - 32);
    if (from > 0 && text[from].isLowSurrogate())
        --from;
    qsizetype to = std::min<qsizetype>(text.size(), i + 33);
    if (to < text.size() && text[to].isLowSurrogate())
        ++to;
    // Qt also judges a space by the script it belongs to, which digits, emoji and spaces take
    // from the nearest letter before them, however far back: that letter is put in front of
    // the window so that it judges as the whole text does.
    QString window;
    const qsizetype own = scripts.lastBefore(from);
    if (own >= 0) {
        const bool pair = text[own].isHighSurrogate() && own + 1 < text.size();
        window += text.sliced(own, pair ? 2 : 1);
    }
    const qsizetype offset = window.size() - from;
    window += text.sliced(from, to - from);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, window);
    finder.setPosition(i + offset);
    if (!finder.isAtBoundary())
        return false;
    finder.setPosition(i + offset + 1);
    return finder.isAtBoundary();
}

bool isRevealWhitespaceUnit(QChar c)
{
    return c == u' ' || c == u'\n' || c == u'\t';
}

// Tokenises text[from..] and appends the end of each token to `ends` (a token runs from the
// previous end, or `from`, to its own). `from` must be 0 or the start of a token, which always
// follows a whitespace cluster, so no grapheme cluster crosses it. A token ends after each
// whitespace cluster that follows a non-whitespace one; whitespace clusters are single
// units, so the text is scanned unit by unit.
void tokenise(QStringView text, qsizetype from, std::vector<qsizetype> &ends)
{
    bool lastWasWord = false;
    qsizetype tokenStart = from;
    ScriptContext scripts(text, from);
    for (qsizetype i = from; i < text.size(); ++i) {
        const QChar c = text[i];
        if (i > from)
            scripts.passed(i - 1);
        if (!isRevealWhitespaceUnit(c) || !whitespaceClusterAt(text, i, scripts)) {
            lastWasWord = true;
        } else if (lastWasWord) {
            ends.push_back(i + 1);
            tokenStart = i + 1;
            lastWasWord = false;
        }
    }
    if (tokenStart < text.size())
        ends.push_back(text.size());
}

} // namespace

TypewriterManager::TypewriterManager(QObject *parent)
    : TypewriterManager(
          [] { return int(QRandomGenerator::global()->bounded(minimumStep, maximumStep + 1)); },
          parent)
{
}

TypewriterManager::TypewriterManager(StepSource stepSource, QObject *parent)
    : QObject(parent), m_stepSource(std::move(stepSource))
{
    m_timer.setInterval(tickIntervalMs);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &TypewriterManager::tick);
}

QStringList TypewriterManager::splitPreservingWhitespace(const QString &text)
{
    std::vector<qsizetype> ends;
    tokenise(text, 0, ends);
    QStringList tokens;
    qsizetype start = 0;
    for (qsizetype end : ends) {
        tokens.append(text.sliced(start, end - start));
        start = end;
    }
    return tokens;
}

qsizetype TypewriterManager::tokenStart(qsizetype index) const
{
    return index <= 0 ? 0 : m_tokenEnds[size_t(index - 1)];
}

void TypewriterManager::startRevealing(const QString &text)
{
    stopTimer();
    setFullText(text);
    m_tokenEnds.clear();
    tokenise(m_fullText, 0, m_tokenEnds);
    m_wordIndex = 0;
    m_builtTokens = 0;
    m_builtLength = 0;
    setDisplayedText(QString());
    if (!m_tokenEnds.empty())
        startTimer();
    else
        setDisplayedText(text);
}

void TypewriterManager::appendText(const QString &text)
{
    const bool grows = text.startsWith(m_fullText);
    retokenise(text, grows);
    setFullText(text);
    continueAfterGrowth(grows);
}

void TypewriterManager::extendText(QStringView addition)
{
    if (addition.isEmpty())
        return appendText(m_fullText);
    const qsizetype oldSize = m_fullText.size();
    m_fullText.append(addition);
    retokeniseGrown(m_fullText, oldSize);
    emit fullTextChanged();
    continueAfterGrowth(true);
}

void TypewriterManager::retokeniseGrown(QStringView text, qsizetype oldSize)
{
    // Only the last token can change when the text grows: it is the one not yet closed by
    // whitespace, or its closing whitespace may merge with what follows into one cluster. It
    // starts where it did, so it is unchanged exactly when it still ends at the old size.
    const qsizetype oldCount = qsizetype(m_tokenEnds.size());
    if (oldCount == 0) {
        tokenise(text, 0, m_tokenEnds);
        return;
    }
    const qsizetype lastStart = tokenStart(oldCount - 1);
    m_tokenEnds.pop_back();
    tokenise(text, lastStart, m_tokenEnds);
    if (m_builtTokens == oldCount && m_tokenEnds[size_t(oldCount - 1)] != oldSize) {
        m_builtTokens = oldCount - 1;
        m_builtLength = lastStart;
    }
}

void TypewriterManager::continueAfterGrowth(bool grows)
{
    if (m_timer.isActive())
        return;
    if (m_wordIndex >= qsizetype(m_tokenEnds.size())) {
        // A caught-up reveal whose last word grew (no new token) shows the longer word at
        // once rather than keeping the old fragment until more text arrives.
        if (grows) {
            m_builtTokens = qsizetype(m_tokenEnds.size());
            m_builtLength = m_fullText.size();
            setDisplayedText(m_fullText);
        }
        return;
    }
    startTimer();
}

void TypewriterManager::reset()
{
    stopTimer();
    setFullText(QString());
    setDisplayedText(QString());
    m_wordIndex = 0;
    m_tokenEnds.clear();
    m_builtTokens = 0;
    m_builtLength = 0;
}

void TypewriterManager::finishNow()
{
    stopTimer();
    // Counting the whole text as shown lets a later appendText continue after it instead of
    // jumping back to the last tick's position.
    m_wordIndex = int(m_tokenEnds.size());
    m_builtTokens = qsizetype(m_tokenEnds.size());
    m_builtLength = m_fullText.size();
    setDisplayedText(m_fullText);
}

void TypewriterManager::tick()
{
    const int step = m_stepSource ? std::max(1, m_stepSource()) : minimumStep;
    const qsizetype count = qsizetype(m_tokenEnds.size());
    m_wordIndex = int(std::min<qsizetype>(qsizetype(m_wordIndex) + step, count));

    // The shown text is built in place: its first m_builtLength characters are the first
    // m_builtTokens tokens, which are also the start of the full text, so a tick appends the
    // newly shown tokens in one piece.
    bool changed = false;
    if (m_builtTokens < 0 || m_builtTokens > m_wordIndex) {
        m_builtTokens = 0;
        m_builtLength = 0;
    }
    if (m_displayedText.size() != m_builtLength) {
        m_displayedText.truncate(m_builtLength);
        changed = true;
    }
    const qsizetype target = tokenStart(m_wordIndex);
    if (target > m_builtLength) {
        m_displayedText.append(
            QStringView(m_fullText).sliced(m_builtLength, target - m_builtLength));
        m_builtLength = target;
        changed = true;
    }
    m_builtTokens = m_wordIndex;
    if (m_wordIndex >= count)
        stopTimer();
    if (changed)
        emit displayedTextChanged();
}

void TypewriterManager::retokenise(const QString &text, bool grows)
{
    if (!m_tokenEnds.empty() && grows) {
        retokeniseGrown(text, m_fullText.size());
        return;
    }
    // Another text: the shown tokens stay only as far as they are the same.
    std::vector<qsizetype> ends;
    tokenise(text, 0, ends);
    qsizetype common = 0;
    const qsizetype limit = qsizetype(std::min(ends.size(), m_tokenEnds.size()));
    while (common < limit && ends[size_t(common)] == m_tokenEnds[size_t(common)]) {
        const qsizetype start = tokenStart(common);
        const qsizetype length = ends[size_t(common)] - start;
        if (QStringView(text).sliced(start, length) !=
            QStringView(m_fullText).sliced(start, length))
            break;
        ++common;
    }
    if (m_builtTokens > common)
        m_builtTokens = -1;
    m_tokenEnds = std::move(ends);
}

void TypewriterManager::setDisplayedText(const QString &text)
{
    if (m_displayedText.size() == text.size() && m_displayedText == text)
        return;
    m_displayedText = text;
    emit displayedTextChanged();
}

void TypewriterManager::setFullText(const QString &text)
{
    if (m_fullText == text)
        return;
    m_fullText = text;
    emit fullTextChanged();
}

void TypewriterManager::startTimer()
{
    if (m_timer.isActive())
        return;
    m_timer.start();
    emit revealingChanged();
}

void TypewriterManager::stopTimer()
{
    if (!m_timer.isActive())
        return;
    m_timer.stop();
    emit revealingChanged();
}

} // namespace velmora
