/*
 * Handles sign-up, login, token refresh, logout and request authentication on top of a Store.
 * Passwords are hashed with libsodium's password hashing, and m_hashSlots limits how many hashes
 * run at once. Tokens are random hex with a prefix, and only their digests are stored. Each token
 * belongs to a family, so logout or a replayed refresh deletes every token issued from one
 * sign-in. A refresh marks its token rotated once and keeps the new pair in memory for a grace
 * period, so overlapping refreshes by one client get the same pair.
 */
#include "accounts.h"

#include "graph_seed.h"
#include "service_key.h"
#include "util.h"

#include <sodium.h>

#include <algorithm>
#include <cctype>

namespace devserver {

namespace {

// Strips space, tab, CR and LF from both ends; an empty or all-whitespace string gives an empty
// string.
std::string trim(const std::string &s)
{
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    const auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

bool plausibleEmail(const std::string &email)
{
    if (email.size() > 254 || email.size() < 3)
        return false;
    if (std::any_of(email.begin(), email.end(),
                    [](unsigned char c) { return c <= 0x20 || c == 0x7f; }))
        return false;
    const auto at = email.find('@');
    if (at == 0 || at == std::string::npos || email.find('@', at + 1) != std::string::npos)
        return false;
    const std::string domain = email.substr(at + 1);
    return !domain.empty() && domain.find('.') != std::string::npos && domain.front() != '.' &&
           domain.back() != '.';
}

// Counts UTF-8 code points by skipping continuation bytes (10xxxxxx): "é" is two bytes but counts
// as 1, so the minimum length counts characters while the 1024 limit in signup counts bytes.
std::size_t codePoints(const std::string &s)
{
    return std::size_t(std::count_if(
        s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xc0) != 0x80; }));
}

} // namespace

// The first seven characters, including the space, are matched without regard to case: "bearer abc
// " gives "abc", while "Bearer" alone (six characters) or another scheme gives an empty string,
// which authenticate rejects.
std::string bearerToken(const std::string &header)
{
    if (header.size() < 7)
        return {};
    std::string scheme = header.substr(0, 7);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    if (scheme != "bearer ")
        return {};
    return trim(header.substr(7));
}

Accounts::Accounts(Store &store, const Options &options) : m_store(store), m_options(options) {}

User Accounts::localUser()
{
    return User{"local", "local@velmora.invalid", "", "Agent"};
}

std::string Accounts::nameToAddress(const User &user)
{
    if (!user.displayName.empty())
        return user.displayName;
    if (user.id == localUser().id)
        return {};
    return user.email.substr(0, user.email.find('@'));
}

// Seeds the graph when ensureUser returns true, or when the store holds no nodes for the local
// user, so an emptied graph is filled again.
void Accounts::ensureLocalUser()
{
    const User local = localUser();
    if (m_store.ensureUser(local) || !m_store.hasNodes(local.id))
        seedGraph(m_store, local, m_options.graphSize);
}

// Unkeyed 32-byte generic hash, written as 64 hex characters; the buffer has 65 bytes because
// sodium_bin2hex writes a terminator.
std::string Accounts::hashToken(const std::string &token)
{
    unsigned char digest[32];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char *>(token.data()),
                       token.size(), nullptr, 0);
    char hex[65];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return std::string(hex, 64);
}

std::string Accounts::hashPassword(const std::string &password)
{
    // Each call uses the interactive limits, and the slot is held only around the hash itself. A
    // failed hash returns an empty string, which signup reports as a 500 error.
    m_hashSlots.acquire();
    char out[crypto_pwhash_STRBYTES];
    const int rc =
        crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE);
    m_hashSlots.release();
    return rc == 0 ? std::string(out) : std::string();
}

bool Accounts::verifyPassword(const std::string &hash, const std::string &password)
{
    m_hashSlots.acquire();
    const bool ok = crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
    m_hashSlots.release();
    return ok;
}

// Refresh passes the existing family so rotated tokens stay in it; otherwise a new family starts.
// The TTLs are in seconds and become millisecond expiries. Only hashes are stored, so the plain
// tokens exist only in the returned pair.
TokenPair Accounts::issue(const std::string &userId, std::string family)
{
    if (family.empty())
        family = randomHex(16);
    TokenPair pair{"vat_" + randomHex(32), "vrt_" + randomHex(32)};
    const auto now = nowMs();
    m_store.insertToken(hashToken(pair.accessToken), userId, "access",
                        now + std::int64_t(m_options.tokenTtlSeconds) * 1000, family);
    m_store.insertToken(hashToken(pair.refreshToken), userId, "refresh",
                        now + std::int64_t(m_options.refreshTtlSeconds) * 1000, family);
    return pair;
}

// Ends each whole sign-in whose token is found; tokens that are unknown or of the wrong kind are
// ignored.
void Accounts::logout(const std::string &accessToken, const std::string &refreshToken)
{
    if (const auto row = m_store.findToken(hashToken(accessToken), "access"))
        m_store.deleteFamily(row->family);
    if (!refreshToken.empty())
        if (const auto row = m_store.findToken(hashToken(refreshToken), "refresh"))
            m_store.deleteFamily(row->family);
}

std::expected<AuthResult, HttpError> Accounts::signup(const std::string &rawEmail,
                                                      const std::string &password,
                                                      const std::string &rawDisplayName,
                                                      const std::string &rawAgentName)
{
    // Only the e-mail and the names are trimmed; the password is taken as given.
    const std::string email = trim(rawEmail);
    if (!plausibleEmail(email))
        return std::unexpected(HttpError{400, "Please enter a valid e-mail address"});
    if (codePoints(password) < 8)
        return std::unexpected(HttpError{400, "Password must be at least 8 characters"});
    if (password.size() > 1024)
        return std::unexpected(HttpError{400, "Password is too long"});
    const std::string displayName = trim(rawDisplayName);
    std::string agentName = trim(rawAgentName);
    if (agentName.empty())
        agentName = "Agent";
    if (codePoints(displayName) > 100 || codePoints(agentName) > 60)
        return std::unexpected(HttpError{400, "Name is too long"});
    // This check gives the early answer; createUser failing later also maps to 409, which covers
    // two sign-ups racing with the same address.
    if (m_store.findUserByEmail(email))
        return std::unexpected(HttpError{409, "An account with this e-mail already exists"});

    const std::string hash = hashPassword(password);
    if (hash.empty())
        return std::unexpected(HttpError{500, "Could not store the password"});
    User user{"user_" + randomHex(12), email, displayName, agentName};
    if (!m_store.createUser(user, hash))
        return std::unexpected(HttpError{409, "An account with this e-mail already exists"});
    seedGraph(m_store, user, m_options.graphSize);
    return AuthResult{user, issue(user.id)};
}

std::expected<AuthResult, HttpError> Accounts::login(const std::string &rawEmail,
                                                     const std::string &password)
{
    const auto found = m_store.findUserByEmail(trim(rawEmail));
    // An account with an empty stored hash is treated like a missing one.
    if (!found || found->second.empty()) {
        // Same work as a real check, so that timing does not tell which e-mails exist.
        std::call_once(m_dummyOnce, [this] { m_dummyHash = hashPassword("not-a-password"); });
        if (!m_dummyHash.empty())
            verifyPassword(m_dummyHash, password);
        return std::unexpected(HttpError{401, "Invalid email or password"});
    }
    if (!verifyPassword(found->second, password))
        return std::unexpected(HttpError{401, "Invalid email or password"});
    // Expired tokens are pruned only on a successful login.
    m_store.deleteExpiredTokens(nowMs());
    return AuthResult{found->first, issue(found->first.id)};
}

std::expected<TokenPair, HttpError> Accounts::refresh(const std::string &refreshToken)
{
    const std::string hash = hashToken(refreshToken);
    // Serialises refreshes, so the successor lookup, the rotation and the recording of the new
    // pair happen as one step.
    std::lock_guard lock(m_refreshMutex);
    const auto now = nowMs();
    const std::int64_t grace = std::int64_t(m_options.refreshGraceSeconds) * 1000;
    // Drops successors older than the grace: with 30 s of grace, one rotated 31 s ago is removed,
    // so replaying its token then ends the family.
    std::erase_if(m_successors,
                  [&](const auto &entry) { return now - entry.second.rotatedMs > grace; });
    const auto row = m_store.findToken(hash, "refresh");
    if (!row || row->expiresMs < now)
        return std::unexpected(HttpError{401, "Invalid or expired refresh token"});
    if (row->rotatedMs) {
        // Overlapping refreshes of one client, within the grace: the same successor.
        if (const auto it = m_successors.find(hash);
            it != m_successors.end() && now - *row->rotatedMs <= grace)
            return it->second.pair;
        // Replayed after the grace (or after a restart forgot the successor): whoever holds
        // this token is not to be trusted, and neither is anything issued from it.
        m_store.deleteFamily(row->family);
        return std::unexpected(
            HttpError{401, "Refresh token was already used; this sign-in has been ended"});
    }
    if (!m_store.findUser(row->userId))
        return std::unexpected(HttpError{401, "Account no longer exists"});
    // If marking fails, the token counts as already used and no pair is issued.
    if (!m_store.markRotated(hash, now))
        return std::unexpected(HttpError{401, "Refresh token was already used"});
    TokenPair pair = issue(row->userId, row->family);
    // Keyed by the old token's hash, which is what an overlapping refresh looks up.
    m_successors[hash] = Successor{pair, now};
    return pair;
}

std::expected<User, HttpError> Accounts::authenticate(const std::string &header)
{
    const std::string token = bearerToken(header);
    if (token.empty())
        return std::unexpected(HttpError{401, "Not authenticated"});
    // The service key stands for the local user, with no stored token.
    if (sameKey(token, m_options.key))
        return localUser();
    const auto row = m_store.findToken(hashToken(token), "access");
    if (!row)
        return std::unexpected(HttpError{401, "Invalid access token"});
    // Both values are milliseconds; a token expiring exactly now is still accepted.
    if (row->expiresMs < nowMs())
        return std::unexpected(HttpError{401, "Access token expired"});
    auto user = m_store.findUser(row->userId);
    if (!user)
        return std::unexpected(HttpError{401, "Account no longer exists"});
    return *user;
}

} // namespace devserver
