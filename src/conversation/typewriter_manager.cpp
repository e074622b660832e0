#include "conversation/typewriter_manager.h"

#include <QRandomGenerator>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace velmora {

namespace {

bool isRevealWhitespace(QStringView character)
{
    return character.size() == 1 &&
           (character[0] == u' ' || character[0] == u'\n' || character[0] == u'\t');
}

// Tokenises text[from..] and appends the tokens to `tokens`. `from` must be 0 or the start of a
// token, which always follows a whitespace character, so no grapheme cluster crosses it.
void tokenise(const QString &text, qsizetype from, QStringList &tokens)
{
    if (from >= text.size())
        return;
    const QString tail = from == 0 ? text : text.mid(from);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, tail);
    qsizetype tokenStart = 0;
    qsizetype position = 0;
    bool lastWasWord = false;
    for (qsizetype next = finder.toNextBoundary(); next != -1; next = finder.toNextBoundary()) {
        const QStringView character = QStringView(tail).sliced(position, next - position);
        if (!isRevealWhitespace(character)) {
            lastWasWord = true;
        } else if (lastWasWord) {
            tokens.append(tail.sliced(tokenStart, next - tokenStart));
            tokenStart = next;
            lastWasWord = false;
        }
        position = next;
    }
    if (tokenStart < tail.size())
        tokens.append(tail.sliced(tokenStart));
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
    QStringList tokens;
    tokenise(text, 0, tokens);
    return tokens;
}

void TypewriterManager::startRevealing(const QString &text)
{
    stopTimer();
    setFullText(text);
    m_words = splitPreservingWhitespace(text);
    m_wordIndex = 0;
    m_revealed.clear();
    m_builtTokens = 0;
    setDisplayedText(QString());
    if (!m_words.isEmpty())
        startTimer();
    else
        setDisplayedText(text);
}

void TypewriterManager::appendText(const QString &text)
{
    const bool grows = text.startsWith(m_fullText);
    retokenise(text);
    setFullText(text);
    if (m_timer.isActive())
        return;
    if (m_wordIndex >= m_words.size()) {
        // A caught-up reveal whose last word grew (no new token) shows the longer word at
        // once rather than keeping the old fragment until more text arrives.
        if (grows) {
            m_revealed = m_fullText;
            m_builtTokens = m_words.size();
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
    m_words.clear();
    m_revealed.clear();
    m_builtTokens = 0;
}

void TypewriterManager::finishNow()
{
    stopTimer();
    // Counting the whole text as shown lets a later appendText continue after it instead of
    // jumping back to the last tick's position.
    m_wordIndex = int(m_words.size());
    m_revealed = m_fullText;
    m_builtTokens = m_words.size();
    setDisplayedText(m_fullText);
}

void TypewriterManager::tick()
{
    const int step = m_stepSource ? std::max(1, m_stepSource()) : minimumStep;
    const qsizetype count = m_words.size();
    m_wordIndex = int(std::min<qsizetype>(qsizetype(m_wordIndex) + step, count));

    if (m_builtTokens < 0 || m_builtTokens > m_wordIndex) {
        m_revealed.clear();
        m_builtTokens = 0;
    }
    for (; m_builtTokens < m_wordIndex; ++m_builtTokens)
        m_revealed += m_words.at(m_builtTokens);
    setDisplayedText(m_revealed);

    if (m_wordIndex >= count) {
        stopTimer();
        setDisplayedText(m_fullText);
    }
}

void TypewriterManager::retokenise(const QString &text)
{
    const qsizetype oldCount = m_words.size();
    if (oldCount > 0 && text.startsWith(m_fullText)) {
        // Only the last token can change when the text grows: it is the one not yet closed by
        // whitespace, or its closing whitespace may merge with what follows into one cluster.
        const QString oldLast = m_words.takeLast();
        tokenise(text, m_fullText.size() - oldLast.size(), m_words);
        if (m_builtTokens == oldCount && m_words.at(oldCount - 1) != oldLast) {
            m_revealed.chop(oldLast.size());
            m_builtTokens = oldCount - 1;
        }
        return;
    }

    QStringList words = splitPreservingWhitespace(text);
    qsizetype common = 0;
    const qsizetype limit = std::min(words.size(), m_words.size());
    while (common < limit && words.at(common) == m_words.at(common))
        ++common;
    if (m_builtTokens > common)
        m_builtTokens = -1;
    m_words = std::move(words);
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
