#pragma once

#include "platform/token_store.h"

namespace velmora::testing {

// Keeps the tokens in memory and counts the writes, for tests.
class MemoryTokenStore : public TokenStore
{
public:
    StoredTokens stored;
    int saves = 0;
    int clears = 0;

    QCoro::Task<StoredTokens> load() override
    {
        // A copy: GCC 12 moves a member named in co_return, which would empty the store.
        StoredTokens copy = stored;
        co_return copy;
    }
    void save(const QString &access, const QString &refresh) override
    {
        stored = {access, refresh};
        ++saves;
    }
    void clear() override
    {
        stored = {};
        ++clears;
    }
    QCoro::Task<> flush() override { co_return; }
};

} // namespace velmora::testing
