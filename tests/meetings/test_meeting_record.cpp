// The meeting record and the texts built from it: the stored JSON (its date form included), the
// derived texts for the screens, the mix of the two tracks, the notes request, the fallback
// layout and the memory item.
#include "meetings/meeting.h"
#include "meetings/meeting_service.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QTest>
#include <QTimeZone>

using namespace velmora;
using namespace Qt::StringLiterals;

// QFETCH needs std::vector<float> registered as a metatype to use it as a data column in the
// mixAudio rows.
Q_DECLARE_METATYPE(std::vector<float>)

class MeetingRecordTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Fixes the locale so that formatted times such as "3:05 PM" and month names do not depend on
    // the machine.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    // Fractions are cut, not rounded, and hours are not split out. Example: 3725 s is 62 × 60 + 5,
    // so it shows as "62m 5s"; 59.9 s shows as "59s".
    void durationFormatted_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0.0 << "0s";
        QTest::newRow("under a minute") << 45.0 << "45s";
        QTest::newRow("fraction truncated") << 59.9 << "59s";
        QTest::newRow("one minute") << 60.0 << "1m 0s";
        QTest::newRow("minutes and seconds") << 125.0 << "2m 5s";
        QTest::newRow("hours stay minutes") << 3725.0 << "62m 5s";
    }
    void durationFormatted()
    {
        QFETCH(double, seconds);
        QFETCH(QString, text);
        Meeting m;
        m.durationSeconds = seconds;
        QCOMPARE(m.durationFormatted(), text);
    }

    // The preview is the first line that is neither a heading nor blank, kept untrimmed and cut to
    // 80 characters. With nothing left it reads "Meeting notes".
    void preview_data()
    {
        QTest::addColumn<QString>("notes");
        QTest::addColumn<QString>("preview");
        QTest::newRow("heading, blank, sentence") << "## Summary\n\nWe agreed to ship on Friday."
                                                  << "We agreed to ship on Friday.";
        QTest::newRow("only headings") << "# A\n## B\n   \n"
                                       << "Meeting notes";
        QTest::newRow("empty") << ""
                               << "Meeting notes";
        QTest::newRow("indented line kept untrimmed") << "## S\n\t  - item"
                                                      << "\t  - item";
        // A line counts as a heading when its first non-space character is '#', even if it is
        // indented.
        QTest::newRow("hash after spaces is a heading") << "  # not this\nthis"
                                                        << "this";
        QTest::newRow("long line cut at 80") << QString(100, u'x') << QString(80, u'x');
        // A two-code-point emoji counts as a single character. 79 letters plus the emoji make 80,
        // so only "zz" is cut.
        QTest::newRow("emoji counts as one") << QString(79, u'a') + u"\U0001F44D\U0001F3FDzz"_s
                                             << QString(79, u'a') + u"\U0001F44D\U0001F3FD"_s;
    }
    void preview()
    {
        QFETCH(QString, notes);
        QFETCH(QString, preview);
        Meeting m;
        m.enhancedNotes = notes;
        QCOMPARE(m.preview(), preview);
    }

    void dateFormatted_data()
    {
        QTest::addColumn<QDateTime>("date");
        QTest::addColumn<QString>("text");
        const QDateTime now(QDate(2026, 3, 10), QTime(18, 0));
        QTest::newRow("today") << QDateTime(QDate(2026, 3, 10), QTime(15, 5)) << "Today at 3:05 PM";
        QTest::newRow("yesterday")
            << QDateTime(QDate(2026, 3, 9), QTime(9, 30)) << "Yesterday at 9:30 AM";
        QTest::newRow("earlier") << QDateTime(QDate(2026, 3, 4), QTime(0, 15))
                                 << "Mar 4 at 12:15 AM";
    }
    void dateFormatted()
    {
        QFETCH(QDateTime, date);
        QFETCH(QString, text);
        Meeting m;
        m.date = date;
        // The reference time is passed in, so "Today" and "Yesterday" do not depend on the clock.
        QCOMPARE(m.dateFormatted(QDateTime(QDate(2026, 3, 10), QTime(18, 0))), text);
    }

    // A list written by an earlier version reads back the same, and a record written now has
    // the same members and date form.
    void storedForm()
    {
        // Date 0 reads back as the reference instant checked below, so stored dates count seconds
        // from that point, not from the Unix epoch.
        const QByteArray stored = R"({"id":"A1","date":0,"durationSeconds":61.5,
            "transcript":"t","userNotes":"u","enhancedNotes":"e"})";
        const auto m = Meeting::fromJson(QJsonDocument::fromJson(stored).object());
        QVERIFY(m);
        QCOMPARE(m->date.toUTC(), QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC));
        QVERIFY(!m->title);
        const QJsonObject written = m->toJson();
        QCOMPARE(written.value("date"_L1).toDouble(), 0.0);
        QVERIFY(!written.contains("title"_L1));
        // Without a title there are six keys; "title" is written only when set.
        QCOMPARE(written.keys().size(), 6);

        Meeting titled = *m;
        titled.title = u"Standup"_s;
        // The extra 250 ms survives the round trip as the fraction .25 of the stored seconds.
        titled.date = QDateTime(QDate(2026, 12, 14), QTime(9, 0, 0, 250), Qt::UTC);
        const auto back = Meeting::fromJson(titled.toJson());
        QVERIFY(back);
        QCOMPARE(*back, titled);
        QCOMPARE(titled.toJson().value("date"_L1).toDouble(), 818931600.25);

        // Each of these makes fromJson return an empty value: a date that is not a number, a
        // missing id, and a title that is not a string.
        for (
            const char *broken :
            {R"({"id":"A","date":"x","durationSeconds":1,"transcript":"","userNotes":"","enhancedNotes":""})",
             R"({"date":1,"durationSeconds":1,"transcript":"","userNotes":"","enhancedNotes":""})",
             R"({"id":"A","date":1,"durationSeconds":1,"transcript":"","userNotes":"","enhancedNotes":"","title":3})"})
            QVERIFY2(!Meeting::fromJson(QJsonDocument::fromJson(broken).object()), broken);
    }

    void mixAudio_data()
    {
        using V = std::vector<float>;
        QTest::addColumn<V>("mic");
        QTest::addColumn<V>("system");
        QTest::addColumn<V>("mixed");
        // The tracks are summed sample by sample over the longer length and clamped to [-1, 1].
        // Example: 0.8 + 0.5 = 1.3 becomes 1.0, and the mic's second sample 0.5 has no partner.
        QTest::newRow("sum clamps high, longer mic") << V{0.8f, 0.5f} << V{0.5f} << V{1.0f, 0.5f};
        QTest::newRow("sum clamps low, longer system")
            << V{-0.9f} << V{-0.3f, 0.2f} << V{-1.0f, 0.2f};
        // When one track is empty, the other comes back unclamped, so 1.5 stays 1.5.
        QTest::newRow("no system: mic as it is") << V{1.5f, -0.2f} << V{} << V{1.5f, -0.2f};
        QTest::newRow("no mic: system as it is") << V{} << V{-1.5f} << V{-1.5f};
        QTest::newRow("both empty") << V{} << V{} << V{};
        QTest::newRow("plain sum") << V{0.25f, 0.25f} << V{0.5f, -0.5f} << V{0.75f, -0.25f};
    }
    void mixAudio()
    {
        QFETCH(std::vector<float>, mic);
        QFETCH(std::vector<float>, system);
        QFETCH(std::vector<float>, mixed);
        QCOMPARE(MeetingService::mixAudio(mic, system), mixed);
    }

    void fallbackNotes_data()
    {
        QTest::addColumn<QString>("notes");
        QTest::addColumn<QString>("expected");
        // Notes that are empty or only whitespace give just the transcript section. Any other
        // notes go in unchanged, followed by three newlines before the transcript heading.
        QTest::newRow("no notes") << ""
                                  << "## Transcript\n\nHello there.";
        QTest::newRow("only spaces") << "  \n\t"
                                     << "## Transcript\n\nHello there.";
        QTest::newRow("notes kept untrimmed")
            << " ship it \n"
            << "## My Notes\n\n ship it \n\n\n## Transcript\n\nHello there.";
    }
    void fallbackNotes()
    {
        QFETCH(QString, notes);
        QFETCH(QString, expected);
        QCOMPARE(velmora::fallbackNotes(u"Hello there."_s, notes), expected);
    }

    // The minutes appear as given. Only empty notes become "(no notes taken)"; spaces are passed
    // through.
    void prompt_data()
    {
        QTest::addColumn<QString>("notes");
        QTest::addColumn<int>("minutes");
        QTest::addColumn<QString>("head");
        QTest::newRow("notes") << "ship friday" << 12
                               << "I just finished a 12-minute meeting. Here's the transcript and "
                                  "my rough notes. Generate clean, structured meeting notes.\n\nMY "
                                  "NOTES:\nship friday\n\nTRANSCRIPT:\n";
        QTest::newRow("no notes, half a minute")
            << "" << 0
            << "I just finished a 0-minute meeting. Here's the transcript and my rough notes. "
               "Generate clean, structured meeting notes.\n\nMY NOTES:\n(no notes taken)\n\n"
               "TRANSCRIPT:\n";
        QTest::newRow("spaces count as notes")
            << "  " << 1
            << "I just finished a 1-minute meeting. Here's the transcript and my rough notes. "
               "Generate clean, structured meeting notes.\n\nMY NOTES:\n  \n\nTRANSCRIPT:\n";
    }
    void prompt()
    {
        QFETCH(QString, notes);
        QFETCH(int, minutes);
        QFETCH(QString, head);
        const QString tail =
            u"\n\nGenerate meeting notes with these sections:\n## Summary\n(2-3 sentence "
            "overview)\n\n## Key Points\n(bullet points of important topics discussed)\n\n## "
            "Action Items\n(any tasks, decisions, or follow-ups mentioned)\n\n## Details\n(expand "
            "on key points using context from both the transcript and my notes)\n\nKeep it "
            "concise. Use my notes as signals for what I found important \u2014 expand on those "
            "topics using the transcript."_s;
        QCOMPARE(enhancementPrompt(u"We talked."_s, notes, minutes), head + u"We talked."_s + tail);
        // Only the first 8000 characters of a long transcript go.
        const QString longTranscript = QString(8000, u'a') + u"BEYOND"_s;
        QCOMPARE(enhancementPrompt(longTranscript, notes, minutes),
                 head + QString(8000, u'a') + tail);
    }

    // The item's id is the meeting id with "meeting:" in front. Its name is the title when set and
    // otherwise the formatted date. The summary is the first 2000 characters of the notes, the
    // date is UTC in ISO form, 125 s gives "2m 5s", and there are exactly six keys.
    void memoryItem()
    {
        Meeting m;
        m.id = u"M-1"_s;
        m.date = QDateTime(QDate(2026, 12, 14), QTime(9, 30), Qt::UTC);
        m.durationSeconds = 125;
        m.enhancedNotes = QString(2500, u'n');
        QJsonObject item = velmora::memoryItem(m);
        QCOMPARE(item.value("id"_L1).toString(), u"meeting:M-1"_s);
        QCOMPARE(item.value("type"_L1).toString(), u"meeting"_s);
        QCOMPARE(item.value("name"_L1).toString(), m.dateFormatted());
        QCOMPARE(item.value("summary"_L1).toString(), QString(2000, u'n'));
        QCOMPARE(item.value("date"_L1).toString(), u"2026-12-14T09:30:00Z"_s);
        QCOMPARE(item.value("duration"_L1).toString(), u"2m 5s"_s);
        QCOMPARE(item.size(), 6);
        m.title = u"Planning"_s;
        QCOMPARE(velmora::memoryItem(m).value("name"_L1).toString(), u"Planning"_s);
    }
};

// A test main without a GUI application object, as these tests need no windows.
QTEST_GUILESS_MAIN(MeetingRecordTest)
#include "test_meeting_record.moc"
