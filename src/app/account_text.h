#pragma once

#include "backend/records.h"
#include "conversation/graphemes.h"

#include <QString>

#include <optional>

namespace velmora {

// The two letters on a profile picture. With a display name of two or more words (split at
// spaces, empty pieces dropped): the first characters of the first two words. With one word:
// its first two characters. Without a display name, or one that is empty or only spaces: the
// first two characters of the e-mail address. Always upper-cased.
QString initials(const std::optional<QString> &displayName, const QString &email);
QString initials(const UserAccount &user);

// `text` with its first character upper-cased and the rest as it is ("pro" gives "Pro").
QString capitalizedFirst(const QString &text);

// "Online" when the service answered the connection check, else "Connecting".
QString connectionLabel(bool connected);

} // namespace velmora
