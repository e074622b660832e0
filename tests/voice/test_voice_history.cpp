// The voice history: its stored form (keys, reference-date timestamps), the 500-entry limit,
// deleting and clearing written at once, an unreadable store kept aside, the statistics and
// the grouping with search.
#include "backend/settings.h"
#include "voice/voice_history.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// Noon today, so "days ago" never crosses midnight by the test's own running time.
QDateTime noonToday()
{
    // Local noon of the current date; the history's clock in Store::open returns the same instant,
    // so an entry set N days back sits exactly N calendar days before "now" for grouping and
    // streaks.
    return QDateTime(QDate::currentDate(), QTime(12, 0));
}

// Builds an entry whose word count comes from the same wordCount used by the history, so stored
// counts and statistics agree; duration defaults to 6 seconds.
TranscriptionEntry entry(const QString &text, int daysAgo, double seconds = 6,
                         std::optional<QString> aiResponse = std::nullopt)
{
    TranscriptionEntry e;
    // The id is derived from the text, so distinct texts give distinct ids and remove(u"id-250")
    // finds the entry whose text is "250".
    e.id = u"id-"_s + text;
    e.text = text;
    e.timestamp = noonToday().addDays(-daysAgo);
    e.wordCount = wordCount(text);
    e.durationSeconds = seconds;
    e.aiResponse = std::move(aiResponse);
    return e;
}

// Owns a temporary settings file. Each open() builds a fresh VoiceHistory over the same Settings,
// so a second open shows only what the first has already written. dir is declared before settings
// so its path exists when settings is built.
struct Store
{
    QTemporaryDir dir;
    Settings settings{dir.path() + u"/settings.ini"_s};
    std::unique_ptr<VoiceHistory> open()
    {
        // The clock is fixed at noonToday, so "today" in the history is the test's today.
        return std::make_unique<VoiceHistory>(settings, [] { return noonToday(); });
    }
};

} // namespace

class VoiceHistoryTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void storedFormKeepsTheKeysAndReferenceDates()
    {
        Store store;
        auto history = store.open();
        TranscriptionEntry e = entry(u"Two  words"_s, 0, 1.5);
        // 2001-01-02 00:00:30 UTC is one day plus 30 seconds after 2001-01-01 00:00:00 UTC, which
        // gives the stored 86430.0 checked below.
        e.timestamp = QDateTime(QDate(2001, 1, 2), QTime(0, 0, 30), Qt::UTC);
        e.originalText = u"two words"_s;
        history->add(e);
        TranscriptionEntry command = entry(u"Ask"_s, 0, 2, u"Answer"_s);
        command.mode = TranscriptionEntry::Mode::AiCommand;
        history->add(command);

        const QJsonArray stored =
            QJsonDocument::fromJson(store.settings.voiceHistoryJson()).array();
        QCOMPARE(stored.size(), 2);
        // The stored array is newest first, so the entry added first is at index 1.
        const QJsonObject first = stored[1].toObject();
        // QJsonObject::keys() is sorted; aiResponse is absent because it was never set, while
        // originalText is present because it was.
        QCOMPARE(first.keys(),
                 (QStringList{u"durationSeconds"_s, u"id"_s, u"mode"_s, u"originalText"_s,
                              u"text"_s, u"timestamp"_s, u"wordCount"_s}));
        QCOMPARE(first.value("timestamp"_L1).toDouble(), 86430.0);
        QCOMPARE(first.value("mode"_L1).toString(), u"transcribe"_s);
        // "Two  words" has a double space yet counts 2, since runs of spaces make no empty words.
        QCOMPARE(first.value("wordCount"_L1).toInt(), 2);
        const QJsonObject second = stored[0].toObject();
        QCOMPARE(second.value("mode"_L1).toString(), u"aiCommand"_s);
        QCOMPARE(second.value("aiResponse"_L1).toString(), u"Answer"_s);
        QVERIFY(!second.contains("originalText"_L1));

        // Read back as written, newest first.
        auto again = store.open();
        QCOMPARE(again->entries().size(), 2u);
        QCOMPARE(again->entries()[1].timestamp.toUTC(), e.timestamp);
        QCOMPARE(again->entries()[1].originalText, e.originalText);
        QCOMPARE(again->entries()[0].mode, TranscriptionEntry::Mode::AiCommand);
    }

    void limitDeleteAndClearAreStoredAtOnce()
    {
        Store store;
        auto history = store.open();
        // Adds the texts "0" to "500", all today, one past the limit.
        for (int i = 0; i < 501; ++i)
            history->add(entry(QString::number(i), 0));
        QCOMPARE(history->entries().size(), 500u);
        QCOMPARE(history->entries().front().text, u"500"_s);
        QCOMPARE(history->entries().back().text, u"1"_s); // "0", the oldest, is gone

        // The count is read through a newly opened history, so 499 proves the removal reached the
        // settings at once.
        history->remove(u"id-250"_s);
        QCOMPARE(store.open()->entries().size(), 499u);
        history->clear();
        QVERIFY(store.open()->entries().empty());
    }

    void unreadableStoreIsKeptAside_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::newRow("not JSON") << QByteArray("{broken");
        QTest::newRow("not an array") << QByteArray(R"({"id":"x"})");
        // Only durationSeconds is missing, and that one incomplete entry is enough for the whole
        // store to be rejected.
        QTest::newRow("an entry lacks a field") << QByteArray(
            R"([{"id":"x","text":"t","timestamp":1,"mode":"transcribe","wordCount":1}])");
        QTest::newRow("unknown mode") << QByteArray(
            R"([{"id":"x","text":"t","timestamp":1,"mode":"shout","wordCount":1,"durationSeconds":1}])");
        QTest::newRow("timestamp as text") << QByteArray(
            R"([{"id":"x","text":"t","timestamp":"today","mode":"transcribe","wordCount":1,"durationSeconds":1}])");
    }

    void unreadableStoreIsKeptAside()
    {
        QFETCH(QByteArray, stored);
        Store store;
        // Written before open() so that the constructor meets the unreadable bytes.
        store.settings.setVoiceHistoryJson(stored);
        auto history = store.open();
        QVERIFY(history->entries().empty());
        QCOMPARE(history->totalWords(), 0);
        QVERIFY(!history->keptAsidePath().isEmpty());
        QFile kept(history->keptAsidePath());
        QVERIFY(kept.open(QIODevice::ReadOnly));
        // The kept file holds the original bytes unchanged.
        QCOMPARE(kept.readAll(), stored);
        // A new entry replaces the store; the old bytes are safe beside it.
        history->add(entry(u"new"_s, 0));
        QCOMPARE(store.open()->entries().size(), 1u);
        QVERIFY(QFile::exists(history->keptAsidePath()));
    }

    void statistics_data()
    {
        QTest::addColumn<QList<int>>("daysAgo");
        QTest::addColumn<int>("streak");
        QTest::addColumn<int>("words");
        QTest::addColumn<double>("wpm");
        // With no entries the average is 0 rather than a division by zero.
        QTest::newRow("empty") << QList<int>{} << 0 << 0 << 0.0;
        // Two entries of 2 words in 6 s each: 4 words over 12 s, which is 20 words a minute; one
        // active day gives a streak of 1.
        QTest::newRow("today only") << QList<int>{0, 0} << 1 << 4 << 20.0;
        // The streak counts back from today, so days before today with nothing today give 0.
        QTest::newRow("yesterday and before only") << QList<int>{1, 2} << 0 << 4 << 20.0;
        // Today and yesterday make 2; the missing day two days back ends the run before day three.
        QTest::newRow("today, yesterday, three days ago") << QList<int>{0, 1, 3} << 2 << 6 << 20.0;
        QTest::newRow("five days running") << QList<int>{0, 1, 2, 3, 4} << 5 << 10 << 20.0;
    }

    void statistics()
    {
        QFETCH(QList<int>, daysAgo);
        QFETCH(int, streak);
        QFETCH(int, words);
        QFETCH(double, wpm);
        Store store;
        auto history = store.open();
        for (int days : daysAgo)
            history->add(entry(u"two words"_s, days, 6)); // 2 words in 6 s: 20 a minute
        QCOMPARE(history->streakDays(), streak);
        QCOMPARE(history->totalWords(), words);
        QCOMPARE(history->averageWPM(), wpm);
    }

    void groupingAndSearch()
    {
        Store store;
        auto history = store.open();
        history->add(entry(u"Older Note"_s, 9));
        history->add(entry(u"note from yesterday"_s, 1));
        // The word NOTE here is only in the AI response, which the search must not see.
        history->add(entry(u"asked"_s, 0, 2, u"a NOTE in the answer"_s));
        history->add(entry(u"A NOTE today"_s, 0));

        // An empty query returns every entry, in day groups, newest day first.
        const auto all = history->grouped({});
        QCOMPARE(all.size(), 3u);
        QCOMPARE(all[0].title, u"TODAY"_s);
        QCOMPARE(all[0].entries.size(), 2u);
        QCOMPARE(all[1].title, u"YESTERDAY"_s);
        // Days before yesterday are titled with the C-locale weekday, short month and day,
        // upper-cased.
        QCOMPARE(all[2].title,
                 QLocale::c().toString(noonToday().addDays(-9).date(), u"dddd, MMM d"_s).toUpper());

        // Case-insensitive, and only the text is searched.
        const auto found = history->grouped(u"nOtE"_s);
        QStringList texts;
        for (const HistoryGroup &g : found)
            for (const TranscriptionEntry &e : g.entries)
                texts.append(e.text);
        // Matches keep newest-first order across groups; "asked" is left out although its answer
        // contains the word.
        QCOMPARE(texts,
                 (QStringList{u"A NOTE today"_s, u"note from yesterday"_s, u"Older Note"_s}));
        // A query that matches no text yields no groups at all, not empty ones.
        QVERIFY(history->grouped(u"answer"_s).empty());
    }

    void groupTitles()
    {
        // A fixed date keeps the titles independent of the day the test runs.
        const QDate today(2026, 12, 10); // a Thursday
        QCOMPARE(VoiceHistory::groupTitle(today, today), u"TODAY"_s);
        QCOMPARE(VoiceHistory::groupTitle(today.addDays(-1), today), u"YESTERDAY"_s);
        // Seven days back, 3 December, takes the weekday-and-date form.
        QCOMPARE(VoiceHistory::groupTitle(today.addDays(-7), today), u"THURSDAY, DEC 3"_s);
    }

    void wordCountSplitsAtSpacesOnly()
    {
        // Leading, trailing and doubled spaces produce no extra words.
        QCOMPARE(wordCount(u"  one  two three "_s), 3);
        // Only spaces separate words, so a newline joins "line" and "break" into one.
        QCOMPARE(wordCount(u"line\nbreak"_s), 1);
        QCOMPARE(wordCount(QString()), 0);
    }
};

QTEST_GUILESS_MAIN(VoiceHistoryTest)
#include "test_voice_history.moc"
