// Accounts: sign-up, sign-in, token refresh and bearer-token checks.
// Passwords are stored as Argon2id hashes (libsodium crypto_pwhash_str); access and refresh
// tokens are 32 random bytes, stored only as BLAKE2b hashes.
#pragma once

#include "json_util.h"
#include "options.h"
#include "store.h"

#include <expected>
#include <map>
#include <mutex>
#include <semaphore>
#include <string>

namespace devserver {

struct TokenPair
{
    std::string accessToken;
    std::string refreshToken;
};

struct AuthResult
{
    User user;
    TokenPair tokens;
};

class Accounts
{
public:
    Accounts(Store &store, const Options &options);

    static User localUser();
    // How the agent addresses the user: the display name, else the e-mail's local part; the
    // built-in local account has neither a name nor a real address, so nothing.
    static std::string nameToAddress(const User &user);
    // Creates the local account (and its memory graph) when the database lacks it.
    void ensureLocalUser();

    std::expected<AuthResult, HttpError> signup(const std::string &email,
                                                const std::string &password,
                                                const std::string &displayName,
                                                const std::string &agentName);
    std::expected<AuthResult, HttpError> login(const std::string &email,
                                               const std::string &password);
    // Exchanges a refresh token for a new pair. Within the grace after an exchange the same
    // token answers the same new pair (overlapping refreshes of one client); used again after
    // the grace, it was stolen or replayed, and the whole sign-in is ended.
    std::expected<TokenPair, HttpError> refresh(const std::string &refreshToken);
    // Ends the sign-in of an access token (and of a refresh token, when given).
    void logout(const std::string &accessToken, const std::string &refreshToken);
    // The user of an "Authorization: Bearer ..." header value (the service's key is the local
    // account's credential); 401 errors otherwise.
    std::expected<User, HttpError> authenticate(const std::string &authorizationHeader);

    static std::string hashToken(const std::string &token);

private:
    TokenPair issue(const std::string &userId, std::string family = {});
    std::string hashPassword(const std::string &password); // empty on failure
    bool verifyPassword(const std::string &hash, const std::string &password);

    Store &m_store;
    const Options &m_options;
    std::counting_semaphore<64> m_hashSlots{2}; // Argon2id uses 64 MiB per hash
    std::once_flag m_dummyOnce;
    struct Successor
    {
        TokenPair pair;
        std::int64_t rotatedMs;
    };
    std::mutex m_refreshMutex;                     // one exchange at a time
    std::map<std::string, Successor> m_successors; // by the exchanged token's hash
    std::string m_dummyHash;
};

// The bearer token of an Authorization header value, or empty.
std::string bearerToken(const std::string &authorizationHeader);

} // namespace devserver
