#pragma once

#include <QDateTime>
#include <QString>
#include <QUrl>
#include <QVariantList>

namespace velmora {

// Pure helpers the chat screen shows through: ages of sessions, tool summaries and the look of
// the apps the agent asks to connect. Symbol names are those of the theme's icon set.
namespace chat {

// "just now", "5m ago", "3h ago", "2d ago", else the date as "MMM d"; an unparsable text is
// returned as it is.
QString relativeTime(const QString &iso, const QDateTime &now = QDateTime::currentDateTimeUtc());

// One group of a tool summary: the service and its records as maps with "tool", "service",
// "summary" and "status" (absent members are missing from the map).
struct ToolGroup
{
    QString service;
    QVariantList items;
};
// Decodes a tool summary's JSON and groups it by service in first-seen order; records without
// a service go under "tool". Undecodable text gives no groups.
QList<ToolGroup> groupedTools(const QString &jsonContent);
// The same groups for a view: a list of {"service": ..., "items": [...]}.
QVariantList groupedToolsVariant(const QString &jsonContent);
// The number of tools a summary lists (0 when it cannot be decoded).
int toolCount(const QString &jsonContent);
// "1 tool used", "2 tools used".
QString toolCountText(int count);

QString appIcon(const QString &app);
QString appName(const QString &app);

// The fallback symbol of a tool row, by service.
QString fallbackIcon(const QString &service);
// The public web domain of a known service, or an empty text.
QString serviceDomain(const QString &service);
// The favicon address of a known service at `lookupBase`, or an empty address.
QUrl faviconURL(const QString &service, const QUrl &lookupBase);

} // namespace chat
} // namespace velmora
