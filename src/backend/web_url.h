#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace velmora {

// A valid http or https address with a host: the only kind of address taken from settings or
// from the network to be fetched or handed to the desktop (whose handler would also run local
// files and custom schemes).
bool isWebURL(const QUrl &url);

// `text` parsed strictly, when it is such an address.
std::optional<QUrl> parseWebURL(const QString &text);

// An address from the service that may be handed to the desktop's opener: a web address as
// above, or a mailto: address. Anything else (file:, custom schemes, javascript:) is refused:
// the opener would run local files or other programs.
bool isOpenableURL(const QUrl &url);

// `text` parsed strictly, when it is such an address.
std::optional<QUrl> parseOpenableURL(const QString &text);

// The icon of the site at `domain` from a favicon lookup service at `lookupBase` (queried with
// `domain` and the size `sz` = 64); empty when there is no domain or no valid lookup address.
QUrl faviconAddress(const QString &domain, const QUrl &lookupBase);

} // namespace velmora
