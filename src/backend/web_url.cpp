#include "web_url.h"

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

} // namespace velmora
