// The service's database: users, tokens, sessions, messages, integrations, memory graph.
// One SQLite connection guarded by a mutex; every statement is prepared with bound values.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct sqlite3;

namespace devserver {

struct User
{
    std::string id;
    std::string email;
    std::string displayName; // empty: none
    std::string agentName;
};

struct TokenRow
{
    std::string userId;
    std::int64_t expiresMs = 0;
    std::optional<std::int64_t> rotatedMs; // refresh tokens only: when it was exchanged
    std::string family;                    // the sign-in it descends from
};

struct SessionSummary
{
    std::string id;
    std::string created;
    std::string updated;
    std::int64_t messageCount = 0;
    std::string firstUserMessage;
};

struct StoredMessage
{
    std::string id;
    std::string role;
    std::string content;
    std::string created;
};

struct StoredNode
{
    std::string id;
    std::string data; // JSON object text of the node's other fields
};

struct StoredEdge
{
    std::string source;
    std::string target;
    std::string label;
    std::string type;
};

class Store
{
public:
    // Opens (creating when needed) the database at `path` or ":memory:". Throws
    // std::runtime_error with a readable text on failure.
    explicit Store(const std::string &path);
    ~Store();
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;

    // Users. createUser answers false when the e-mail is taken (compared case-insensitively).
    bool createUser(const User &user, const std::string &passwordHash);
    bool ensureUser(const User &user); // inserts without password; true when newly created
    std::optional<std::pair<User, std::string>> findUserByEmail(const std::string &email);
    std::optional<User> findUser(const std::string &id);

    // Tokens, by their hash.
    void insertToken(const std::string &hash, const std::string &userId, const std::string &kind,
                     std::int64_t expiresMs, const std::string &family);
    // Ends a sign-in: every access and refresh token descended from it.
    void deleteFamily(const std::string &family);
    std::optional<TokenRow> findToken(const std::string &hash, const std::string &kind);
    // Marks a refresh token exchanged; false when it already was (the caller lost a race).
    bool markRotated(const std::string &hash, std::int64_t atMs);
    void deleteExpiredTokens(std::int64_t nowMs);

    // Sessions and messages.
    std::optional<std::string> sessionOwner(const std::string &sessionId);
    void createSession(const std::string &sessionId, const std::string &userId);
    void addMessage(const std::string &sessionId, const std::string &role,
                    const std::string &content);
    std::vector<SessionSummary> listSessions(const std::string &userId);
    std::vector<StoredMessage> listMessages(const std::string &sessionId);

    // Integrations (provider id -> connection time).
    std::vector<std::pair<std::string, std::string>> listIntegrations(const std::string &userId);
    bool isConnected(const std::string &userId, const std::string &provider);
    void setConnected(const std::string &userId, const std::string &provider);
    void disconnect(const std::string &userId, const std::string &provider);
    void putAuthorizeState(const std::string &stateHash, const std::string &userId,
                           const std::string &provider, std::int64_t expiresMs);
    // Takes (and removes) a pending authorisation: (user id, provider), or nullopt.
    std::optional<std::pair<std::string, std::string>>
    takeAuthorizeState(const std::string &stateHash, std::int64_t nowMs);

    // Flow State: events sent by the client ("integration_connected" with the app id).
    void recordFlowEvent(const std::string &userId, const std::string &kind,
                         const std::string &detail);
    std::vector<std::pair<std::string, std::string>> flowEvents(const std::string &userId);

    // Memory graph.
    void upsertNode(const std::string &userId, const StoredNode &node);
    // Many nodes and edges in one transaction (a seeded graph).
    void addGraph(const std::string &userId, const std::vector<StoredNode> &nodes,
                  const std::vector<StoredEdge> &edges);
    std::vector<StoredNode> listNodes(const std::string &userId);
    std::optional<StoredNode> findNode(const std::string &userId, const std::string &id);
    std::vector<StoredNode> neighbours(const std::string &userId, const std::string &id);
    bool deleteNode(const std::string &userId, const std::string &id); // also its edges
    void addEdge(const std::string &userId, const StoredEdge &edge);
    std::vector<StoredEdge> listEdges(const std::string &userId);
    bool hasNodes(const std::string &userId);

private:
    void exec(const char *sql);
    sqlite3 *m_db = nullptr;
    std::mutex m_mutex;
};

} // namespace devserver
