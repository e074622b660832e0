#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace velmora::integrations {

// An internet date-time (RFC 3339: "2026-12-11T09:30:00Z", "2026-12-11T09:30:00.250+01:00"),
// with or without fractional seconds; nothing for anything else, dates without a time or zone
// included.
std::optional<QDateTime> parseInternetDateTime(const QString &text);

// How long ago (or ahead) `date` is from `now`, in abbreviated units of the largest whole unit:
// "now", "45 sec. ago", "5 min. ago", "2 hr. ago", "1 day ago", "3 wk. ago", "2 mo. ago",
// "1 yr. ago"; "in 3 days" for a date ahead.
QString relativeDateText(const QDateTime &date, const QDateTime &now);

// The card's "Since ..." phrase for a stored connection date: relative to `now` when it is an
// internet date-time, else the stored text unchanged.
QString formattedDate(const QString &stored, const QDateTime &now);

} // namespace velmora::integrations
