#include "tones.h"

#include <QRegularExpression>

#include <utility>

namespace devserver {

namespace {

using Rules = std::vector<std::pair<QString, QString>>;

// Rebuilds `text` with every match of `re` replaced by what `fn` makes of it.
template <typename Fn> QString replaceEach(const QString &text, const QRegularExpression &re, Fn fn)
{
    QString out;
    qsizetype last = 0;
    auto it = re.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        out += text.mid(last, m.capturedStart() - last);
        out += fn(m);
        last = m.capturedEnd();
    }
    out += text.mid(last);
    return out;
}

// Replaces every whole-word, case-insensitive match of each rule's pattern (a regular
// expression; "\1" in the replacement stands for its first group) with its replacement; a
// match that starts with a capital gives a capitalised replacement.
QString replaceWords(QString text, const Rules &rules)
{
    for (const auto &[pattern, replacement] : rules) {
        const QRegularExpression re(QStringLiteral("\\b(?:") + pattern + QStringLiteral(")\\b"),
                                    QRegularExpression::CaseInsensitiveOption |
                                        QRegularExpression::UseUnicodePropertiesOption);
        text = replaceEach(text, re, [&](const QRegularExpressionMatch &m) {
            QString rep = replacement;
            rep.replace(QStringLiteral("\\1"), m.captured(1));
            if (!rep.isEmpty() && m.captured().at(0).isUpper())
                rep[0] = rep.at(0).toUpper();
            return rep;
        });
    }
    return text;
}

QString collapseSpaces(const QString &text)
{
    thread_local const QRegularExpression spaces(QStringLiteral("\\s+"));
    return QString(text).replace(spaces, QStringLiteral(" ")).trimmed();
}

// Spacing around punctuation, doubled commas, leading punctuation.
QString tidyPunctuation(QString text)
{
    text.replace(QRegularExpression(QStringLiteral("\\s+([,.!?;:])")), QStringLiteral("\\1"));
    text.replace(QRegularExpression(QStringLiteral(",(\\s*,)+")), QStringLiteral(","));
    text.replace(QRegularExpression(QStringLiteral(",\\s*([.!?;:])")), QStringLiteral("\\1"));
    text.replace(QRegularExpression(QStringLiteral("([.!?])\\s*,")), QStringLiteral("\\1"));
    text.replace(QRegularExpression(QStringLiteral("([,;:])(?=[^\\s\\d])")),
                 QStringLiteral("\\1 "));
    text.replace(QRegularExpression(QStringLiteral("^[\\s,;:.]+")), QString());
    return collapseSpaces(text);
}

// Capital at the start and after sentence ends; the pronoun "i" as "I".
QString fixCapitals(QString text)
{
    text = replaceWords(text, {{QStringLiteral("i(?=('(m|ve|ll|d))?\\b)"), QStringLiteral("I")}});
    bool sentenceStart = true;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (sentenceStart && c.isLetter()) {
            text[i] = c.toUpper();
            sentenceStart = false;
        } else if (c == u'.' || c == u'!' || c == u'?') {
            // A full stop inside a word ("e.g", "3.5", "example.com") does not end a sentence.
            const bool atEnd = i + 1 >= text.size() || text.at(i + 1).isSpace();
            sentenceStart = atEnd;
        } else if (c.isLetterOrNumber()) {
            sentenceStart = false;
        }
    }
    return text;
}

QString finalPunctuation(QString text)
{
    if (text.isEmpty())
        return text;
    thread_local const QRegularExpression trailing(QStringLiteral("[,;:\\-]+$"));
    text.replace(trailing, QString());
    text = text.trimmed();
    if (text.isEmpty())
        return text;
    const QChar last = text.back();
    if (last != u'.' && last != u'!' && last != u'?' && last != u'\u2026' && last != u'"' &&
        last != u')')
        text += u'.';
    return text;
}

QString removeFillers(QString text)
{
    // Hesitations anywhere, with a comma that follows them.
    thread_local const QRegularExpression hesitations(
        QStringLiteral("\\b(u+h+m*|u+m+|e+r+m+|e+r|a+h+|h+m+|m+h*m+)\\b,?"),
        QRegularExpression::CaseInsensitiveOption);
    text.replace(hesitations, QString());
    // Verbal tics when set off by commas or starting the text.
    thread_local const QRegularExpression tics(
        QStringLiteral("(^|,)\\s*(you know|i mean|like|so|well|basically|literally|actually)"
                       "\\s*(,|$|(?=[.!?]))"),
        QRegularExpression::CaseInsensitiveOption);
    for (int guard = 0; guard < 8; ++guard) {
        const QString before = text;
        // At the start or the end the tic goes with its comma; between two commas both go.
        text = replaceEach(text, tics, [](const QRegularExpressionMatch &m) {
            const bool middle = !m.captured(1).isEmpty() && !m.captured(3).isEmpty();
            return middle ? QStringLiteral(" ") : QString();
        });
        if (text == before)
            break;
    }
    thread_local const QRegularExpression adverbs(QStringLiteral("\\b(basically|literally)\\s+"),
                                                  QRegularExpression::CaseInsensitiveOption);
    text.replace(adverbs, QString());
    // Stutters: "the the" -> "the".
    thread_local const QRegularExpression repeats(
        QStringLiteral("\\b(\\w+)(\\s+\\1\\b)+"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    text.replace(repeats, QStringLiteral("\\1"));
    return text;
}

QString normaliseApostrophes(QString text)
{
    return text.replace(QChar(0x2019), u'\'');
}

const Rules &expansions()
{
    static const Rules rules{
        {QStringLiteral("won't"), QStringLiteral("will not")},
        {QStringLiteral("can't"), QStringLiteral("cannot")},
        {QStringLiteral("shan't"), QStringLiteral("shall not")},
        {QStringLiteral("ain't"), QStringLiteral("is not")},
        {QStringLiteral("let's"), QStringLiteral("let us")},
        {QStringLiteral("(\\w+)n't"), QStringLiteral("\\1 not")},
        {QStringLiteral("i'm"), QStringLiteral("I am")},
        {QStringLiteral("(\\w+)'re"), QStringLiteral("\\1 are")},
        {QStringLiteral("(\\w+)'ve"), QStringLiteral("\\1 have")},
        {QStringLiteral("(\\w+)'ll"), QStringLiteral("\\1 will")},
        {QStringLiteral("(i|you|he|she|we|they)'d"), QStringLiteral("\\1 would")},
        {QStringLiteral("(it|that|there|here|what|who|where|he|she)'s"), QStringLiteral("\\1 is")},
        {QStringLiteral("gonna"), QStringLiteral("going to")},
        {QStringLiteral("wanna"), QStringLiteral("want to")},
        {QStringLiteral("gotta"), QStringLiteral("have to")},
        {QStringLiteral("kinda"), QStringLiteral("somewhat")},
        {QStringLiteral("yeah|yep|yup"), QStringLiteral("yes")},
        {QStringLiteral("nope|nah"), QStringLiteral("no")},
        {QStringLiteral("okay|ok"), QStringLiteral("OK")},
        {QStringLiteral("thanks"), QStringLiteral("thank you")},
        {QStringLiteral("asap"), QStringLiteral("as soon as possible")},
        {QStringLiteral("btw"), QStringLiteral("by the way")},
        {QStringLiteral("fyi"), QStringLiteral("for your information")},
        {QStringLiteral("hey|hi"), QStringLiteral("hello")},
    };
    return rules;
}

const Rules &contractions()
{
    static const Rules rules{
        {QStringLiteral("do not"), QStringLiteral("don't")},
        {QStringLiteral("does not"), QStringLiteral("doesn't")},
        {QStringLiteral("did not"), QStringLiteral("didn't")},
        {QStringLiteral("is not"), QStringLiteral("isn't")},
        {QStringLiteral("are not"), QStringLiteral("aren't")},
        {QStringLiteral("cannot|can not"), QStringLiteral("can't")},
        {QStringLiteral("will not"), QStringLiteral("won't")},
        {QStringLiteral("I am"), QStringLiteral("I'm")},
        {QStringLiteral("it is"), QStringLiteral("it's")},
        {QStringLiteral("that is"), QStringLiteral("that's")},
        {QStringLiteral("you are"), QStringLiteral("you're")},
        {QStringLiteral("we are"), QStringLiteral("we're")},
        {QStringLiteral("they are"), QStringLiteral("they're")},
        {QStringLiteral("I will"), QStringLiteral("I'll")},
        {QStringLiteral("we will"), QStringLiteral("we'll")},
        {QStringLiteral("let us"), QStringLiteral("let's")},
        {QStringLiteral("hello"), QStringLiteral("hey")},
        {QStringLiteral("thank you"), QStringLiteral("thanks")},
    };
    return rules;
}

} // namespace

const std::vector<ToneInfo> &tonePresets()
{
    static const std::vector<ToneInfo> presets{
        {QStringLiteral("flow"), QStringLiteral("Flow"),
         QStringLiteral("Cleans up speech \u2014 removes filler words and verbal tics"),
         QStringLiteral("Flow")},
        {QStringLiteral("professional"), QStringLiteral("Professional"),
         QStringLiteral("Polished and client-ready"), QStringLiteral("Professional")},
        {QStringLiteral("casual"), QStringLiteral("Casual"),
         QStringLiteral("Relaxed and friendly \u2014 contractions and plain words"),
         QStringLiteral("Casual")},
    };
    return presets;
}

const ToneInfo *findTone(const QString &tone)
{
    const QString t = tone.trimmed();
    for (const auto &p : tonePresets())
        if (t.compare(p.id, Qt::CaseInsensitive) == 0 ||
            t.compare(p.name, Qt::CaseInsensitive) == 0 ||
            t.compare(p.prompt, Qt::CaseInsensitive) == 0)
            return &p;
    return nullptr;
}

QString flowRewrite(const QString &text)
{
    QString t = collapseSpaces(normaliseApostrophes(text));
    t = removeFillers(t);
    t = tidyPunctuation(t);
    t = fixCapitals(t);
    return finalPunctuation(t);
}

QString professionalRewrite(const QString &text)
{
    QString t = collapseSpaces(normaliseApostrophes(text));
    t = removeFillers(t);
    t = replaceWords(t, expansions());
    thread_local const QRegularExpression bangs(QStringLiteral("!+"));
    t.replace(bangs, QStringLiteral("."));
    thread_local const QRegularExpression questions(QStringLiteral("\\?+"));
    t.replace(questions, QStringLiteral("?"));
    t = tidyPunctuation(t);
    t = fixCapitals(t);
    return finalPunctuation(t);
}

QString casualRewrite(const QString &text)
{
    QString t = collapseSpaces(normaliseApostrophes(text));
    t = removeFillers(t);
    t = replaceWords(t, contractions());
    t = tidyPunctuation(t);
    t = fixCapitals(t);
    return finalPunctuation(t);
}

std::optional<QString> rewriteWithTone(const QString &tone, const QString &text)
{
    const ToneInfo *preset = findTone(tone);
    if (!preset)
        return std::nullopt;
    if (preset->id == QLatin1String("flow"))
        return flowRewrite(text);
    if (preset->id == QLatin1String("professional"))
        return professionalRewrite(text);
    return casualRewrite(text);
}

} // namespace devserver
