/*
 * Tests TypewriterManager's tokeniser and its token-by-token reveal. The tokeniser is checked
 * against a table of tricky strings and against referenceTokens, a grapheme-cluster definition, on
 * random input. Most reveal tests build the manager with a constant StepSource and call tick() by
 * hand, so each tick advances a known number of tokens and displayedText can be compared with the
 * first wordIndex tokens. Other tests feed later, longer, shorter or rewritten texts through
 * appendText and extendText, and two rely on the manager's own timer through
 * QTRY_COMPARE_WITH_TIMEOUT and qWait.
 */
#include "test_typewriter_manager.h"

#include "appstate/typewriter_manager.h"

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTextBoundaryFinder>
#include <QTest>

using velmora::TypewriterManager;

namespace {

// A step source that always returns the same count, so every manual tick reveals exactly that many
// tokens and the expected prefixes can be worked out in advance.
TypewriterManager::StepSource constantStep(int step)
{
    return [step] { return step; };
}

// Builds "w0 w1 … w{count-1}" with no trailing separator; words(3) gives "w0 w1 w2", which splits
// into three tokens.
QString words(int count, const QString &separator = QStringLiteral(" "))
{
    QStringList list;
    for (int i = 0; i < count; ++i)
        list << QStringLiteral("w%1").arg(i);
    return list.join(separator);
}

// What the reveal must show for the manager's current state.
QString expectedDisplay(const TypewriterManager &manager)
{
    // Once the reveal has finished and the index has reached the token count, the whole text is
    // expected, including any trailing characters that no token boundary has closed yet.
    if (!manager.isRevealing() && manager.wordIndex() >= manager.tokenCount())
        return manager.fullText();
    // Otherwise exactly the first wordIndex tokens are expected, joined with nothing between them.
    return TypewriterManager::splitPreservingWhitespace(manager.fullText())
        .mid(0, manager.wordIndex())
        .join(QString());
}

} // namespace

void TestTypewriterManager::tokenises_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("tokens");

    QTest::newRow("empty") << QString() << QStringList{};
    // Whitespace stays on the end of the word it follows, so "a\tb c" yields "a\t", "b " and a
    // last token with no whitespace.
    QTest::newRow("tab and space end words")
        << QStringLiteral("a\tb c") << QStringList{"a\t", "b ", "c"};
    QTest::newRow("leading spaces join the word")
        << QStringLiteral("  word") << QStringList{"  word"};
    // Only the first whitespace after a word closes the token; the second space begins the next
    // token along with "two\n".
    QTest::newRow("second space starts next token")
        << QStringLiteral("one  two\n") << QStringList{"one ", " two\n"};
    QTest::newRow("only whitespace") << QStringLiteral(" \n\t ") << QStringList{" \n\t "};
    QTest::newRow("line breaks") << QStringLiteral("x\n\n\ny") << QStringList{"x\n", "\n\ny"};
    // CR LF forms a single cluster that is not exactly a line feed, so it counts as part of the
    // word rather than as whitespace.
    QTest::newRow("CR LF is one non-whitespace character")
        << QStringLiteral("a\r\nb c") << QStringList{"a\r\nb ", "c"};
    QTest::newRow("lone CR is not whitespace") << QStringLiteral("a\rb") << QStringList{"a\rb"};
    QTest::newRow("no-break space is not whitespace")
        << QStringLiteral("a\u00a0b") << QStringList{"a\u00a0b"};
    // The space and U+0301 form one cluster that is not exactly a space, so no token ends there.
    QTest::newRow("space with combining mark is not whitespace")
        << QStringLiteral("a \u0301b c") << QStringList{"a \u0301b ", "c"};
    // Skin-tone modifiers and regional-indicator pairs stay whole inside their token.
    QTest::newRow("emoji and flags")
        << QStringLiteral("ok 👍🏽 🇫🇷\n") << QStringList{"ok ", "👍🏽 ", "🇫🇷\n"};
    // Whether a space joins a following spacing mark depends on the script of the nearest
    // letter before it, however many digits or emoji lie between.
    const QString digits(32, u'1');
    QTest::newRow("Latin far before a space and a Devanagari mark")
        << u"ab"_qs + digits + u" \u0903z"_qs << QStringList{u"ab"_qs + digits + u" \u0903z"_qs};
    QTest::newRow("Latin far before a space and a Thai mark")
        << u"ab"_qs + digits + u" \u0E31z"_qs << QStringList{u"ab"_qs + digits + u" \u0E31z"_qs};
    QTest::newRow("emoji between Latin and the mark")
        << u"a"_qs + u"😀"_qs.repeated(20) + u" \u0903"_qs
        << QStringList{u"a"_qs + u"😀"_qs.repeated(20) + u" \u0903"_qs};
    // With a Devanagari letter as the nearest letter, these rows expect the space to stand alone
    // and end a token, so the mark starts the next one.
    QTest::newRow("Devanagari far before the space")
        << u"\u0915"_qs + digits + u" \u0903z"_qs
        << QStringList{u"\u0915"_qs + digits + u" "_qs, u"\u0903z"_qs};
    QTest::newRow("no letter before the space")
        << digits + u" \u0903z"_qs << QStringList{digits + u" "_qs, u"\u0903z"_qs};
}

void TestTypewriterManager::tokenises()
{
    QFETCH(QString, text);
    QFETCH(QStringList, tokens);
    const QStringList actual = TypewriterManager::splitPreservingWhitespace(text);
    QCOMPARE(actual, tokens);
    // Joining the tokens must rebuild the input exactly, so no character is dropped or duplicated.
    QCOMPARE(actual.join(QString()), text);
}

// The definition itself: walk grapheme clusters; whitespace is a cluster that is exactly one
// space, line feed or tab; a token ends after each whitespace cluster that follows a word.
QStringList referenceTokens(const QString &text)
{
    QStringList tokens;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype tokenStart = 0, position = 0;
    bool lastWasWord = false;
    // toNextBoundary returns -1 after the last boundary; each pass handles the cluster from
    // position up to next.
    for (qsizetype next = finder.toNextBoundary(); next != -1; next = finder.toNextBoundary()) {
        const QString cluster = text.mid(position, next - position);
        // CR LF is one character. Qt's finder splits it after some extending marks
        // ("\uFF9E\r\n"); the rule here is the one the reveal promises.
        const bool crlf = cluster == u"\n" && position > 0 && text.at(position - 1) == u'\r';
        const bool whitespace =
            !crlf && (cluster == u" " || cluster == u"\n" || cluster == u"\t");
        if (!whitespace) {
            lastWasWord = true;
        } else if (lastWasWord) {
            tokens.append(text.mid(tokenStart, next - tokenStart));
            tokenStart = next;
            lastWasWord = false;
        }
        position = next;
    }
    // The tail is a final word with no trailing whitespace, or text that is only whitespace and so
    // never closed a token; empty text yields no tokens.
    if (tokenStart < text.size())
        tokens.append(text.mid(tokenStart));
    return tokens;
}

void TestTypewriterManager::tokeniserMatchesGraphemeReference()
{
    // Pieces that change cluster boundaries next to whitespace: combining and spacing marks,
    // joiners, emoji modifiers, prepended marks, CR, regional indicators, Hangul jamo.
    const QStringList pieces{
        u"a"_qs, u" "_qs, u"\n"_qs, u"\t"_qs, u"\r"_qs, u"\u0301"_qs, u"\u200d"_qs,
        u"\U0001F44D"_qs, u"\U0001F3FD"_qs, u"\u0600"_qs, u"\u0903"_qs, u"\U0001F1EB"_qs,
        u"\uFF9E"_qs, u"\u1100"_qs, u"\u1161"_qs, u"\u00e9"_qs, u"\u0915"_qs, u"\u3099"_qs,
        u"\u304B"_qs, u"\u4E2D"_qs, u"\uAC00"_qs, u"\U0001F3FB"_qs, u"\U0001F600"_qs, u"\u0E33"_qs};
    // Fixed seed so any failing string comes back on the next run.
    QRandomGenerator random(7);
    for (int round = 0; round < 3000; ++round) {
        QString text;
        // Each string has between 1 and 24 pieces.
        const int length = 1 + random.bounded(24);
        for (int i = 0; i < length; ++i)
            text += pieces.at(random.bounded(int(pieces.size())));
        const QStringList expected = referenceTokens(text);
        const QStringList actual = TypewriterManager::splitPreservingWhitespace(text);
        // Reports hex code units and token sizes rather than the text itself, since the pieces are
        // mostly invisible or combining characters.
        if (actual != expected) {
            QString codes;
            // Iterates UTF-16 code units, so characters outside the BMP appear as their two
            // surrogates.
            for (QChar c : text)
                codes += QString::number(c.unicode(), 16) + u' ';
            const auto show = [](const QStringList &tokens) {
                QStringList out;
                for (const QString &t : tokens)
                    out << QString::number(t.size());
                return out.join(u',');
            };
            QFAIL(qPrintable(u"tokens differ for "_qs + codes + u": expected sizes "_qs +
                             show(expected) + u", got "_qs + show(actual)));
        }
    }
}

void TestTypewriterManager::revealsWithinTicks_data()
{
    QTest::addColumn<int>("step");
    QTest::addColumn<QStringList>("shownAfterEachTick");

    // Ten words, each ending in a space, then "  \n": "w9 " closes on the first space and " \n"
    // becomes an eleventh token. With step 3 the prefixes are 3, 6, 9, then all 11; with 4, they
    // are 4, 8, 11; with 5, they are 5, 10, 11.
    const QString text = words(10) + QStringLiteral("  \n");
    const QStringList tokens = TypewriterManager::splitPreservingWhitespace(text);
    auto prefix = [&](int n) { return tokens.mid(0, n).join(QString()); };
    QTest::newRow("3 per tick") << 3 << QStringList{prefix(3), prefix(6), prefix(9), text};
    QTest::newRow("4 per tick") << 4 << QStringList{prefix(4), prefix(8), text};
    QTest::newRow("5 per tick") << 5 << QStringList{prefix(5), prefix(10), text};
}

void TestTypewriterManager::revealsWithinTicks()
{
    QFETCH(int, step);
    QFETCH(QStringList, shownAfterEachTick);

    TypewriterManager manager(constantStep(step));
    const QString text = words(10) + QStringLiteral("  \n");
    manager.startRevealing(text);
    QVERIFY(manager.isRevealing());
    // Starting a reveal shows nothing until the first tick.
    QCOMPARE(manager.displayedText(), QString());
    for (const QString &expected : shownAfterEachTick) {
        QVERIFY(manager.isRevealing());
        manager.tick();
        QCOMPARE(manager.displayedText(), expected);
    }
    // The reveal ends on the same tick that reaches the last token, with no extra tick needed.
    QVERIFY(!manager.isRevealing());
    QCOMPARE(manager.displayedText(), text);
}

void TestTypewriterManager::defaultStepsAreThreeToFive()
{
    // Ten words always fit in four ticks of the real random step.
    for (int round = 0; round < 200; ++round) {
        TypewriterManager manager;
        // Tab separators give ten tokens; at 3 to 5 per tick the worst case is 3+3+3+1, which is
        // four ticks.
        const QString text = words(10, QStringLiteral("\t"));
        manager.startRevealing(text);
        int previous = 0;
        for (int tick = 0; tick < 4 && manager.isRevealing(); ++tick) {
            manager.tick();
            const int step = manager.wordIndex() - previous;
            // The final tick may add fewer than 3 because it is capped at the tenth token.
            QVERIFY2((step >= 3 && step <= 5) || manager.wordIndex() == 10,
                     qPrintable(QString::number(step)));
            previous = manager.wordIndex();
        }
        QVERIFY(!manager.isRevealing());
        QCOMPARE(manager.displayedText(), text);
    }
}

void TestTypewriterManager::emptyTextStartsNoTimer()
{
    TypewriterManager manager(constantStep(3));
    QSignalSpy revealing(&manager, &TypewriterManager::revealingChanged);
    manager.startRevealing(QString());
    QVERIFY(!manager.isRevealing());
    QCOMPARE(manager.displayedText(), QString());
    // No revealingChanged is emitted because the reveal never begins.
    QCOMPARE(revealing.count(), 0);
}

void TestTypewriterManager::timerRevealsAndStops()
{
    TypewriterManager manager(constantStep(3));
    QSignalSpy displayed(&manager, &TypewriterManager::displayedTextChanged);
    manager.startRevealing(QStringLiteral("hello"));
    QVERIFY(manager.isRevealing());
    // No manual tick here: the manager's own timer has to finish within two seconds.
    QTRY_COMPARE_WITH_TIMEOUT(manager.displayedText(), QStringLiteral("hello"), 2000);
    QVERIFY(!manager.isRevealing());
    // "hello" is one token and a step of 3 covers it, so the display changes exactly once.
    QCOMPARE(displayed.count(), 1);
}

void TestTypewriterManager::appendWhileRevealingContinues()
{
    TypewriterManager manager(constantStep(3));
    QSignalSpy revealing(&manager, &TypewriterManager::revealingChanged);
    // Six tokens, so a step of 3 shows half of them after one tick.
    manager.startRevealing(QStringLiteral("a b c d e f "));
    manager.tick();
    QCOMPARE(manager.displayedText(), QStringLiteral("a b c "));

    // appendText takes the whole new text, which extends the old one to eight tokens.
    manager.appendText(QStringLiteral("a b c d e f g h "));
    QCOMPARE(manager.displayedText(), QStringLiteral("a b c "));
    QCOMPARE(manager.wordIndex(), 3);
    QCOMPARE(revealing.count(), 1); // still the first reveal, no restart
    // The index continues from 3 to 6, then is capped at 8, with no restart.
    manager.tick();
    QCOMPARE(manager.displayedText(), QStringLiteral("a b c d e f "));
    manager.tick();
    QCOMPARE(manager.displayedText(), QStringLiteral("a b c d e f g h "));
    QVERIFY(!manager.isRevealing());
    // The second emission is the reveal ending.
    QCOMPARE(revealing.count(), 2);
}

void TestTypewriterManager::appendAfterFinishResumes_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("longer");
    QTest::addColumn<QString>("afterOneTick");

    // Two tokens are already shown; the longer text has six, and one tick of 3 reaches five, "a b
    // c d e ".
    QTest::newRow("whole words") << QStringLiteral("a b ") << QStringLiteral("a b c d e f ")
                                 << QStringLiteral("a b c d e ");
    // "hel" was shown whole as one token; "hello world and more" has four tokens, so one tick from
    // index 1 reaches all of them.
    QTest::newRow("word completed by the next piece")
        << QStringLiteral("hel") << QStringLiteral("hello world and more")
        << QStringLiteral("hello world and more");
    // The LF joins the earlier CR, so "x\r\ny " becomes the first token and "z" the second.
    QTest::newRow("CR then LF across pieces")
        << QStringLiteral("x\r") << QStringLiteral("x\r\ny z") << QStringLiteral("x\r\ny z");
    QTest::newRow("combining mark after a space")
        << QStringLiteral("a ") << QStringLiteral("a \u0301b c d e")
        << QStringLiteral("a \u0301b c d e");
}

void TestTypewriterManager::appendAfterFinishResumes()
{
    QFETCH(QString, first);
    QFETCH(QString, longer);
    QFETCH(QString, afterOneTick);

    TypewriterManager manager(constantStep(3));
    manager.startRevealing(first);
    manager.tick();
    QVERIFY(!manager.isRevealing());
    QCOMPARE(manager.displayedText(), first);

    manager.appendText(longer);
    // The reveal resumes only if the new text has more tokens than are already shown.
    QCOMPARE(manager.isRevealing(), manager.wordIndex() < manager.tokenCount());
    // While a reveal is pending the display keeps the old text, even where the last shown token
    // has grown, as with "hel" becoming "hello "; the next tick rebuilds it.
    QCOMPARE(manager.displayedText(), first);
    manager.tick();
    QCOMPARE(manager.displayedText(), afterOneTick);
    QCOMPARE(manager.displayedText(), expectedDisplay(manager));
}

void TestTypewriterManager::caughtUpWordGrowsAtOnce()
{
    TypewriterManager manager(constantStep(3));
    manager.startRevealing(QStringLiteral("Hi the"));
    manager.tick();
    QCOMPARE(manager.displayedText(), QStringLiteral("Hi the"));
    // The next piece only lengthens the last word: no new token, so no reveal to run.
    manager.appendText(QStringLiteral("Hi there"));
    // Contrast with the pending case above: with no reveal to run, the longer word is shown at
    // once.
    QVERIFY(!manager.isRevealing());
    QCOMPARE(manager.displayedText(), QStringLiteral("Hi there"));
}

void TestTypewriterManager::rewrittenTextRebuildsShownTokens()
{
    TypewriterManager manager(constantStep(2));
    manager.startRevealing(QStringLiteral("a b c d "));
    manager.tick();
    QCOMPARE(manager.displayedText(), QStringLiteral("a b "));
    // Not an extension of the previous text: the shown tokens come from the new one.
    manager.appendText(QStringLiteral("a X c d e "));
    manager.tick();
    // The index goes from 2 to 4, and those four tokens are taken from the new text, "a X c d ".
    QCOMPARE(manager.displayedText(), QStringLiteral("a X c d "));
}

void TestTypewriterManager::shorterTextLeavesDisplayAlone()
{
    TypewriterManager manager(constantStep(5));
    manager.startRevealing(QStringLiteral("a b c d e f "));
    manager.tick();
    // Six tokens with a step of 5: five after the first tick, all six after the second.
    QCOMPARE(manager.displayedText(), QStringLiteral("a b c d e "));
    manager.tick();
    QVERIFY(!manager.isRevealing());

    // A shorter text replaces fullText, but the display keeps the longer text and no reveal
    // starts.
    manager.appendText(QStringLiteral("x y "));
    QVERIFY(!manager.isRevealing());
    QCOMPARE(manager.displayedText(), QStringLiteral("a b c d e f "));
    QCOMPARE(manager.fullText(), QStringLiteral("x y "));
}

void TestTypewriterManager::resetStopsAtOnce()
{
    TypewriterManager manager(constantStep(3));
    manager.startRevealing(words(30));
    manager.tick();
    QVERIFY(!manager.displayedText().isEmpty());
    // The spy is created after the first tick, so it counts only emissions from reset onward.
    QSignalSpy displayed(&manager, &TypewriterManager::displayedTextChanged);
    manager.reset();
    QCOMPARE(manager.displayedText(), QString());
    QCOMPARE(manager.fullText(), QString());
    QVERIFY(!manager.isRevealing());
    QCOMPARE(manager.wordIndex(), 0);
    // Waiting three tick intervals gives any timer left running a chance to fire and change the
    // display.
    QTest::qWait(3 * TypewriterManager::tickIntervalMs);
    // The only emission is the one from reset clearing the text.
    QCOMPARE(displayed.count(), 1);
    QCOMPARE(manager.displayedText(), QString());
}

void TestTypewriterManager::finishNowShowsEverything()
{
    TypewriterManager manager(constantStep(3));
    // Twenty tokens, the last being "w19\n".
    const QString text = words(20) + u'\n';
    manager.startRevealing(text);
    manager.tick();
    manager.finishNow();
    QVERIFY(!manager.isRevealing());
    QCOMPARE(manager.displayedText(), text);

    // A later, longer text continues after what is shown instead of jumping back.
    manager.appendText(text + QStringLiteral("more words here"));
    QVERIFY(manager.isRevealing());
    // "w19\n" is already shown and the addition brings three more tokens, so one tick of 3 shows
    // everything.
    manager.tick();
    QCOMPARE(manager.displayedText(), text + QStringLiteral("more words here"));
}

void TestTypewriterManager::streamedChunksKeepInvariant()
{
    // A reply streamed in random pieces (split anywhere, even inside CR LF, emoji and
    // combining sequences) must always show exactly the first wordIndex tokens.
    const QStringList pieces{QStringLiteral("word"),    QStringLiteral(" "),
                             QStringLiteral("\n"),      QStringLiteral("\t"),
                             QStringLiteral("\r\n"),    QStringLiteral("👍🏽"),
                             QStringLiteral("🇫🇷"),      QStringLiteral("e\u0301"),
                             QStringLiteral(" \u0301"), QStringLiteral("x")};
    // Fixed seed, so the same replies and chunk splits repeat on every run.
    QRandomGenerator random(20240611);
    for (int round = 0; round < 50; ++round) {
        QString reply;
        for (int i = 0; i < 300; ++i)
            reply += pieces.at(random.bounded(int(pieces.size())));
        // Steps are drawn from 3 to 5 (the upper bound of bounded is exclusive), using the same
        // generator as the chunking.
        TypewriterManager manager([&random] { return int(random.bounded(3, 6)); });
        qsizetype sent = 0;
        bool started = false;
        // Loops until the whole reply has been sent and the reveal has also run out.
        while (sent < reply.size() || manager.isRevealing()) {
            if (sent < reply.size()) {
                const qsizetype before = sent;
                // Sends 1 to 12 more UTF-16 units, capped at the reply length, so a cut can fall
                // inside CR LF, a surrogate pair or a combining sequence.
                sent = std::min<qsizetype>(reply.size(), sent + 1 + random.bounded(12));
                // Whole texts and bare additions must behave the same.
                if (!started)
                    manager.startRevealing(reply.left(sent));
                else if (random.bounded(2))
                    manager.appendText(reply.left(sent));
                else
                    manager.extendText(QStringView(reply).sliced(before, sent - before));
                started = true;
                // Whether it came through appendText or extendText, fullText must equal exactly
                // the prefix sent so far.
                QCOMPARE(manager.fullText(), reply.left(sent));
            }
            // Zero to two ticks per chunk, so text sometimes arrives faster than it is revealed
            // and sometimes the reveal catches up and stops.
            for (int ticks = random.bounded(3); ticks > 0 && manager.isRevealing(); --ticks) {
                manager.tick();
                QCOMPARE(manager.displayedText(), expectedDisplay(manager));
            }
        }
        // Once everything has been sent and revealed, the display is the whole reply.
        QCOMPARE(manager.displayedText(), reply);
    }
}
