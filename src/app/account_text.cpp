#include "account_text.h"

#include <QStringList>

using namespace Qt::StringLiterals;

namespace velmora {

QString initials(const std::optional<QString> &displayName, const QString &email)
{
    if (displayName && !displayName->isEmpty()) {
        const QStringList words = displayName->split(u' ', Qt::SkipEmptyParts);
        if (words.size() >= 2)
            return (leadingGraphemes(words.at(0), 1) + leadingGraphemes(words.at(1), 1)).toUpper();
        // Spaces around a single word are not part of it; a name of spaces only has no
        // letters to show, so the e-mail address stands in as for a missing name.
        if (words.size() == 1)
            return leadingGraphemes(words.at(0), 2).toUpper();
    }
    return leadingGraphemes(email, 2).toUpper();
}

QString initials(const UserAccount &user)
{
    return initials(user.displayName, user.email);
}

QString capitalizedFirst(const QString &text)
{
    const QString first = leadingGraphemes(text, 1);
    return first.toUpper() + text.sliced(first.size());
}

QString connectionLabel(bool connected)
{
    return connected ? u"Online"_s : u"Connecting"_s;
}

} // namespace velmora
