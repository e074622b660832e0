/*
 * Works out what a chat message asks for and plays out one scripted agent turn over a TurnChannel.
 * recognise maps the message to an Intent through a fixed order of checks: meeting-notes prompts,
 * simulated failures, action requests anchored after a polite lead-in, mail, calendar and service
 * words, opening an app, then fixed replies, with help as the fallback. runTurn dispatches on the
 * intent's kind. Tool kinds go through useTool, which sends plan and status events before asking
 * the client to run the tool; account kinds play a canned script or a connect prompt. A turn that
 * finishes sends "done", after a tool summary when there is one; a simulated failure or an
 * unanswered tool sends an "error" event instead.
 */
#include "agent.h"

#include <QDateTime>
#include <QJsonArray>
#include <QRegularExpression>
#include <QStringList>
#include <QTimeZone>

#include <array>
#include <utility>

namespace devserver {

namespace {

// Compiles the pattern on every call, case-insensitively and with Unicode classes so that \b, \w
// and \s also handle non-ASCII text. It returns the first match anywhere in the text, so any
// anchoring has to be written into the pattern.
QRegularExpressionMatch find(const QString &text, const QString &pattern)
{
    const QRegularExpression re(pattern, QRegularExpression::CaseInsensitiveOption |
                                             QRegularExpression::UseUnicodePropertiesOption);
    return re.match(text);
}

// Whether the pattern matches anywhere in the text, using the same options as find.
bool has(const QString &text, const QString &pattern)
{
    return find(text, pattern).hasMatch();
}

// Turns curly double and single quotes into straight ones, so quoted() and the quote-based
// patterns in recognise see one form. A right single quote used as an apostrophe also becomes a
// plain apostrophe, which keeps "don't" matchable by the negation pattern.
QString normaliseQuotes(QString text)
{
    text.replace(QChar(0x201c), u'"').replace(QChar(0x201d), u'"');
    text.replace(QChar(0x2018), u'\'').replace(QChar(0x2019), u'\'');
    return text;
}

// The text between the first `open` and the next `close` at or after `from`; `at` gets
// the position of the opening mark. Linear in the length of the text.
std::optional<QString> between(const QString &text, QChar open, QChar close, qsizetype from,
                               qsizetype *at = nullptr)
{
    const qsizetype a = text.indexOf(open, from);
    if (a < 0)
        return std::nullopt;
    const qsizetype b = text.indexOf(close, a + 1);
    // An empty pair counts as no text, and the search does not move on to a later pair: for say ""
    // then "x", double quotes give nothing.
    if (b < 0 || b == a + 1)
        return std::nullopt;
    // `at` is written only on success, so a caller must give it a starting value (argumentAfter
    // uses -1).
    if (at)
        *at = a;
    return text.mid(a + 1, b - a - 1);
}

// The first text in double quotes, back-ticks or single quotes (not apostrophes).
QString quoted(const QString &text)
{
    // Double quotes are tried before back-ticks and back-ticks before single quotes, whatever
    // their order in the text: for run `a` then "b" the result is b.
    if (auto t = between(text, u'"', u'"', 0))
        return *t;
    if (auto t = between(text, u'`', u'`', 0))
        return *t;
    // A single quote opens after a blank (or at the start) and closes before a blank, the end
    // or punctuation; each quote is looked at once.
    qsizetype open = -1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) != u'\'')
            continue;
        // Trace for it's 'x y' now: the quote in "it's" can neither open nor close, the one before
        // x opens, and the one after y closes because a blank follows, so the result is x y.
        const bool canOpen = i == 0 || text.at(i - 1).isSpace();
        const bool canClose = i + 1 == text.size() || text.at(i + 1).isSpace() ||
                              QStringView(u".,!?").contains(text.at(i + 1));
        // `i > open + 1` rejects an empty pair. A later quote that can open but not close moves
        // the start forward.
        if (open >= 0 && canClose && i > open + 1)
            return text.mid(open + 1, i - open - 1);
        if (canOpen)
            open = i;
    }
    // Empty when nothing is quoted. Callers read empty as "nothing quoted", so quoted empty text
    // counts as no quote.
    return {};
}

// Takes characters of `set` off the end of `text`.
void chopTrailing(QString &text, QStringView set, bool blanks)
{
    // Walks back from the end and truncates once, instead of chopping one character at a time.
    qsizetype n = text.size();
    while (n > 0 && (set.contains(text.at(n - 1)) || (blanks && text.at(n - 1).isSpace())))
        --n;
    text.truncate(n);
}

// An argument taken from free text: without trailing politeness and punctuation.
QString cleanArgument(QString text)
{
    text = text.trimmed();
    // The politeness words sit at the very end, so only the end is looked at.
    thread_local const QRegularExpression tail(
        QStringLiteral("(\\s+(please|for me|now|thanks))+[.!?]*$"),
        QRegularExpression::CaseInsensitiveOption);
    // Only the last 64 characters are matched, which bounds the regex work; politeness words
    // further back stay. Example: "echo hi please thanks." loses " please thanks." and becomes
    // "echo hi".
    const qsizetype window = std::min<qsizetype>(text.size(), 64);
    QString end = text.right(window);
    end.remove(tail);
    text = text.left(text.size() - window) + end;
    // Then trailing sentence punctuation and blanks go, whatever order they come in.
    chopTrailing(text, u".!?,;:", true);
    // A single outer pair is removed only when both ends carry the same mark: "ls -l" in double
    // quotes becomes ls -l, and inner quotes stay.
    if (text.size() >= 2 && ((text.front() == u'"' && text.back() == u'"') ||
                             (text.front() == u'`' && text.back() == u'`') ||
                             (text.front() == u'\'' && text.back() == u'\'')))
        text = text.mid(1, text.size() - 2);
    return text.trimmed();
}

// Removes the sentence punctuation around a path or address. Trailing ?!,;:) and quote marks
// always go. Leading parentheses and quote marks are skipped, so ("~/a.txt") becomes ~/a.txt.
QString cleanPath(QString path)
{
    path = path.trimmed();
    chopTrailing(path, u"?!,;:)\"'`", false);
    // A single trailing dot is a full stop: "~/notes.txt." becomes "~/notes.txt". A lone "." and
    // anything ending in ".." are kept as paths.
    if (path.size() > 1 && path.endsWith(u'.') && !path.endsWith(QStringLiteral("..")))
        path.chop(1);
    qsizetype lead = 0;
    while (lead < path.size() && QStringView(u"(\"'`").contains(path.at(lead)))
        ++lead;
    return path.mid(lead);
}

// The request in a message: what follows a polite lead-in ("please", "ok", "can you", ...),
// when that starts with a verb that asks for an action. Nothing for a statement, a
// question, a negation ("don't run ..."), or a mention ("the docs say run ..."): those never
// make the agent act. `polite` tells whether it was asked as a question ("could you ...?").
struct Request
{
    QString text;
    // Set when the lead-in held "can/could/would/will you".
    bool polite = false;
};

std::optional<Request> requestIn(const QString &message)
{
    // Lead-in words may repeat ("ok so please"), each followed by blanks or commas, then one
    // optional "can/could/would/will you" with an optional please. Every part is optional, so the
    // match always succeeds, sometimes with length zero.
    thread_local const QRegularExpression lead(
        QStringLiteral("^(?:(?:please|kindly|ok(?:ay)?|now|so|then|also|hey|hi)\\b[\\s,]*)*"
                       "(?:(can|could|would|will)\\s+you\\s+(?:please\\s+)?)?"),
        QRegularExpression::CaseInsensitiveOption);
    // The verb must sit right after the lead-in and end at a word boundary, so "running" or
    // "reader" is not a request.
    thread_local const QRegularExpression verb(
        QStringLiteral("^(?:run|execute|exec|read|show|cat|display|print|open|write|create|make|"
                       "save|put|replace|take|capture|grab|copy|type|go|visit|browse|navigate|"
                       "load|launch|start|get|check|paste|screenshot)\\b"),
        QRegularExpression::CaseInsensitiveOption);
    const auto m = lead.match(message);
    const QString rest = message.mid(m.capturedLength());
    if (!verb.match(rest).hasMatch())
        return std::nullopt;
    // Group 1 is the modal verb; its length is zero when the "can you" part did not take part in
    // the match.
    const bool polite = m.capturedLength(1) > 0;
    // A question that is not a polite request ("run faster?") asks nothing.
    if (!polite && message.endsWith(u'?'))
        return std::nullopt;
    // The text is the message after the lead-in, with its case and trailing punctuation unchanged.
    return Request{rest, polite};
}

// Whether a negation stands in `text` before `position`: "run nothing, don't execute `x`".
bool negatedBefore(const QString &text, qsizetype position)
{
    // Any of these words anywhere before the position counts, even in another clause: in "no
    // hurry, run `ls`", the word "no" before the back-tick is enough.
    thread_local const QRegularExpression negation(
        QStringLiteral("\\b(?:don'?t|do\\s+not|never|not|no|won'?t|shouldn'?t|mustn'?t|"
                       "stop|avoid|without)\\b"),
        QRegularExpression::CaseInsensitiveOption);
    // Only text before the position is searched, so in "run `ls`, not `rm`" the argument `ls` is
    // not negated.
    return negation.match(text.left(position)).hasMatch();
}

// The meaning of the three string slots depends on the kind: for EditFile they are path, old text
// and new text; for WriteFile, path and content.
Intent make(IntentKind kind, QString a = {}, QString b = {}, QString c = {})
{
    return Intent{kind, std::move(a), std::move(b), std::move(c)};
}

struct ServiceWord
{
    const char *pattern;
    const char *provider;
};

// recognise wraps each pattern in \b(?:...)\b and tries the rows in order, so when a message names
// two services the earlier row wins; "pull request" alone maps to the second provider.
constexpr std::array<ServiceWord, 14> kServiceWords{{
    {"slack", "slack"},
    {"github|pull requests?", "github"},
    {"notion", "notion"},
    {"google drive|my drive", "googledrive"},
    {"google sheets?|spreadsheets?", "googlesheets"},
    {"spotify", "spotify"},
    {"figma", "figma"},
    {"jira", "jira"},
    {"todoist", "todoist"},
    {"trello", "trello"},
    {"asana", "asana"},
    {"dropbox", "dropbox"},
    {"discord", "discord"},
    {"hubspot", "hubspot"},
}};

} // namespace

// Only a request produces a tool call: every pattern that leads to one is anchored at the
// start of the request (after its polite lead-in), so a command that is only mentioned, asked
// about or refused is never run. Every pattern is tried at one place or scans the text once,
// so recognition takes time linear in the length of the message.
Intent recognise(const QString &raw)
{
    // q is taken from the whole normalised message, not only from the request, and several
    // branches below prefer it over the unquoted words.
    const QString m = normaliseQuotes(raw).trimmed();
    const QString q = quoted(m);

    // Checked first, by a case-sensitive upper-case marker plus a case-insensitive phrase, so a
    // transcript full of commands never reaches the tool branches.
    if (m.contains(QStringLiteral("TRANSCRIPT:")) && has(m, QStringLiteral("meeting notes")))
        return make(IntentKind::MeetingNotes);
    {
        // Fail needs a trigger word with "error" or "failure" somewhere after it, because the
        // second search starts at the trigger's end: "simulate an error" matches, "an error,
        // simulate" does not.
        const auto trigger = find(m, QStringLiteral("\\b(?:simulate|trigger|fake|force|test)\\b"));
        if ((trigger.hasMatch() &&
             find(m.mid(trigger.capturedEnd()), QStringLiteral("\\b(?:error|failure)\\b"))
                 .hasMatch()) ||
            has(m, QStringLiteral("\\bfail on purpose\\b")))
            return make(IntentKind::Fail);
    }

    // Tool intents come before the mail, calendar and service words, so "read the file ~/mail.txt"
    // reads a file instead of answering about mail.
    if (const auto request = requestIn(m)) {
        const QString &r = request->text;
        // The request's argument: the first quoted text after `from`, unless a negation
        // comes before it.
        const auto argumentAfter = [&r](qsizetype from, QChar mark) -> std::optional<QString> {
            qsizetype at = -1;
            const auto text = between(r, mark, mark, from, &at);
            // Also nothing when the pair is unclosed or empty.
            if (!text || negatedBefore(r, at))
                return std::nullopt;
            return text->trimmed();
        };
        // An immediately invoked lambda lets each branch return early. nullopt falls through to
        // the word checks below.
        const auto intent = [&]() -> std::optional<Intent> {
            // Commands.
            if (auto v = find(r, QStringLiteral("^(?:run|execute|exec)\\b")); v.hasMatch()) {
                // This branch always returns from the lambda once the request starts with
                // run/execute/exec, so such a request never becomes another tool intent. "run the
                // app X" opens an app unless a negation comes before X.
                if (auto app = find(r, QStringLiteral("^(?:run|execute)\\s+(?:the\\s+|a\\s+)?"
                                                      "app(?:lication)?\\s+(.+)$"));
                    app.hasMatch() && !negatedBefore(r, app.capturedStart(1)))
                    return make(IntentKind::OpenApp, cleanArgument(app.captured(1)));
                // Back-ticks are tried before double quotes, each search starting after the verb.
                // A mark with a negation anywhere before its opening quote gives nothing.
                for (const QChar mark : {u'`', u'"'})
                    if (auto command = argumentAfter(v.capturedEnd(), mark))
                        return make(IntentKind::RunCommand, *command);
                // Without quotes: "please run echo hi" says it plainly; a polite question
                // needs the word "command" ("could you run the command df -h?"), so that
                // "can you run faster than me?" runs nothing.
                const QString plain =
                    request->polite
                        ? QStringLiteral("^(?:run|execute)\\s+(?:the\\s+)?(?:shell\\s+)?"
                                         "command\\s+(.+)$")
                        : QStringLiteral("^(?:run|execute)\\s+(?:the\\s+)?(?:(?:shell\\s+)?"
                                         "command\\s+)?(.+)$");
                // A quoted command was refused above; a negation anywhere refuses a plain one.
                const bool quotes = r.contains(u'`') || r.contains(u'"');
                // Example: "please run echo hi thanks" is not polite, so the plain pattern
                // captures "echo hi thanks", and cleanArgument cuts it to "echo hi".
                if (auto c = find(r, plain);
                    c.hasMatch() && !quotes && !negatedBefore(r, r.size())) {
                    const QString command = cleanArgument(c.captured(1));
                    // An argument that cleans to nothing, as in "run .", gives no command.
                    if (!command.isEmpty())
                        return make(IntentKind::RunCommand, command);
                }
                // A run request without a usable command ends the tool search and falls through to
                // the word checks.
                return std::nullopt;
            }

            // Three anchored forms: a capture verb plus "screenshot" (or "screen shot"), the word
            // alone, or "capture/grab the screen".
            if (has(r,
                    QStringLiteral("^(?:take|grab|capture|make|get)\\s+(?:me\\s+)?(?:a\\s+|an?\\s+"
                                   "new\\s+)?screen\\s?shot\\b|^screen\\s?shot\\b|"
                                   "^(?:capture|grab)\\s+(?:my\\s+|the\\s+)?screen\\b")))
                return make(IntentKind::Screenshot);

            // The request must start with "copy" and mention the clipboard somewhere. The text
            // comes from the quoted part of the message, else from the words between "copy" and
            // "to the clipboard", else a fixed greeting.
            if (has(r, QStringLiteral("^copy\\b")) && has(r, QStringLiteral("\\bclipboard\\b"))) {
                QString text = q;
                if (text.isEmpty()) {
                    const auto c = find(r, QStringLiteral("^copy\\s+(.+)\\s+(?:to|onto|into|on)\\s+"
                                                          "(?:the\\s+|my\\s+)?clipboard"));
                    text = c.hasMatch() ? cleanArgument(c.captured(1)) : QString();
                }
                if (text.isEmpty())
                    text = QStringLiteral("Hello from Velmora");
                return make(IntentKind::CopyToClipboard, text);
            }
            // Anchored read verbs followed by an optional "what's on/in" and "the/my clipboard"
            // ask to read it.
            if (has(r, QStringLiteral("^(?:show|read|get|check|print|display|paste)\\s+(?:me\\s+)?"
                                      "(?:what(?:'s|\\s+is)\\s+(?:on|in)\\s+)?(?:the\\s+|my\\s+)?"
                                      "clipboard\\b")))
                return make(IntentKind::ReadClipboard);

            if (auto t =
                    find(r, QStringLiteral("^type\\s+(?:out\\s+)?(?:the\\s+(?:text|words?)\\s+)?"
                                           "(.+)$"));
                t.hasMatch()) {
                // Quoted text wins; otherwise "type out hello world please" gives "hello world".
                // Nothing is typed when both are empty.
                const QString text = q.isEmpty() ? cleanArgument(t.captured(1)) : q;
                if (!text.isEmpty())
                    return make(IntentKind::TypeText, text);
            }

            // Files.
            if (auto f =
                    find(r, QStringLiteral("^replace\\s+\"([^\"]+)\"\\s+with\\s+\"([^\"]*)\"\\s+"
                                           "in\\s+(?:the\\s+)?(?:file\\s+)?(\\S+)"));
                f.hasMatch())
                return make(IntentKind::EditFile, cleanPath(f.captured(3)), f.captured(1),
                            f.captured(2));
            // This form and the replace form just above accept only double-quoted text; the
            // content here and the replacement there may be empty. The quoted forms are tried
            // before the unquoted ones, so "write "x" to a.txt" never reaches them.
            if (auto f =
                    find(r, QStringLiteral("^(?:write|save|put)\\s+\"([^\"]*)\"\\s+"
                                           "(?:to|into|in)\\s+(?:the\\s+)?(?:file\\s+)?(\\S+)"));
                f.hasMatch())
                return make(IntentKind::WriteFile, cleanPath(f.captured(2)), f.captured(1));
            // Unquoted content: "create a file called notes.txt with buy milk" gives path
            // notes.txt and content "buy milk", unless something in the message is quoted, in
            // which case that text is the content. Up to three articles may come before "file".
            if (auto f =
                    find(r, QStringLiteral("^(?:write|create|make|save)\\s+(?:(?:a|an|the|new)"
                                           "\\s+){0,3}(?:text\\s+)?file\\s+(?:called\\s+|named\\s+|"
                                           "at\\s+)?(\\S+)\\s+(?:with|containing|saying|that\\s+"
                                           "says)\\s+(.+)$"));
                f.hasMatch())
                return make(IntentKind::WriteFile, cleanPath(f.captured(1)),
                            q.isEmpty() ? cleanArgument(f.captured(2)) : q);
            // A file request without content writes a fixed greeting, and an absent name falls
            // back to a fixed path in the home directory.
            if (auto f = find(
                    r, QStringLiteral("^(?:write|create|make)\\s+(?:(?:a|an|the|new)\\s+)"
                                      "{0,3}(?:text\\s+)?file\\b(?:\\s+(?:called\\s+|named\\s+|"
                                      "at\\s+)?(\\S+))?"));
                f.hasMatch()) {
                const QString path = cleanPath(f.captured(1));
                return make(IntentKind::WriteFile,
                            path.isEmpty() ? QStringLiteral("~/velmora-hello.txt") : path,
                            QStringLiteral("Hello from Velmora!\n"));
            }
            // ReadFile when the word "file" or "contents of" is named.
            if (auto f =
                    find(r, QStringLiteral("^(?:read|show|cat|display|print|open)\\s+(?:me\\s+)?"
                                           "(?:the\\s+)?(?:file|contents?\\s+of)\\s+(?:the\\s+"
                                           "file\\s+)?(\\S+)"));
                f.hasMatch())
                return make(IntentKind::ReadFile, cleanPath(f.captured(1)));
            // A bare path starting with ~, / or ./ also reads a file. It is tried before web
            // addresses, so "open ./notes.md" reads the file.
            if (auto f = find(r, QStringLiteral("^(?:read|show|cat|open)\\s+((?:~|/|\\./)\\S*)"));
                f.hasMatch())
                return make(IntentKind::ReadFile, cleanPath(f.captured(1)));

            // Web addresses.
            if (auto u =
                    find(r, QStringLiteral(
                                "^(?:open|go\\s+to|visit|browse(?:\\s+to)?|navigate\\s+to|load)"
                                "\\s+(?:the\\s+)?(?:website\\s+|site\\s+|page\\s+|url\\s+|"
                                "web\\s+address\\s+|link\\s+)?((?:https?://)?(?:[\\w-]+\\.)+"
                                "[a-z]{2,}(?::\\d+)?(?:[/?#]\\S*)?)"));
                u.hasMatch()) {
                QString url = cleanPath(u.captured(1));
                if (!has(url, QStringLiteral("^https?://")))
                    url.prepend(QStringLiteral("https://"));
                return make(IntentKind::OpenUrl, url);
            }
            if (has(r, QStringLiteral("^(?:open|visit|browse|go\\s+to|show)\\b")))
                if (auto u = find(r, QStringLiteral("(https?://\\S+)"));
                    u.hasMatch() && !negatedBefore(r, u.capturedStart(1)))
                    return make(IntentKind::OpenUrl, cleanPath(u.captured(1)));
            return std::nullopt;
        }();
        // A request that matched no tool pattern goes on to the word checks instead of ending
        // here.
        if (intent)
            return *intent;
    }

    // Accounts of the service (answered from the service's side, never a local tool).
    if (has(m, QStringLiteral("\\b(?:e-?mails?|mail|inbox|gmail)\\b")))
        return make(IntentKind::Mail);
    // Mail is checked just before this line, so a message that names both mail and a meeting
    // counts as Mail. Both words are searched anywhere in the message, whether or not it is a
    // request.
    if (has(m, QStringLiteral("\\b(?:calendar|schedule|agenda|meetings?|appointments?)\\b")))
        return make(IntentKind::Calendar);
    // The first table row found as a whole word picks the provider.
    for (const auto &word : kServiceWords)
        if (has(m, QStringLiteral("\\b(?:") + QString::fromLatin1(word.pattern) +
                       QStringLiteral(")\\b")))
            return make(IntentKind::Service, QString::fromLatin1(word.provider));

    // Opening an app is tried only after the words above, so "open my calendar" gives Calendar,
    // not OpenApp.
    if (const auto request = requestIn(m)) {
        if (auto a = find(request->text,
                          QStringLiteral("^(?:open|launch|start)\\s+(?:up\\s+)?(?:the\\s+|my\\s+)?"
                                         "(?:app(?:lication)?\\s+)?(.+)$"));
            a.hasMatch() && !negatedBefore(request->text, a.capturedStart(1))) {
            // Quoted text wins over the words after the verb.
            QString name = q.isEmpty() ? cleanArgument(a.captured(1)) : q;
            // Trailing words that are not the app's name, taken off one by one.
            thread_local const QRegularExpression suffix(
                QStringLiteral("\\s+(?:app(?:lication)?|for\\s+me|please)$"),
                QRegularExpression::CaseInsensitiveOption);
            // At most three trailing words are cut, each looked for in the last 24 characters
            // only. Trace for "open the editor app for me": cleanArgument drops " for me", this
            // loop drops " app", and the name is "editor".
            for (int i = 0; i < 3; ++i) {
                const QString end = name.right(std::min<qsizetype>(name.size(), 24));
                const auto cut = suffix.match(end);
                if (!cut.hasMatch())
                    break;
                name.chop(cut.capturedLength());
            }
            // An empty name gives no intent, and the fixed-reply checks follow.
            if (!name.isEmpty())
                return make(IntentKind::OpenApp, name);
        }
    }

    // Writing words anywhere in the message pick the scripted draft-and-revise reply.
    if (has(m, QStringLiteral("\\b(poem|haiku|draft|revise|rewrite|limerick|slogan|tagline)\\b")))
        return make(IntentKind::Revise);
    // A greeting counts only at the very start of the message.
    if (has(m, QStringLiteral("^(hi|hello|hey|howdy|yo|good\\s+(morning|afternoon|evening))\\b")))
        return make(IntentKind::Greeting);
    if (has(m, QStringLiteral(
                   "\\bwhat(?:'s|\\s+is)\\s+the\\s+(?:time|date)\\b|\\bwhat\\s+time\\s+is\\s+it\\b|"
                   "\\bwhat\\s+day\\s+is\\s+(?:it|today)\\b")))
        return make(IntentKind::Time);
    if (has(m, QStringLiteral("\\b(who\\s+are\\s+you|your\\s+name|what\\s+are\\s+you)\\b")))
        return make(IntentKind::Identity);
    // Anything unmatched, including a mentioned or negated command, gets the help answer.
    return make(IntentKind::Help);
}

// Sends the text as word chunks, one "text" event each, pausing between them, and stops once the
// channel is no longer alive. Each chunk carries its blanks, so the chunks joined give back the
// text.
void streamText(TurnChannel &channel, const QString &text, int wordDelayMs)
{
    // Leading blanks go with the first word and the others trail their word: "  hi there " becomes
    // "  hi " and "there ".
    thread_local const QRegularExpression words(QStringLiteral("\\s*\\S+\\s*"));
    auto it = words.globalMatch(text);
    qsizetype covered = 0;
    while (it.hasNext() && channel.alive()) {
        const auto m = it.next();
        channel.send(QJsonObject{{"type", "text"}, {"text", m.captured()}});
        covered = m.capturedEnd();
        channel.pause(wordDelayMs);
    }
    // Text made only of blanks has no match and goes out whole as one event. covered is also 0
    // when the channel died before the first chunk, but alive() then stops the send.
    if (covered == 0 && !text.isEmpty() && channel.alive()) // only blanks
        channel.send(QJsonObject{{"type", "text"}, {"text", text}});
}

namespace {

// An event with only a type, used for "done" and "text_reset".
QJsonObject event(const char *type)
{
    return QJsonObject{{"type", type}};
}

QString shortText(const QString &text, qsizetype max)
{
    // The three dots come after the cut, so a shortened result is max + 3 long.
    return text.size() <= max ? text : text.left(max) + QStringLiteral("...");
}

QString fenced(const QString &text)
{
    // Shortened to 3000 characters, with trailing newlines dropped so the closing fence comes
    // right after the last line.
    QString body = shortText(text, 3000);
    while (body.endsWith(u'\n'))
        body.chop(1);
    return QStringLiteral("```\n") + body + QStringLiteral("\n```");
}

void finish(TurnChannel &ch, const QJsonArray &summary)
{
    // A "tool_summary" is sent only when a step was recorded; "done" always follows.
    if (!summary.isEmpty())
        ch.send(QJsonObject{{"type", "tool_summary"}, {"tools", summary}});
    ch.send(event("done"));
}

// The tool call plus the user-facing strings of one step; service labels the step in the summary.
struct ToolStep
{
    QString tool;
    QJsonObject arguments;
    QString service; // "terminal", "files", "web", "system"
    QString plan;    // the plan acknowledgement
    QString status;  // the progress line while it runs
    QString done;    // step description on success
    QString failed;  // step description on failure
};

// Runs one local tool through the client. nullopt: the turn is over (an "error" event has
// been sent, or the client is gone).
std::optional<ToolOutcome> useTool(TurnChannel &ch, const TurnInput &in, const ToolStep &step,
                                   QJsonArray &summary)
{
    // The plan and status are sent and paced before the client is asked, so the user sees them
    // even when the call fails.
    ch.send(QJsonObject{{"type", "plan"}, {"ack", step.plan}});
    ch.pause(250);
    ch.send(QJsonObject{{"type", "tool_status"}, {"tool", step.tool}, {"status", step.status}});
    ch.pause(150);
    // A client that left during the pauses is not asked to run the tool.
    if (!ch.alive())
        return std::nullopt;
    auto outcome = ch.callTool(step.tool, step.arguments);
    // An empty outcome is reported to the user as no result within in.toolTimeoutSeconds. The
    // events go out only while the client is still there.
    if (!outcome) {
        if (ch.alive()) {
            ch.send(QJsonObject{
                {"type", "step_done"}, {"description", step.failed}, {"status", "failed"}});
            ch.send(QJsonObject{
                {"type", "error"},
                {"error", QStringLiteral("No result for %1 within %2 seconds; the local tool did "
                                         "not answer.")
                              .arg(step.tool)
                              .arg(in.toolTimeoutSeconds)}});
        }
        return std::nullopt;
    }
    // A tool that answered with an error still counts as a finished step. It is marked failed in
    // the event and in the summary, and the outcome is returned so the caller can word the reply.
    const QString description = outcome->isError ? step.failed : step.done;
    const QString status = outcome->isError ? QStringLiteral("failed") : QStringLiteral("done");
    ch.send(QJsonObject{{"type", "step_done"}, {"description", description}, {"status", status}});
    summary.append(QJsonObject{{"tool", step.tool},
                               {"service", step.service},
                               {"summary", description},
                               {"status", status}});
    ch.pause(150);
    return outcome;
}

QString helpText(const TurnInput &in)
{
    // %1 is the agent name. The examples follow the forms that recognise accepts.
    return QStringLiteral(
               "I'm %1, running on the local Velmora development server. Here is what I can do "
               "for you right now:\n\n"
               "- **Run a command**: \"run `ls ~`\"\n"
               "- **Read a file**: \"read the file ~/.bashrc\"\n"
               "- **Write a file**: \"write \"hello\" to ~/hello.txt\"\n"
               "- **Edit a file**: \"replace \"hello\" with \"goodbye\" in ~/hello.txt\"\n"
               "- **Take a screenshot**: \"take a screenshot\"\n"
               "- **Read or fill the clipboard**: \"what's on my clipboard?\" or \"copy \"hi\" to "
               "my clipboard\"\n"
               "- **Open a web address**: \"open example.com\"\n"
               "- **Open an app**: \"open Firefox\"\n"
               "- **Type text**: \"type \"hello world\"\"\n"
               "- **Check mail or your calendar**: \"summarize my unread emails\", \"check my "
               "schedule for today\"\n"
               "- **Draft and revise**: \"write a haiku\"\n"
               "- **Show a failure**: \"simulate an error\"")
        .arg(in.agentName);
}

// Runs the one tool that an action intent names and words the reply from its outcome, then closes
// with finish. Each case returns without "done" when useTool ends the turn, because an error event
// has already been sent or the client is gone.
void runToolIntent(TurnChannel &ch, const TurnInput &in, const Intent &intent)
{
    QJsonArray summary;
    // Back-ticks make commands and paths show as inline code.
    const auto tick = [](const QString &s) {
        return QStringLiteral("`") + s + QStringLiteral("`");
    };
    // The usual answer: "<failed>: <the tool's error>", or `done`.
    const auto answer = [&ch](const auto &out, const QString &failed, const QString &done) {
        streamText(ch, out.isError ? failed + ": " + QString::fromStdString(out.text) : done);
    };
    switch (intent.kind) {
    case IntentKind::RunCommand: {
        const QString cmd = intent.a;
        const auto out =
            useTool(ch, in,
                    {"run_command", QJsonObject{{"command", cmd}}, "terminal",
                     "I'll run " + tick(cmd) + " on your computer.", "Running " + tick(cmd) + "...",
                     "Ran " + tick(cmd), "Could not run " + tick(cmd)},
                    summary);
        if (!out)
            return;
        if (out->isError) {
            streamText(ch,
                       "I couldn't run " + tick(cmd) + ": " + QString::fromStdString(out->text));
        } else {
            const QString text = QString::fromStdString(out->text);
            // An exit-code line is recognised only at the very end of the output, with nothing but
            // blanks after it. For "hi\n[exit code: 0]\n", the reply holds the fenced output,
            // marker line included, followed by "It exited with code 0."
            const auto exit = find(text, QStringLiteral("\\[exit code: (\\d+)\\]\\s*$"));
            // "printed nothing" is used only when the output is blank and there is no exit-code
            // line.
            QString reply = text.trimmed().isEmpty() && !exit.hasMatch()
                                ? tick(cmd) + " ran and printed nothing."
                                : "Here's the output of " + tick(cmd) + ":\n\n" + fenced(text);
            if (exit.hasMatch())
                reply += "\n\nIt exited with code " + exit.captured(1) + ".";
            streamText(ch, reply);
        }
        break;
    }
    case IntentKind::ReadFile: {
        const QString path = intent.a;
        const auto out = useTool(ch, in,
                                 {"read_project_file", QJsonObject{{"path", path}}, "files",
                                  "I'll read " + tick(path) + ".", "Reading " + tick(path) + "...",
                                  "Read " + tick(path), "Could not read " + tick(path)},
                                 summary);
        if (!out)
            return;
        const QString text = QString::fromStdString(out->text);
        // An error, an empty file and content each get their own wording; content is fenced and
        // capped at 3000 characters.
        if (out->isError)
            streamText(ch, "I couldn't read " + tick(path) + ": " + text);
        else if (text.isEmpty())
            streamText(ch, tick(path) + " is empty.");
        else
            streamText(ch, "Here's " + tick(path) + ":\n\n" + fenced(text));
        break;
    }
    case IntentKind::WriteFile: {
        const QString path = intent.a;
        const auto out =
            useTool(ch, in,
                    {"write_project_file", QJsonObject{{"path", path}, {"content", intent.b}},
                     "files", "I'll write " + tick(path) + ".", "Writing " + tick(path) + "...",
                     "Wrote " + tick(path), "Could not write " + tick(path)},
                    summary);
        if (!out)
            return;
        // The count is the length of the content that was sent (intent.b), not a figure taken from
        // the tool.
        answer(*out, "I couldn't write " + tick(path),
               QStringLiteral("Done. I wrote %1 characters to %2.")
                   .arg(intent.b.size())
                   .arg(tick(path)));
        break;
    }
    case IntentKind::EditFile: {
        const QString path = intent.a;
        const auto out =
            useTool(ch, in,
                    {"edit_file",
                     QJsonObject{{"path", path}, {"old_text", intent.b}, {"new_text", intent.c}},
                     "files", "I'll edit " + tick(path) + ".", "Editing " + tick(path) + "...",
                     "Edited " + tick(path), "Could not edit " + tick(path)},
                    summary);
        if (!out)
            return;
        answer(*out, "I couldn't edit " + tick(path),
               "Done. I replaced \"" + intent.b + "\" with \"" + intent.c + "\" in " + tick(path) +
                   ".");
        break;
    }
    case IntentKind::Screenshot: {
        const auto out = useTool(
            ch, in,
            {"take_screenshot", QJsonObject{}, "system", "I'll take a screenshot of your screen.",
             "Capturing the screen...", "Took a screenshot", "Screenshot failed"},
            summary);
        if (!out)
            return;
        const QString text = QString::fromStdString(out->text);
        // A data URL is described by its size instead of being streamed. Base64 holds 3 bytes in 4
        // characters, so 4096 characters after the prefix give 4096*3/4/1024 = 3 KB, rounded down.
        const QString prefix = QStringLiteral("data:image/png;base64,");
        if (out->isError)
            streamText(ch, "The screenshot failed: " + text);
        else if (text.startsWith(prefix))
            streamText(ch,
                       QStringLiteral("I took a screenshot of your screen (a PNG of about %1 KB).")
                           .arg((text.size() - prefix.size()) * 3 / 4 / 1024));
        else
            streamText(ch, "I took a screenshot: " + text);
        break;
    }
    case IntentKind::ReadClipboard: {
        const auto out = useTool(ch, in,
                                 {"read_clipboard", QJsonObject{}, "system",
                                  "I'll look at your clipboard.", "Reading the clipboard...",
                                  "Read the clipboard", "Could not read the clipboard"},
                                 summary);
        if (!out)
            return;
        const QString text = QString::fromStdString(out->text);
        // The literal "Clipboard is empty" answer is treated like empty output. Content is cut to
        // 1000 characters before fencing.
        if (out->isError)
            streamText(ch, "I couldn't read your clipboard: " + text);
        else if (text.isEmpty() || text == QStringLiteral("Clipboard is empty"))
            streamText(ch, QStringLiteral("Your clipboard is empty."));
        else
            streamText(ch, "Your clipboard holds:\n\n" + fenced(shortText(text, 1000)));
        break;
    }
    case IntentKind::CopyToClipboard: {
        const auto out = useTool(ch, in,
                                 {"copy_to_clipboard", QJsonObject{{"text", intent.a}}, "system",
                                  "I'll put that on your clipboard.", "Copying to the clipboard...",
                                  "Copied to the clipboard", "Could not copy to the clipboard"},
                                 summary);
        if (!out)
            return;
        // At most 100 characters of the copied text are echoed back.
        answer(*out, QStringLiteral("I couldn't copy that"),
               "I copied \"" + shortText(intent.a, 100) + "\" to your clipboard.");
        break;
    }
    case IntentKind::OpenUrl: {
        const auto out =
            useTool(ch, in,
                    {"open_url", QJsonObject{{"url", intent.a}}, "web",
                     "I'll open " + intent.a + " in your browser.", "Opening " + intent.a + "...",
                     "Opened " + intent.a, "Could not open " + intent.a},
                    summary);
        if (!out)
            return;
        answer(*out, "I couldn't open " + intent.a, "I opened " + intent.a + " in your browser.");
        break;
    }
    case IntentKind::OpenApp: {
        const auto out = useTool(ch, in,
                                 {"open_app", QJsonObject{{"name", intent.a}}, "system",
                                  "I'll open " + intent.a + ".", "Opening " + intent.a + "...",
                                  "Opened " + intent.a, "Could not open " + intent.a},
                                 summary);
        if (!out)
            return;
        answer(*out, "I couldn't open " + intent.a, "I opened " + intent.a + ".");
        break;
    }
    case IntentKind::TypeText: {
        const auto out = useTool(ch, in,
                                 {"type_text", QJsonObject{{"text", intent.a}}, "system",
                                  "I'll type that into the focused window.", "Typing...",
                                  "Typed the text", "Could not type the text"},
                                 summary);
        if (!out)
            return;
        answer(*out, QStringLiteral("I couldn't type that"),
               "I typed \"" + shortText(intent.a, 100) + "\" into the focused window.");
        break;
    }
    // Non-tool kinds end here without any event; runTurn sends only tool kinds to this function.
    default:
        return;
    }
    // Reached only after a tool returned an outcome.
    finish(ch, summary);
}

// The canned texts of one provider's scripted turn: label, connect prompt, plan, status, tool
// name, step description and final reply.
struct AccountScript
{
    const char *provider;
    const char *name;
    const char *connectMessage;
    const char *plan;
    const char *status;
    const char *tool;
    const char *step;
    const char *reply;
};

const AccountScript *accountScript(const QString &provider)
{
    // Fixed sample data. Only these four provider ids have a script.
    static const AccountScript scripts[] = {
        {"gmail", "Gmail", "Connect Gmail so I can read and summarise your inbox.",
         "I'll go through your unread email.", "Reading your unread emails...",
         "GMAIL_FETCH_EMAILS", "Fetched 4 unread emails",
         "You have **4 unread emails**:\n\n"
         "1. **Maya Chen**: the Q3 launch deck needs your comments by Thursday.\n"
         "2. **Sam Okafor**: the API review moved to 14:00; he attached the new schema.\n"
         "3. **GitHub**: two pull requests are waiting for your review.\n"
         "4. **Billing**: your invoice for this month is ready.\n\n"
         "The first two need an answer today. Want me to draft replies?"},
        {"googlecalendar", "Google Calendar",
         "Connect Google Calendar so I can check your schedule.", "I'll check today's schedule.",
         "Reading today's calendar...", "GOOGLECALENDAR_LIST_EVENTS", "Found 3 events today",
         "Today you have **3 events**:\n\n"
         "- **09:30** Stand-up (15 min)\n"
         "- **11:00** One-to-one with Maya Chen\n"
         "- **14:00** API review with Sam Okafor\n\n"
         "You're free after 15:00, a good slot for focused work."},
        {"slack", "Slack", "Connect Slack so I can read your channels.", "I'll look through Slack.",
         "Reading recent Slack messages...", "SLACK_FETCH_MESSAGES", "Read 3 channels",
         "In Slack, **#launch** is discussing the beta date, Sam asked you a question in "
         "**#backend** an hour ago, and there are 2 unread direct messages."},
        {"github", "GitHub", "Connect GitHub so I can look at your repositories.",
         "I'll check GitHub.", "Looking at your pull requests...", "GITHUB_LIST_PULL_REQUESTS",
         "Found 2 pull requests",
         "On GitHub, **2 pull requests** wait for your review: \"Add SQLite store\" and \"Fix "
         "flaky stream test\". One of your own has a failing check."},
    };
    // Exact match on the provider id; nullptr selects the generic reply.
    for (const auto &s : scripts)
        if (provider == QLatin1String(s.provider))
            return &s;
    return nullptr;
}

// The connection is checked first. An unconnected provider gets a plan line, a short reply, a
// "connect_prompt" event and "done", and no summary. A connected provider plays its script, or a
// generic search step when it has none.
void runAccountIntent(TurnChannel &ch, const QString &provider)
{
    const AccountScript *script = accountScript(provider);
    if (!ch.isConnected(provider.toStdString())) {
        // Without a script, the raw provider id is used as the shown name.
        const QString name = script ? QString::fromUtf8(script->name) : provider;
        const QString message = script ? QString::fromUtf8(script->connectMessage)
                                       : "Connect " + name + " so I can help with that.";
        ch.send(QJsonObject{{"type", "plan"}, {"ack", "Checking your " + name + " access..."}});
        ch.pause(300);
        streamText(ch, "I can't see your " + name + " account yet. Connect it and ask me again.");
        ch.send(QJsonObject{{"type", "connect_prompt"}, {"app", provider}, {"message", message}});
        ch.send(event("done"));
        return;
    }
    QJsonArray summary;
    if (script) {
        ch.send(QJsonObject{{"type", "plan"}, {"ack", script->plan}});
        ch.pause(300);
        ch.send(QJsonObject{
            {"type", "tool_status"}, {"tool", script->tool}, {"status", script->status}});
        ch.pause(700);
        ch.send(
            QJsonObject{{"type", "step_done"}, {"description", script->step}, {"status", "done"}});
        summary.append(QJsonObject{{"tool", script->tool},
                                   {"service", provider},
                                   {"summary", script->step},
                                   {"status", "done"}});
        ch.pause(200);
        streamText(ch, QString::fromUtf8(script->reply));
    } else {
        ch.send(QJsonObject{{"type", "tool_status"},
                            {"tool", provider},
                            {"status", "Checking " + provider + "..."}});
        ch.pause(500);
        // The summary names the generic tool from the id in upper case: "notion" gives
        // NOTION_SEARCH.
        summary.append(QJsonObject{{"tool", provider.toUpper() + "_SEARCH"},
                                   {"service", provider},
                                   {"summary", "Searched " + provider},
                                   {"status", "done"}});
        streamText(ch, "I checked " + provider + ". Nothing there needs your attention right now.");
    }
    finish(ch, summary);
}

// Turns the meeting-notes prompt of the meeting service into structured notes.
void runMeetingNotes(TurnChannel &ch, const QString &message)
{
    // Both sections are found by literal headers. 10 and 12 are the lengths of "MY NOTES:\n" and
    // "TRANSCRIPT:\n", so the mid calls start just past each header.
    const qsizetype notesAt = message.indexOf(QStringLiteral("MY NOTES:\n"));
    const qsizetype transcriptAt = message.indexOf(QStringLiteral("TRANSCRIPT:\n"));
    // Notes are read only when their header comes before the transcript's; otherwise they stay
    // empty.
    QString notes = notesAt >= 0 && transcriptAt > notesAt
                        ? message.mid(notesAt + 10, transcriptAt - notesAt - 10).trimmed()
                        : QString();
    QString transcript = transcriptAt >= 0 ? message.mid(transcriptAt + 12) : QString();
    // Everything from the closing instruction onward is cut, so it does not reach the summary.
    if (const qsizetype end = transcript.indexOf(QStringLiteral("\n\nGenerate meeting notes"));
        end >= 0)
        transcript = transcript.left(end);
    // simplified() turns newlines and runs of blanks into single spaces, so only end punctuation
    // splits sentences.
    transcript = transcript.simplified();
    if (notes == QStringLiteral("(no notes taken)"))
        notes.clear();

    // The lookbehind keeps the punctuation on its sentence and splits only at the blanks after it.
    thread_local const QRegularExpression sentenceEnd(QStringLiteral("(?<=[.!?])\\s+"));
    QStringList sentences = transcript.split(sentenceEnd, Qt::SkipEmptyParts);
    // The summary is the first two sentences; those same sentences can also appear in the lists
    // below.
    QString summary = sentences.mid(0, 2).join(u' ');
    if (summary.isEmpty())
        summary = QStringLiteral("The recording held no clear speech.");
    QStringList keyPoints;
    QStringList actions;
    thread_local const QRegularExpression actionWords(
        QStringLiteral("\\b(will|should|need(s)? to|must|todo|to-do|follow up|action item|let's|"
                       "by (monday|tuesday|wednesday|thursday|friday|tomorrow|next week))\\b"),
        QRegularExpression::CaseInsensitiveOption);
    // A sentence goes into at most one list, and action words win. Once five actions are held, a
    // further action sentence can still become a key point if it has four or more words. Key
    // points stop at four.
    for (const QString &s : sentences) {
        if (actionWords.match(s).hasMatch() && actions.size() < 5)
            actions << "- " + s;
        else if (s.split(u' ', Qt::SkipEmptyParts).size() >= 4 && keyPoints.size() < 4)
            keyPoints << "- " + s;
    }
    if (keyPoints.isEmpty())
        keyPoints << QStringLiteral("- No distinct topics were detected.");
    if (actions.isEmpty())
        actions << QStringLiteral("- No action items were mentioned.");
    QString details;
    if (!notes.isEmpty()) {
        // Each note line one bullet: a line typed as a list item keeps its text, not its marker.
        thread_local const QRegularExpression listMarker(
            QStringLiteral("^(?:[-*\u2022]|\\d+\\.)\\s+"));
        QStringList lines;
        for (const QString &line : notes.split(u'\n', Qt::SkipEmptyParts)) {
            // A leading "-", "*", bullet or "12."-style marker is removed, together with the
            // blanks after it.
            const QString text = line.trimmed().remove(listMarker);
            if (!text.isEmpty())
                lines << "- " + text;
        }
        if (!lines.isEmpty())
            details = "From your notes:\n" + lines.join(u'\n');
    }
    if (details.isEmpty())
        details = QStringLiteral("No notes were taken; these notes come from the transcript only.");
    ch.send(QJsonObject{{"type", "tool_status"}, {"status", "Structuring your meeting notes..."}});
    ch.pause(300);
    // The longer notes text streams with a 5 ms word delay.
    streamText(ch,
               "## Summary\n" + summary + "\n\n## Key Points\n" + keyPoints.join(u'\n') +
                   "\n\n## Action Items\n" + actions.join(u'\n') + "\n\n## Details\n" + details,
               5);
    ch.send(event("done"));
}

QString currentTimeText(const TurnInput &in)
{
    // The client's zone name is used when Qt knows it; an unknown or empty name falls back to UTC.
    // The zone id is shown after the time.
    QTimeZone zone(in.timezone.toUtf8());
    if (!zone.isValid())
        zone = QTimeZone::utc();
    const QDateTime now = QDateTime::currentDateTimeUtc().toTimeZone(zone);
    return QStringLiteral("It's %1 on %2 (%3).")
        .arg(now.toString(QStringLiteral("HH:mm")),
             now.toString(QStringLiteral("dddd, d MMMM yyyy")), QString::fromUtf8(zone.id()));
}

} // namespace

// Recognises the message once and dispatches on its kind. Tool kinds go to runToolIntent; Mail and
// Calendar map to fixed provider ids; Service takes the provider from the word table; the other
// kinds play fixed scripts here. Every case returns.
void runTurn(TurnChannel &ch, const TurnInput &in)
{
    const Intent intent = recognise(in.message);
    switch (intent.kind) {
    case IntentKind::RunCommand:
    case IntentKind::ReadFile:
    case IntentKind::WriteFile:
    case IntentKind::EditFile:
    case IntentKind::Screenshot:
    case IntentKind::ReadClipboard:
    case IntentKind::CopyToClipboard:
    case IntentKind::OpenUrl:
    case IntentKind::OpenApp:
    case IntentKind::TypeText:
        runToolIntent(ch, in, intent);
        return;
    case IntentKind::Mail:
        runAccountIntent(ch, QStringLiteral("gmail"));
        return;
    case IntentKind::Calendar:
        runAccountIntent(ch, QStringLiteral("googlecalendar"));
        return;
    case IntentKind::Service:
        runAccountIntent(ch, intent.a);
        return;
    case IntentKind::MeetingNotes:
        runMeetingNotes(ch, in.message);
        return;
    case IntentKind::Revise:
        ch.send(QJsonObject{{"type", "plan"}, {"ack", "Writing a first draft..."}});
        ch.pause(200);
        streamText(ch, QStringLiteral("Here's a first try:\n\nQuiet terminal\nthe cursor blinks "
                                      "and waits for me\nthe build is still red"));
        ch.pause(400);
        ch.send(QJsonObject{{"type", "tool_status"}, {"status", "Revising the draft..."}});
        ch.pause(500);
        // The draft streams first, and the reset event comes before the revised text in the
        // stream.
        ch.send(event("text_reset"));
        streamText(ch, QStringLiteral("Here's a haiku:\n\nQuiet terminal,\na cursor blinks, "
                                      "patient, warm;\nthe build turns green now."));
        ch.send(event("done"));
        return;
    // A simulated failure ends with an "error" event and no "done".
    case IntentKind::Fail:
        streamText(ch, QStringLiteral("Let me look into that..."));
        ch.send(QJsonObject{{"type", "tool_status"}, {"status", "Working on it..."}});
        ch.pause(400);
        ch.send(QJsonObject{{"type", "error"},
                            {"error", "The agent ran into a simulated failure. Try again, or ask "
                                      "for something else."}});
        return;
    case IntentKind::Greeting:
        // The user's name is added after a comma only when it is known.
        streamText(ch,
                   QStringLiteral("Hi%1! I'm %2. Ask me to run a command, read a file, check "
                                  "your inbox, or say \"help\" to see everything I can do.")
                       .arg(in.userName.isEmpty() ? QString() : ", " + in.userName, in.agentName));
        ch.send(event("done"));
        return;
    case IntentKind::Identity:
        streamText(ch, QStringLiteral("I'm %1, your Velmora agent. Right now I'm the scripted "
                                      "agent of the local development server, so my answers "
                                      "follow a script, but the tools I use on your computer are "
                                      "real.")
                           .arg(in.agentName));
        ch.send(event("done"));
        return;
    case IntentKind::Time:
        streamText(ch, currentTimeText(in));
        ch.send(event("done"));
        return;
    case IntentKind::Help: {
        QString text = helpText(in);
        // The "not sure" lead-in is added unless the message asked for help. The echoed message is
        // put on one line and cut to 80 characters, then three dots.
        if (!has(in.message, QStringLiteral("\\bhelp\\b|what can you|capabilit|what do you do")))
            text = "I'm not sure how to help with \"" + shortText(in.message.simplified(), 80) +
                   "\" yet. " + text;
        // The help text streams with a 15 ms word delay.
        streamText(ch, text, 15);
        ch.send(event("done"));
        return;
    }
    }
}

} // namespace devserver
