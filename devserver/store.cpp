/*
 * Keeps the server's data in SQLite: users, hashed tokens, chat sessions and messages,
 * integrations with their pending authorise states, flow events, and a graph of nodes and edges
 * for each user. The constructor creates or opens the file, restricts its permissions, turns on
 * foreign keys and WAL, and applies the schema. Each public method holds m_mutex while it prepares
 * and runs its own Stmt, so calls from worker threads go one at a time. Each statement is
 * finalised when the method returns or throws, and a failing prepare, bind or step surfaces as
 * std::runtime_error.
 */
#include "store.h"

#include "util.h"

#include <sqlite3.h>

#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>

namespace devserver {

namespace {

// One prepared statement; values are bound by position, never spliced into the SQL text.
class Stmt
{
public:
    // Prepares the SQL at once, so a syntax or schema error throws here rather than at step. A
    // length of -1 makes SQLite read up to the terminating zero.
    Stmt(sqlite3 *db, const char *sql) : m_db(db)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string("SQL prepare failed: ") + sqlite3_errmsg(db));
    }
    ~Stmt() { sqlite3_finalize(m_stmt); }
    // Copying is deleted so that each sqlite3_stmt is finalised exactly once, by one destructor.
    Stmt(const Stmt &) = delete;
    Stmt &operator=(const Stmt &) = delete;

    // SQLITE_TRANSIENT makes SQLite copy the text, so the bound string may go away before step.
    // The explicit length keeps any embedded zero bytes.
    Stmt &bind(int index, const std::string &value)
    {
        check(sqlite3_bind_text(m_stmt, index, value.data(), int(value.size()), SQLITE_TRANSIENT));
        return *this;
    }
    Stmt &bind(int index, std::int64_t value)
    {
        check(sqlite3_bind_int64(m_stmt, index, value));
        return *this;
    }
    Stmt &bindNull(int index)
    {
        check(sqlite3_bind_null(m_stmt, index));
        return *this;
    }
    // Binds the arguments to placeholders 1, 2, 3 in order, because the comma fold runs left to
    // right: binds(a, b) puts a at ?1 and b at ?2. A query that reuses ?1 and ?2 needs each value
    // passed only once.
    template <typename... Args> Stmt &binds(const Args &...args)
    {
        int index = 1;
        (bind(index++, args), ...);
        return *this;
    }
    // true: a row is available; false: done.
    bool step()
    {
        // Anything other than a row or done throws, for example SQLITE_BUSY after the 5-second
        // busy timeout, or a constraint failure such as a duplicate primary key.
        const int rc = sqlite3_step(m_stmt);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        throw std::runtime_error(std::string("SQL step failed: ") + sqlite3_errmsg(m_db));
    }
    // Runs a statement that returns no rows; answers the number of changed rows.
    int run()
    {
        // sqlite3_changes counts the rows changed by the connection's latest INSERT, UPDATE or
        // DELETE. The caller holds m_mutex, so that count is this statement's.
        step();
        return sqlite3_changes(m_db);
    }
    std::string text(int col)
    {
        // A NULL column gives a null pointer and so an empty string. Only isNull tells NULL apart
        // from ''.
        const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, col));
        return p ? std::string(p, std::size_t(sqlite3_column_bytes(m_stmt, col))) : std::string();
    }
    std::int64_t integer(int col) { return sqlite3_column_int64(m_stmt, col); }
    bool isNull(int col) { return sqlite3_column_type(m_stmt, col) == SQLITE_NULL; }
    // Makes the statement ready to run again with new values.
    void reset() { sqlite3_reset(m_stmt); }

private:
    void check(int rc)
    {
        if (rc != SQLITE_OK)
            throw std::runtime_error(std::string("SQL bind failed: ") + sqlite3_errmsg(m_db));
    }
    sqlite3 *m_db;
    sqlite3_stmt *m_stmt = nullptr;
};

// Every table and index is created only if it is missing, so running this on an existing database
// changes nothing but user_version. The ON DELETE CASCADE clauses take effect only because the
// constructor turns foreign keys on.
const char *kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS users (
    id TEXT PRIMARY KEY,
    email TEXT NOT NULL UNIQUE COLLATE NOCASE,
    password_hash TEXT,
    display_name TEXT NOT NULL DEFAULT '',
    agent_name TEXT NOT NULL,
    created TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS tokens (
    hash TEXT PRIMARY KEY,
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    kind TEXT NOT NULL,
    expires_ms INTEGER NOT NULL,
    rotated_ms INTEGER,
    family TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS sessions (
    id TEXT PRIMARY KEY,
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    created TEXT NOT NULL,
    updated TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS sessions_by_user ON sessions(user_id, updated);
CREATE TABLE IF NOT EXISTS messages (
    seq INTEGER PRIMARY KEY AUTOINCREMENT,
    id TEXT NOT NULL UNIQUE,
    session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
    role TEXT NOT NULL,
    content TEXT NOT NULL,
    created TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS messages_by_session ON messages(session_id, seq);
CREATE TABLE IF NOT EXISTS integrations (
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    provider TEXT NOT NULL,
    connected_at TEXT NOT NULL,
    PRIMARY KEY (user_id, provider)
);
CREATE TABLE IF NOT EXISTS authorize_states (
    state_hash TEXT PRIMARY KEY,
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    provider TEXT NOT NULL,
    expires_ms INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS flow_events (
    seq INTEGER PRIMARY KEY AUTOINCREMENT,
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    kind TEXT NOT NULL,
    detail TEXT NOT NULL,
    created TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS graph_nodes (
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    id TEXT NOT NULL,
    data TEXT NOT NULL,
    seq INTEGER NOT NULL,
    PRIMARY KEY (user_id, id)
);
CREATE TABLE IF NOT EXISTS graph_edges (
    seq INTEGER PRIMARY KEY AUTOINCREMENT,
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    source TEXT NOT NULL,
    target TEXT NOT NULL,
    label TEXT NOT NULL DEFAULT '',
    type TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS edges_by_user ON graph_edges(user_id);
PRAGMA user_version = 1;
)SQL";

} // namespace

// Creates the parent folder first, ignoring any error, because sqlite3_open_v2 makes only the
// file. If the folder is still missing, the failure shows up as the open error.
Store::Store(const std::string &path)
{
    if (path != ":memory:") {
        std::error_code ec;
        const auto parent = std::filesystem::path(path).parent_path();
        if (!parent.empty())
            std::filesystem::create_directories(parent, ec);
    }
    // SQLITE_OPEN_FULLMUTEX also serialises use of this one connection inside SQLite.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    // The handle may exist even when opening fails. It supplies the error text and is then closed;
    // a null handle means SQLite could not allocate one.
    if (sqlite3_open_v2(path.c_str(), &m_db, flags, nullptr) != SQLITE_OK) {
        const std::string msg = m_db ? sqlite3_errmsg(m_db) : "out of memory";
        sqlite3_close(m_db);
        m_db = nullptr;
        throw std::runtime_error("cannot open database " + path + ": " + msg);
    }
    if (path != ":memory:") {
        // A database made by an earlier version may be readable by others: not any more.
        for (const char *suffix : {"", "-wal", "-shm"})
            ::chmod((path + suffix).c_str(), 0600);
        // The service's own data folder, not one the user pointed --db into.
        const auto parent = std::filesystem::path(path).parent_path();
        if (parent.filename() == "velmora")
            ::chmod(parent.c_str(), 0700);
    }
    // Waits up to 5000 ms for a lock held by another connection before a statement fails with
    // SQLITE_BUSY.
    sqlite3_busy_timeout(m_db, 5000);
    exec("PRAGMA foreign_keys = ON;");
    // An in-memory database has no file beside which a write-ahead log could live.
    if (path != ":memory:")
        exec("PRAGMA journal_mode = WAL;");
    exec(kSchema);
    // Databases made before token families: the column is added (an error says it exists).
    sqlite3_exec(m_db, "ALTER TABLE tokens ADD COLUMN family TEXT NOT NULL DEFAULT ''", nullptr,
                 nullptr, nullptr);
}

Store::~Store()
{
    sqlite3_close(m_db);
}

// Runs one or more statements. On failure it frees the message SQLite allocated and throws with
// its text.
void Store::exec(const char *sql)
{
    char *err = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        const std::string msg = err ? err : "unknown error";
        sqlite3_free(err);
        throw std::runtime_error("database setup failed: " + msg);
    }
}

// INSERT OR IGNORE: a taken id, or an email that differs only in case from a stored one (unique,
// NOCASE), inserts nothing and answers false instead of throwing.
bool Store::createUser(const User &user, const std::string &passwordHash)
{
    std::lock_guard lock(m_mutex);
    Stmt s(m_db, "INSERT OR IGNORE INTO users (id, email, password_hash, display_name, agent_name, "
                 "created) VALUES (?, ?, ?, ?, ?, ?)");
    s.binds(user.id, user.email, passwordHash, user.displayName, user.agentName, isoNow());
    return s.run() == 1;
}

// Like createUser but with a NULL password hash. Answers true only when the row is new.
bool Store::ensureUser(const User &user)
{
    std::lock_guard lock(m_mutex);
    Stmt s(m_db, "INSERT OR IGNORE INTO users (id, email, password_hash, display_name, agent_name, "
                 "created) VALUES (?, ?, NULL, ?, ?, ?)");
    s.binds(user.id, user.email, user.displayName, user.agentName, isoNow());
    return s.run() == 1;
}

// NOCASE on the email column makes "A@x" find "a@x". A NULL password hash comes back as an empty
// string.
std::optional<std::pair<User, std::string>> Store::findUserByEmail(const std::string &email)
{
    std::lock_guard lock(m_mutex);
    Stmt s(m_db, "SELECT id, email, display_name, agent_name, password_hash FROM users "
                 "WHERE email = ?");
    s.binds(email);
    if (!s.step())
        return std::nullopt;
    return std::pair{User{s.text(0), s.text(1), s.text(2), s.text(3)}, s.text(4)};
}

std::optional<User> Store::findUser(const std::string &id)
{
    std::lock_guard lock(m_mutex);
    Stmt s(m_db, "SELECT id, email, display_name, agent_name FROM users WHERE id = ?");
    s.binds(id);
    if (!s.step())
        return std::nullopt;
    return User{s.text(0), s.text(1), s.text(2), s.text(3)};
}

// A hash that is already stored violates the primary key and throws from step.
void Store::insertToken(const std::string &hash, const std::string &userId, const std::string &kind,
                        std::int64_t expiresMs, const std::string &family)
{
    std::lock_guard lock(m_mutex);
    Stmt s(m_db,
           "INSERT INTO tokens (hash, user_id, kind, expires_ms, family) VALUES (?, ?, ?, ?, ?)");
    s.binds(hash, userId, kind, expiresMs, family).run();
}

// An empty family would match every token still holding the column default '', so it returns
// without deleting.
void Store::deleteFamily(const std::string &family)
{
    if (family.empty())
        return;
    std::lock_guard lock(m_mutex);
    Stmt(m_db, "DELETE FROM tokens WHERE family = ?").binds(family).run();
}

// Both hash and kind must match. rotatedMs stays nullopt while rotated_ms is NULL.
std::optional<TokenRow> Store::findToken(const std::string &hash, const std::string &kind)
{
    std::lock_guard lock(m_mutex);
    Stmt s(m_db, "SELECT user_id, expires_ms, rotated_ms, family FROM tokens WHERE hash = ? AND "
                 "kind = ?");
    s.binds(hash, kind);
    if (!s.step())
        return std::nullopt;
    TokenRow row{s.text(0), s.integer(1), std::nullopt, s.text(3)};
    if (!s.isNull(2))
        row.rotatedMs = s.integer(2);
    return row;
}

// Only the first call for a token changes a row. Because of "rotated_ms IS NULL", a second call
// changes nothing and answers false, so of two concurrent rotations exactly one wins.
bool Store::markRotated(const std::string &hash, std::int64_t atMs)
{
    std::lock_guard lock(m_mutex);
    Stmt s(m_db, "UPDATE tokens SET rotated_ms = ? WHERE hash = ? AND rotated_ms IS NULL");
    return s.binds(atMs, hash).run() == 1;
}

// Removes rows whose expiry is strictly before now; a row that expires exactly at now stays.
void Store::deleteExpiredTokens(std::int64_t now)
{
    std::lock_guard lock(m_mutex);
    Stmt(m_db, "DELETE FROM tokens WHERE expires_ms < ?").binds(now).run();
    Stmt(m_db, "DELETE FROM authorize_states WHERE expires_ms < ?").binds(now).run();
}

std::optional<std::string> Store::sessionOwner(const std::string &sessionId)
{
    std::lock_guard lock(m_mutex);
    Stmt s(m_db, "SELECT user_id FROM sessions WHERE id = ?");
    s.binds(sessionId);
    if (!s.step())
        return std::nullopt;
    return s.text(0);
}

// An existing session id violates the primary key and throws.
void Store::createSession(const std::string &sessionId, const std::string &userId)
{
    std::lock_guard lock(m_mutex);
    const std::string now = isoNow();
    Stmt s(m_db, "INSERT INTO sessions (id, user_id, created, updated) VALUES (?, ?, ?, ?)");
    s.binds(sessionId, userId, now, now).run();
}

// The message gets a fresh random id, and the session's updated time gets the same timestamp,
// which moves the session to the front of listSessions.
void Store::addMessage(const std::string &sessionId, const std::string &role,
                       const std::string &content)
{
    std::lock_guard lock(m_mutex);
    const std::string now = isoNow();
    Stmt(m_db,
         "INSERT INTO messages (id, session_id, role, content, created) VALUES (?, ?, ?, ?, ?)")
        .binds(randomUuid(), sessionId, role, content, now)
        .run();
    Stmt(m_db, "UPDATE sessions SET updated = ? WHERE id = ?").binds(now, sessionId).run();
}

std::vector<SessionSummary> Store::listSessions(const std::string &userId)
{
    std::lock_guard lock(m_mutex);
    // Most recently updated first, with rowid breaking ties between equal timestamps. The last
    // column is the first user message; for a session without one it is NULL and reads as empty.
    Stmt s(m_db, "SELECT s.id, s.created, s.updated, "
                 "(SELECT COUNT(*) FROM messages m WHERE m.session_id = s.id), "
                 "(SELECT m.content FROM messages m WHERE m.session_id = s.id AND m.role = 'user' "
                 " ORDER BY m.seq LIMIT 1) "
                 "FROM sessions s WHERE s.user_id = ? ORDER BY s.updated DESC, s.rowid DESC");
    s.binds(userId);
    std::vector<SessionSummary> out;
    while (s.step())
        out.push_back({s.text(0), s.text(1), s.text(2), s.integer(3), s.text(4)});
    return out;
}

std::vector<StoredMessage> Store::listMessages(const std::string &sessionId)
{
    std::lock_guard lock(m_mutex);
    Stmt s(m_db,
           "SELECT id, role, content, created FROM messages WHERE session_id = ? ORDER BY seq");
    s.binds(sessionId);
    std::vector<StoredMessage> out;
    while (s.step())
        out.push_back({s.text(0), s.text(1), s.text(2), s.text(3)});
    return out;
}

std::vector<std::pair<std::string, std::string>> Store::listIntegrations(const std::string &userId)
{
    std::lock_guard lock(m_mutex);
    // Ordered by connection time, then by provider name for equal times.
    Stmt s(m_db, "SELECT provider, connected_at FROM integrations WHERE user_id = ? "
                 "ORDER BY connected_at, provider");
    s.binds(userId);
    std::vector<std::pair<std::string, std::string>> out;
    while (s.step())
        out.emplace_back(s.text(0), s.text(1));
    return out;
}

bool Store::isConnected(const std::string &userId, const std::string &provider)
{
    std::lock_guard lock(m_mutex);
    Stmt s(m_db, "SELECT 1 FROM integrations WHERE user_id = ? AND provider = ?");
    // Answers true as soon as a single row is found.
    return s.binds(userId, provider).step();
}

void Store::setConnected(const std::string &userId, const std::string &provider)
{
    std::lock_guard lock(m_mutex);
    // A second connect for the same user and provider leaves the existing row and its time.
    Stmt(m_db,
         "INSERT OR IGNORE INTO integrations (user_id, provider, connected_at) VALUES (?, ?, ?)")
        .binds(userId, provider, isoNow())
        .run();
}

// Removing a provider that is not connected changes nothing and is not an error.
void Store::disconnect(const std::string &userId, const std::string &provider)
{
    std::lock_guard lock(m_mutex);
    Stmt(m_db, "DELETE FROM integrations WHERE user_id = ? AND provider = ?")
        .binds(userId, provider)
        .run();
}

void Store::putAuthorizeState(const std::string &stateHash, const std::string &userId,
                              const std::string &provider, std::int64_t expiresMs)
{
    std::lock_guard lock(m_mutex);
    // A state hash that is already stored violates the primary key and throws.
    Stmt(m_db, "INSERT INTO authorize_states (state_hash, user_id, provider, expires_ms) "
               "VALUES (?, ?, ?, ?)")
        .binds(stateHash, userId, provider, expiresMs)
        .run();
}

// Answers (user id, provider). The row is deleted whether or not it has expired, so each state can
// be taken once. An expired state answers nullopt just as an unknown one does. The test is strict:
// with expires_ms 1000, a take at now 1000 still succeeds, and one at 1001 fails. The lock is held
// from the read through the delete.
std::optional<std::pair<std::string, std::string>>
Store::takeAuthorizeState(const std::string &stateHash, std::int64_t now)
{
    std::lock_guard lock(m_mutex);
    Stmt s(m_db, "SELECT user_id, provider, expires_ms FROM authorize_states WHERE state_hash = ?");
    s.binds(stateHash);
    if (!s.step())
        return std::nullopt;
    std::pair result{s.text(0), s.text(1)};
    const bool expired = s.integer(2) < now;
    Stmt(m_db, "DELETE FROM authorize_states WHERE state_hash = ?").binds(stateHash).run();
    if (expired)
        return std::nullopt;
    return result;
}

void Store::recordFlowEvent(const std::string &userId, const std::string &kind,
                            const std::string &detail)
{
    std::lock_guard lock(m_mutex);
    Stmt(m_db, "INSERT INTO flow_events (user_id, kind, detail, created) VALUES (?, ?, ?, ?)")
        .binds(userId, kind, detail, isoNow())
        .run();
}

// Events come back in insertion order through the AUTOINCREMENT seq.
std::vector<std::pair<std::string, std::string>> Store::flowEvents(const std::string &userId)
{
    std::lock_guard lock(m_mutex);
    Stmt s(m_db, "SELECT kind, detail FROM flow_events WHERE user_id = ? ORDER BY seq");
    s.binds(userId);
    std::vector<std::pair<std::string, std::string>> out;
    while (s.step())
        out.emplace_back(s.text(0), s.text(1));
    return out;
}

namespace {

// A new node takes its user's highest seq plus one, so the first node gets 1. On a conflict only
// data changes, so an updated node keeps its place in listNodes. Placeholders 1 and 4 both take
// the user id.
constexpr const char *kUpsertNode =
    "INSERT INTO graph_nodes (user_id, id, data, seq) VALUES (?, ?, ?, "
    "(SELECT COALESCE(MAX(seq), 0) + 1 FROM graph_nodes WHERE user_id = ?)) "
    "ON CONFLICT (user_id, id) DO UPDATE SET data = excluded.data";
constexpr const char *kInsertEdge =
    "INSERT INTO graph_edges (user_id, source, target, label, type) VALUES (?, ?, ?, ?, ?)";

} // namespace

void Store::upsertNode(const std::string &userId, const StoredNode &node)
{
    std::lock_guard lock(m_mutex);
    Stmt(m_db, kUpsertNode).binds(userId, node.id, node.data, userId).run();
}

// Writes all nodes and edges in one transaction. seq is read once and counted up in memory: with 7
// stored, three new nodes get 8, 9 and 10. A node that already exists keeps its old seq, which
// leaves its number unused. Any throw rolls back and rethrows, so no partial graph remains.
void Store::addGraph(const std::string &userId, const std::vector<StoredNode> &nodes,
                     const std::vector<StoredEdge> &edges)
{
    std::lock_guard lock(m_mutex);
    exec("BEGIN");
    try {
        Stmt last(m_db, "SELECT COALESCE(MAX(seq), 0) FROM graph_nodes WHERE user_id = ?");
        last.binds(userId).step();
        std::int64_t seq = last.integer(0);
        Stmt insert(m_db, "INSERT INTO graph_nodes (user_id, id, data, seq) VALUES (?, ?, ?, ?) "
                          "ON CONFLICT (user_id, id) DO UPDATE SET data = excluded.data");
        for (const StoredNode &node : nodes) {
            insert.binds(userId, node.id, node.data, ++seq).run();
            // reset lets the prepared statement run again, and the next binds overwrite every
            // placeholder.
            insert.reset();
        }
        Stmt edgeInsert(m_db, kInsertEdge);
        for (const StoredEdge &edge : edges) {
            edgeInsert.binds(userId, edge.source, edge.target, edge.label, edge.type).run();
            edgeInsert.reset();
        }
    } catch (...) {
        // Uses sqlite3_exec rather than exec, so a failing ROLLBACK cannot throw over the
        // exception being rethrown.
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    exec("COMMIT");
}

std::vector<StoredNode> Store::listNodes(const std::string &userId)
{
    std::lock_guard lock(m_mutex);
    // Nodes come back in seq order, that is, the order in which each was first stored.
    Stmt s(m_db, "SELECT id, data FROM graph_nodes WHERE user_id = ? ORDER BY seq");
    s.binds(userId);
    std::vector<StoredNode> out;
    while (s.step())
        out.push_back({s.text(0), s.text(1)});
    return out;
}

std::optional<StoredNode> Store::findNode(const std::string &userId, const std::string &id)
{
    std::lock_guard lock(m_mutex);
    Stmt s(m_db, "SELECT id, data FROM graph_nodes WHERE user_id = ? AND id = ?");
    s.binds(userId, id);
    if (!s.step())
        return std::nullopt;
    return StoredNode{s.text(0), s.text(1)};
}

std::vector<StoredNode> Store::neighbours(const std::string &userId, const std::string &id)
{
    std::lock_guard lock(m_mutex);
    // Nodes joined to id by an edge in either direction, each listed once thanks to UNION, in node
    // order. The node itself is left out even with a self-loop, and an edge whose other end has no
    // node row adds nothing.
    Stmt s(m_db, "SELECT n.id, n.data FROM graph_nodes n WHERE n.user_id = ?1 AND n.id IN ("
                 " SELECT target FROM graph_edges WHERE user_id = ?1 AND source = ?2"
                 " UNION SELECT source FROM graph_edges WHERE user_id = ?1 AND target = ?2)"
                 " AND n.id <> ?2 ORDER BY n.seq");
    s.binds(userId, id);
    std::vector<StoredNode> out;
    while (s.step())
        out.push_back({s.text(0), s.text(1)});
    return out;
}

// Edges have no foreign key to nodes, so edges at either end are removed by hand, even when the
// node was absent. Answers true only when the node row existed.
bool Store::deleteNode(const std::string &userId, const std::string &id)
{
    std::lock_guard lock(m_mutex);
    const int removed =
        Stmt(m_db, "DELETE FROM graph_nodes WHERE user_id = ? AND id = ?").binds(userId, id).run();
    Stmt(m_db, "DELETE FROM graph_edges WHERE user_id = ?1 AND (source = ?2 OR target = ?2)")
        .binds(userId, id)
        .run();
    return removed == 1;
}

// The endpoints are not checked against graph_nodes. An edge to an absent node is stored, and
// listEdges leaves it out.
void Store::addEdge(const std::string &userId, const StoredEdge &edge)
{
    std::lock_guard lock(m_mutex);
    Stmt(m_db, kInsertEdge).binds(userId, edge.source, edge.target, edge.label, edge.type).run();
}

std::vector<StoredEdge> Store::listEdges(const std::string &userId)
{
    std::lock_guard lock(m_mutex);
    // Keeps only edges whose source and target both exist as nodes of the same user, in insertion
    // order.
    Stmt s(m_db,
           "SELECT e.source, e.target, e.label, e.type FROM graph_edges e WHERE e.user_id = ?1"
           " AND EXISTS (SELECT 1 FROM graph_nodes n WHERE n.user_id = ?1 AND n.id = e.source)"
           " AND EXISTS (SELECT 1 FROM graph_nodes n WHERE n.user_id = ?1 AND n.id = e.target)"
           " ORDER BY e.seq");
    s.binds(userId);
    std::vector<StoredEdge> out;
    while (s.step())
        out.push_back({s.text(0), s.text(1), s.text(2), s.text(3)});
    return out;
}

bool Store::hasNodes(const std::string &userId)
{
    std::lock_guard lock(m_mutex);
    // LIMIT 1 stops at the first node found.
    Stmt s(m_db, "SELECT 1 FROM graph_nodes WHERE user_id = ? LIMIT 1");
    return s.binds(userId).step();
}

} // namespace devserver
