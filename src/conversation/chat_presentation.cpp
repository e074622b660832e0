/*
 * Pure helpers that turn stored chat data into what the chat screen shows. Timestamps are checked
 * against a strict RFC 3339 shape before Qt parses them, then bucketed into a short age. Tool
 * summaries are decoded from JSON into records and grouped by service in first-seen order. App and
 * service identifiers are matched case-insensitively against fixed tables for icon symbols,
 * display names and favicon domains, with generic fallbacks when they are unknown.
 */
#include "chat_presentation.h"

#include "backend/json_reader.h"
#include "backend/records.h"
#include "backend/web_url.h"

#include <QLocale>
#include <QUrlQuery>

using namespace Qt::StringLiterals;

namespace velmora::chat {

namespace {

std::optional<QDateTime> parseInternetDate(const QString &iso)
{
    // RFC 3339 only: a full date, "T", a time and a zone ("Z" or an offset). Qt's ISO parser
    // is laxer (it takes a date alone or a time without zone), so the shape is checked first.
    static const QRegularExpression withFraction(
        uR"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d+(Z|[+-]\d{2}:\d{2})$)"_s,
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression plain(
        uR"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(Z|[+-]\d{2}:\d{2})$)"_s,
        QRegularExpression::CaseInsensitiveOption);
    // The text must match one of the two shapes, either with or without fractional seconds; the
    // case-insensitive option also accepts a lowercase "t" or "z".
    if (!withFraction.match(iso).hasMatch() && !plain.match(iso).hasMatch())
        return std::nullopt;
    const QDateTime parsed = QDateTime::fromString(iso, Qt::ISODateWithMs);
    if (!parsed.isValid())
        return std::nullopt;
    return parsed;
}

} // namespace

QString relativeTime(const QString &iso, const QDateTime &now)
{
    const auto date = parseInternetDate(iso);
    if (!date)
        return iso;
    // A time in the future gives a negative difference, which falls under "just now".
    const qint64 x = date->secsTo(now);
    if (x < 60)
        return u"just now"_s;
    // For example, 150 seconds gives 150 / 60 = 2, so "2m ago"; 7200 seconds gives "2h ago".
    // Integer division always rounds down.
    if (x < 3600)
        return QString::number(x / 60) + u"m ago"_s;
    if (x < 86400)
        return QString::number(x / 3600) + u"h ago"_s;
    if (x < 604800)
        return QString::number(x / 86400) + u"d ago"_s;
    // From one week on, the month and day are shown in English month names, for the date in local
    // time, not UTC.
    return QLocale(QLocale::English).toString(date->toLocalTime().date(), u"MMM d"_s);
}

namespace {

std::vector<ToolCallSummary> decodeSummaries(const QString &jsonContent)
{
    auto decoded = json::decodeListBody<ToolCallSummary>(
        jsonContent.toUtf8(),
        [](const QJsonValue &v, ToolCallSummary &t, QString &e) { return decode(v, t, e); });
    // Any decode failure becomes an empty list, so callers cannot tell bad JSON apart from an
    // empty summary.
    return decoded ? std::move(*decoded) : std::vector<ToolCallSummary>{};
}

} // namespace

QList<ToolGroup> groupedTools(const QString &jsonContent)
{
    QList<ToolGroup> groups;
    for (const ToolCallSummary &tool : decodeSummaries(jsonContent)) {
        const QString service = tool.service.value_or(u"tool"_s);
        // A linear search over the groups found so far keeps them in first-seen order; the service
        // comparison is case-sensitive.
        auto it = std::find_if(groups.begin(), groups.end(),
                               [&](const ToolGroup &g) { return g.service == service; });
        if (it == groups.end()) {
            groups.append(ToolGroup{service, {}});
            // The group was just appended, so the list is not empty and std::prev(end) is that new
            // group.
            it = std::prev(groups.end());
        }
        it->items.append(tool.toJson().toVariantMap());
    }
    return groups;
}

QVariantList groupedToolsVariant(const QString &jsonContent)
{
    QVariantList out;
    for (const ToolGroup &g : groupedTools(jsonContent))
        out.append(QVariantMap{{u"service"_s, g.service}, {u"items"_s, g.items}});
    return out;
}

int toolCount(const QString &jsonContent)
{
    return int(decodeSummaries(jsonContent).size());
}

QString toolCountText(int count)
{
    // Only exactly 1 is singular: 0 gives "0 tools used".
    return QString::number(count) + u" tool"_s + (count == 1 ? QString() : u"s"_s) + u" used"_s;
}

namespace {

// The apps the agent asks to connect that have a look of their own, by lower-cased identifier.
struct AppLook
{
    QString icon;
    QString name;
};

const AppLook *knownApp(const QString &app)
{
    static const QHash<QString, AppLook> apps{
        {u"gmail"_s, {u"envelope.fill"_s, u"Gmail"_s}},
        {u"calendar"_s, {u"calendar"_s, u"Google Calendar"_s}},
        {u"googlecalendar"_s, {u"calendar"_s, u"Google Calendar"_s}},
        {u"slack"_s, {u"number"_s, u"Slack"_s}},
        {u"github"_s, {u"chevron.left.forwardslash.chevron.right"_s, u"GitHub"_s}},
        {u"linear"_s, {u"list.bullet"_s, u"Linear"_s}},
        {u"notion"_s, {u"doc.text"_s, u"Notion"_s}},
        {u"drive"_s, {u"folder.fill"_s, u"Google Drive"_s}},
        {u"googledrive"_s, {u"folder.fill"_s, u"Google Drive"_s}},
    };
    const auto it = apps.constFind(app.toLower());
    // The returned pointer points into the function-local static hash, so it stays valid for the
    // rest of the program.
    return it == apps.constEnd() ? nullptr : &*it;
}

} // namespace

QString appIcon(const QString &app)
{
    const AppLook *look = knownApp(app);
    return look ? look->icon : u"puzzlepiece.fill"_s;
}

QString appName(const QString &app)
{
    // For example, "google_sheets" becomes "Google_Sheets" and "MS-teams" becomes "Ms-Teams";
    // digits count as word characters too.
    if (const AppLook *look = knownApp(app))
        return look->name;
    // Each word's first letter upper-cased, the rest lower-cased; separators kept.
    QString out = app;
    bool wordStart = true;
    for (qsizetype i = 0; i < out.size(); ++i) {
        const QChar c = out.at(i);
        if (c.isLetterOrNumber()) {
            out[i] = wordStart ? c.toUpper() : c.toLower();
            wordStart = false;
        } else {
            wordStart = true;
        }
    }
    return out;
}

QString fallbackIcon(const QString &service)
{
    const QString s = service.toLower();
    if (s == u"files")
        return u"doc.fill"_s;
    if (s == u"terminal")
        return u"terminal.fill"_s;
    if (s == u"web")
        return u"globe"_s;
    if (s == u"memory")
        return u"brain.head.profile"_s;
    if (s == u"system")
        return u"gearshape.fill"_s;
    return u"wrench.fill"_s;
}

QString serviceDomain(const QString &service)
{
    static const QHash<QString, QString> domains{
        {u"slack"_s, u"slack.com"_s},
        {u"gmail"_s, u"mail.google.com"_s},
        {u"googlecalendar"_s, u"calendar.google.com"_s},
        {u"github"_s, u"github.com"_s},
        {u"linear"_s, u"linear.app"_s},
        {u"notion"_s, u"notion.so"_s},
        {u"drive"_s, u"drive.google.com"_s},
        {u"googledrive"_s, u"drive.google.com"_s},
        {u"zoom"_s, u"zoom.us"_s},
        {u"airtable"_s, u"airtable.com"_s},
        {u"supabase"_s, u"supabase.com"_s},
    };
    // value() returns an empty text for any service not in the table; the lookup is lower-cased
    // like the keys.
    return domains.value(service.toLower());
}

QUrl faviconURL(const QString &service, const QUrl &lookupBase)
{
    // An unknown service passes an empty domain to faviconAddress.
    return faviconAddress(serviceDomain(service), lookupBase);
}

} // namespace velmora::chat
