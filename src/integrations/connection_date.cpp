/*
 * Turns stored connection dates into short relative phrases. parseInternetDateTime accepts only a
 * strict date-time with a zone before Qt's ISO reader sees the text. relativeDateText measures the
 * gap between two instants and names it in the largest whole unit. formattedDate chains the two
 * and returns the stored text when parsing fails.
 */
#include "connection_date.h"

#include <QRegularExpression>

#include <cstdlib>

using namespace Qt::StringLiterals;

namespace velmora::integrations {

std::optional<QDateTime> parseInternetDateTime(const QString &text)
{
    // Qt's ISO reader alone also takes dates without a time, times without a zone (read as
    // local time) and other shapes; the shape is checked first.
    static const QRegularExpression shape(
        uR"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d+)?(Z|[+-]\d{2}:\d{2})$)"_s);
    // Qt's reader would take looser inputs such as a bare date, so the regular expression must
    // reject them first.
    if (!shape.match(text).hasMatch())
        return std::nullopt;
    const QDateTime date = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!date.isValid())
        return std::nullopt;
    return date;
}

namespace {

// Whole calendar months from `from` to `to` (from <= to).
int wholeMonths(const QDateTime &from, const QDateTime &to)
{
    const QDate a = from.toUTC().date();
    const QDate b = to.toUTC().date();
    int months = (b.year() - a.year()) * 12 + (b.month() - a.month());
    // Counting month numbers overshoots when the later day or time is earlier: for
    // 2025-01-15T12:00Z to 2025-02-15T08:00Z the difference is 1, but adding one month reaches
    // 12:00, past 08:00, so the result is 0.
    if (months > 0 && from.toUTC().addMonths(months) > to.toUTC())
        --months;
    return months;
}

QString unitText(qint64 count, const char *abbreviation)
{
    return u"%1 %2"_s.arg(count).arg(QLatin1StringView(abbreviation));
}

} // namespace

QString relativeDateText(const QDateTime &date, const QDateTime &now)
{
    const qint64 delta = date.secsTo(now); // positive: in the past
    const bool past = delta >= 0;
    const qint64 seconds = std::llabs(delta);
    if (seconds == 0)
        return u"now"_s;
    QString amount;
    if (seconds < 60) {
        amount = unitText(seconds, "sec.");
    } else if (seconds < 3600) {
        amount = unitText(seconds / 60, "min.");
    } else if (seconds < 86400) {
        amount = unitText(seconds / 3600, "hr.");
    } else {
        const qint64 days = seconds / 86400;
        // The earlier instant is always passed first, as wholeMonths requires.
        const int months = past ? wholeMonths(date, now) : wholeMonths(now, date);
        // Days are checked before months, so 10 days with no whole month gives "1 wk.", while 40
        // days spanning a whole month gives "1 mo.".
        if (days < 7)
            amount = unitText(days, days == 1 ? "day" : "days");
        else if (months < 1)
            amount = unitText(days / 7, "wk.");
        else if (months < 12)
            amount = unitText(months, "mo.");
        else
            amount = unitText(months / 12, "yr.");
    }
    return past ? amount + u" ago"_s : u"in "_s + amount;
}

QString formattedDate(const QString &stored, const QDateTime &now)
{
    const auto date = parseInternetDateTime(stored);
    return date ? relativeDateText(*date, now) : stored;
}

} // namespace velmora::integrations
