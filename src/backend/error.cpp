/*
 * Maps each error kind to the text a screen shows.
 */
#include "error.h"

namespace velmora {

QString Error::description() const
{
    switch (kind) {
    case Kind::ServerError:
        return message;
    case Kind::NotAuthenticated:
        return QStringLiteral("Not authenticated");
    case Kind::NetworkError:
        return QStringLiteral("Network error");
    case Kind::InvalidRequest:
        return QStringLiteral("Failed to decode response");
    case Kind::Transport:
    case Kind::Decoding:
        return message;
    }
    // Reached only for a value outside the enum's kinds; it falls back to the carried message.
    return message;
}

} // namespace velmora
