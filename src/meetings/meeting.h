#pragma once

// A recorded meeting as it is kept: the record itself with its JSON form, the texts derived from
// it for the screens, and the texts built from it for the agent (the notes request, the local
// fallback layout and the memory item).

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace velmora {

struct Meeting
{
    QString id;
    std::optional<QString> title;
    QDateTime date; // start of the recording
    double durationSeconds = 0;
    QString transcript;
    QString userNotes;
    QString enhancedNotes;

    // The first line of the notes that is neither blank nor a heading, or "Meeting notes"; at
    // most 80 characters.
    QString preview() const;
    // "45s", "2m 5s", "62m 5s": minutes are not folded into hours.
    QString durationFormatted() const;
    // "Today at 3:05 PM", "Yesterday at 3:05 PM", "Mar 4 at 3:05 PM" in the user's locale.
    QString dateFormatted(const QDateTime &now = QDateTime::currentDateTime()) const;
    // The title, or the date when there is none.
    QString displayTitle(const QDateTime &now = QDateTime::currentDateTime()) const;
    // The notes are the local layout of transcript and rough notes: the agent did not answer,
    // so they can be generated again.
    bool hasFallbackNotes() const;

    // "date" is seconds since 1 January 2001 (UTC), as the stored lists have always kept it;
    // "title" is left out when there is none.
    QJsonObject toJson() const;
    // Nothing when a required member is missing or has the wrong type.
    static std::optional<Meeting> fromJson(const QJsonObject &object);

    friend bool operator==(const Meeting &, const Meeting &) = default;
};

// The local layout used when the agent gives no notes: the rough notes (when there are any
// beyond white space) and the transcript under their headings.
QString fallbackNotes(const QString &transcript, const QString &userNotes);

// What the agent is asked, with the meeting's length in whole minutes, the rough notes (or
// "(no notes taken)") and the first 8000 characters of the transcript.
QString enhancementPrompt(const QString &transcript, const QString &userNotes, int durationMinutes);

// The summary of a meeting sent to the agent's memory.
QJsonObject memoryItem(const Meeting &meeting);

} // namespace velmora
