#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <vector>

namespace velmora {

// Reveals a text a few words at a time: every 50 ms `displayedText` grows by three to five
// tokens until it equals `fullText`. Tokens keep their whitespace, so the text never changes
// shape while it appears. All calls and ticks happen on the thread that owns the object.
class TypewriterManager : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString displayedText READ displayedText NOTIFY displayedTextChanged)
    Q_PROPERTY(QString fullText READ fullText NOTIFY fullTextChanged)
    Q_PROPERTY(bool revealing READ isRevealing NOTIFY revealingChanged)

public:
    // Returns how many tokens the next tick shows; the default draws uniformly from 3 to 5.
    using StepSource = std::function<int()>;

    static constexpr int tickIntervalMs = 50;
    static constexpr int minimumStep = 3;
    static constexpr int maximumStep = 5;

    explicit TypewriterManager(QObject *parent = nullptr);
    explicit TypewriterManager(StepSource stepSource, QObject *parent = nullptr);

    // Cuts a text into tokens made of leading whitespace, a word and the one whitespace
    // character ending it. Whitespace is exactly space, line feed and tab, compared as whole
    // grapheme clusters (so CR LF is one non-whitespace character).
    static QStringList splitPreservingWhitespace(const QString &text);

    QString displayedText() const { return m_displayedText; }
    QString fullText() const { return m_fullText; }
    bool isRevealing() const { return m_timer.isActive(); }
    int wordIndex() const { return m_wordIndex; }
    int tokenCount() const { return int(m_tokenEnds.size()); }

    // Starts a fresh reveal of `text` from nothing.
    Q_INVOKABLE void startRevealing(const QString &text);
    // `text` is the new whole text (what came before plus what arrived since). Continues the
    // running reveal with it, or resumes the reveal if it had caught up.
    Q_INVOKABLE void appendText(const QString &text);
    // The same as appendText(fullText() + addition), in time proportional to the addition
    // rather than to the whole text (a long streamed reply grows by small pieces).
    void extendText(QStringView addition);
    // Stops any reveal and empties everything.
    Q_INVOKABLE void reset();
    // Stops the reveal at once and shows the whole text (used when a reply is finalised).
    Q_INVOKABLE void finishNow();

    // One reveal step. The timer calls it every 50 ms; it is public so that tests and
    // benchmarks can step the reveal without waiting.
    void tick();

signals:
    void displayedTextChanged();
    void fullTextChanged();
    void revealingChanged();

private:
    void setDisplayedText(const QString &text);
    void setFullText(const QString &text);
    void startTimer();
    void stopTimer();
    void continueAfterGrowth(bool grows);
    // Tokens for `text`, which is the current full text of length `oldSize` grown at its end.
    void retokeniseGrown(QStringView text, qsizetype oldSize);
    qsizetype tokenStart(qsizetype index) const;
    // Retokenises `text`; when it `grows` (extends the current text) only the last token is
    // redone.
    void retokenise(const QString &text, bool grows);

    StepSource m_stepSource;
    QTimer m_timer;
    QString m_displayedText;
    QString m_fullText;
    // Where each token of m_fullText ends; token i starts where token i - 1 ends.
    std::vector<qsizetype> m_tokenEnds;
    int m_wordIndex = 0;
    // The first `m_builtLength` characters of `m_displayedText` are the first `m_builtTokens`
    // tokens of the full text; a tick appends only the newly shown tokens. -1 tokens means the
    // shown text must be rebuilt from the start.
    qsizetype m_builtTokens = 0;
    qsizetype m_builtLength = 0;
};

} // namespace velmora
