/*
 * Checks and parses addresses before they are fetched or opened: a web address needs a valid URL,
 * a host and the http or https scheme, and an openable one may also be mailto. Both parsers use
 * strict mode and give nothing for rejected text.
 */
#include "web_url.h"

#include <QUrlQuery>

namespace velmora {

bool isWebURL(const QUrl &url)
{
    return url.isValid() && !url.host().isEmpty() &&
           (url.scheme() == u"https" || url.scheme() == u"http");
}

std::optional<QUrl> parseWebURL(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!isWebURL(url))
        return std::nullopt;
    return url;
}

bool isOpenableURL(const QUrl &url)
{
    if (url.isValid() && url.scheme() == u"mailto")
        return !url.path().isEmpty() && url.host().isEmpty();
    return isWebURL(url);
}

std::optional<QUrl> parseOpenableURL(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!isOpenableURL(url))
        return std::nullopt;
    return url;
}

QUrl faviconAddress(const QString &domain, const QUrl &lookupBase)
{
    if (domain.isEmpty() || !lookupBase.isValid())
        return {};
    QUrl url = lookupBase;
    QUrlQuery query(url);
    query.addQueryItem(QStringLiteral("domain"), domain);
    query.addQueryItem(QStringLiteral("sz"), QStringLiteral("64"));
    url.setQuery(query);
    return url;
}

} // namespace velmora
