/*
 * Meeting's screen texts are worked out from its fields on each call, and nothing is cached.
 * toJson and fromJson carry every field both ways, with the date passing through referenceSeconds
 * and fromReferenceSeconds. hasFallbackNotes compares against fallbackNotes, so the two must keep
 * the same layout: changing the layout means stored fallback notes no longer match. The prompt and
 * the memory item shorten long texts with leadingGraphemes rather than by plain character counts.
 */
#include "meetings/meeting.h"

#include "conversation/graphemes.h"
#include "meetings/notes_renderer.h"
#include "voice/transcription_entry.h"

#include <QJsonValue>
#include <QLocale>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// These are the limits given to leadingGraphemes for the list preview, the transcript in the
// prompt and the memory summary.
constexpr qsizetype kPreviewLength = 80;
constexpr qsizetype kPromptTranscriptLength = 8000;
constexpr qsizetype kMemorySummaryLength = 2000;

} // namespace

QString Meeting::preview() const
{
    // Splitting on '\n' alone leaves a trailing '\r' on each line of CRLF text, so it is chopped
    // before the blank and heading tests.
    const QStringList lines = enhancedNotes.split(u'\n');
    for (QString line : lines) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        // Only the trimmed copy decides whether a line counts. The untrimmed line is what gets
        // returned, so any leading indentation stays in the preview.
        const QString trimmed = trimSpacesAndTabs(line);
        // Lines beginning with '#' are headings such as "## Summary", so generated notes preview
        // their first body line instead.
        if (!trimmed.isEmpty() && !trimmed.startsWith(u'#'))
            return leadingGraphemes(line, kPreviewLength);
    }
    // Reached when the notes are empty, or hold only blank lines and heading lines.
    return u"Meeting notes"_s;
}

QString Meeting::durationFormatted() const
{
    // Both parts truncate. For 125.9 s, minutes are 2 and seconds are 125 % 60 = 5, giving "2m
    // 5s". For 59.9 s, minutes are 0, giving "59s".
    const qint64 minutes = qint64(durationSeconds / 60.0);
    const qint64 seconds = qint64(durationSeconds) % 60;
    if (minutes == 0)
        return QString::number(seconds) + u"s"_s;
    return QString::number(minutes) + u"m "_s + QString::number(seconds) + u"s"_s;
}

QString Meeting::dateFormatted(const QDateTime &now) const
{
    // The default QLocale supplies the month names and the AM/PM marker; the format patterns
    // themselves are fixed.
    const QLocale locale;
    const QDateTime local = date.toLocalTime();
    const QDate day = local.date();
    // Calendar days are compared in local time, so a recording from 23:50 last night reads
    // "Yesterday" even when less than a day has passed.
    const QDate today = now.toLocalTime().date();
    const QString time = locale.toString(local.time(), u"h:mm AP"_s);
    if (day == today)
        return u"Today at "_s + time;
    if (day == today.addDays(-1))
        return u"Yesterday at "_s + time;
    // Both days before yesterday and days after today land here, and no year is shown.
    return locale.toString(day, u"MMM d"_s) + u" at "_s + time;
}

QString Meeting::displayTitle(const QDateTime &now) const
{
    // A title that is present but empty is still used; only a missing title falls back to the
    // date.
    return title ? *title : dateFormatted(now);
}

bool Meeting::hasFallbackNotes() const
{
    // The comparison is exact, so notes that differ by a single character no longer count as
    // fallback.
    return enhancedNotes == fallbackNotes(transcript, userNotes);
}

QJsonObject Meeting::toJson() const
{
    QJsonObject object{
        {u"id"_s, id},
        {u"date"_s, referenceSeconds(date)},
        {u"durationSeconds"_s, durationSeconds},
        {u"transcript"_s, transcript},
        {u"userNotes"_s, userNotes},
        {u"enhancedNotes"_s, enhancedNotes},
    };
    // Leaving the key out is how "no title" is written. fromJson reads both a missing key and null
    // as no title.
    if (title)
        object.insert(u"title"_s, *title);
    return object;
}

std::optional<Meeting> Meeting::fromJson(const QJsonObject &object)
{
    // Returns nothing for a missing key or for any value that is not a string. A non-string id
    // therefore rejects the whole record instead of reading as an empty string.
    const auto text = [&object](const char *key) -> std::optional<QString> {
        const QJsonValue value = object.value(QLatin1StringView(key));
        if (!value.isString())
            return std::nullopt;
        return value.toString();
    };
    const QJsonValue date = object.value("date"_L1);
    const QJsonValue duration = object.value("durationSeconds"_L1);
    const auto id = text("id");
    const auto transcript = text("transcript");
    const auto userNotes = text("userNotes");
    const auto enhancedNotes = text("enhancedNotes");
    // QJsonValue reports every JSON number as a double, so whole-number seconds pass this test
    // too.
    if (!id || !transcript || !userNotes || !enhancedNotes || !date.isDouble() ||
        !duration.isDouble())
        return std::nullopt;
    Meeting meeting;
    meeting.id = *id;
    // A title of any type other than string, null or missing (a number, for example) rejects the
    // whole record.
    const QJsonValue title = object.value("title"_L1);
    if (title.isString())
        meeting.title = title.toString();
    else if (!title.isUndefined() && !title.isNull())
        return std::nullopt;
    meeting.date = fromReferenceSeconds(date.toDouble());
    meeting.durationSeconds = duration.toDouble();
    meeting.transcript = *transcript;
    meeting.userNotes = *userNotes;
    meeting.enhancedNotes = *enhancedNotes;
    return meeting;
}

QString fallbackNotes(const QString &transcript, const QString &userNotes)
{
    const QString transcriptSection = u"## Transcript\n\n"_s + transcript;
    // Notes made only of white space count as none and drop the "My Notes" section. Notes that are
    // not blank are kept untrimmed.
    if (userNotes.trimmed().isEmpty())
        return transcriptSection;
    return u"## My Notes\n\n"_s + userNotes + u"\n\n"_s + transcriptSection;
}

QString enhancementPrompt(const QString &transcript, const QString &userNotes, int durationMinutes)
{
    // The transcript is shortened with leadingGraphemes, but the user notes are not shortened.
    // Only an exactly empty string becomes "(no notes taken)", so notes of pure white space are
    // sent as they are.
    return u"I just finished a "_s + QString::number(durationMinutes) +
           u"-minute meeting. Here's the transcript and my rough notes. Generate clean, "
           u"structured meeting notes.\n\nMY NOTES:\n"_s +
           (userNotes.isEmpty() ? u"(no notes taken)"_s : userNotes) + u"\n\nTRANSCRIPT:\n"_s +
           leadingGraphemes(transcript, kPromptTranscriptLength) +
           u"\n\nGenerate meeting notes with these sections:\n## Summary\n(2-3 sentence "
           u"overview)\n\n## Key Points\n(bullet points of important topics discussed)\n\n## "
           u"Action Items\n(any tasks, decisions, or follow-ups mentioned)\n\n## Details\n(expand "
           u"on key points using context from both the transcript and my notes)\n\nKeep it "
           u"concise. Use my notes as signals for what I found important \u2014 expand on those "
           u"topics using the transcript."_s;
}

QJsonObject memoryItem(const Meeting &meeting)
{
    // The id gets a "meeting:" prefix, and the date is ISO text in UTC, unlike toJson's number.
    // displayTitle uses the current time, so the name can read "Today at …" as of the upload.
    return QJsonObject{
        {u"id"_s, u"meeting:"_s + meeting.id},
        {u"type"_s, u"meeting"_s},
        {u"name"_s, meeting.displayTitle()},
        {u"summary"_s, leadingGraphemes(meeting.enhancedNotes, kMemorySummaryLength)},
        {u"date"_s, meeting.date.toUTC().toString(Qt::ISODate)},
        {u"duration"_s, meeting.durationFormatted()},
    };
}

} // namespace velmora
