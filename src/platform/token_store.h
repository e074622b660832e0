#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <optional>

namespace velmora {

struct StoredTokens
{
    std::optional<QString> accessToken;
    std::optional<QString> refreshToken;
    bool operator==(const StoredTokens &) const = default;
};

// The stored form of the tokens: a JSON object with the members present. Text that is not
// such an object reads as no tokens.
QByteArray encodeTokens(const StoredTokens &tokens);
StoredTokens decodeTokens(const QByteArray &data);

// Where the bearer tokens are kept between launches. Writes are applied in the order they
// were made, so a clear followed by a save never ends with the old tokens.
class TokenStore
{
public:
    virtual ~TokenStore() = default;
    virtual QCoro::Task<StoredTokens> load() = 0;
    virtual void save(const QString &accessToken, const QString &refreshToken) = 0;
    virtual void clear() = 0;
    // Completes once every write made so far has been applied.
    virtual QCoro::Task<> flush() = 0;
};

} // namespace velmora
