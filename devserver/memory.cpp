/*
 * Records one learned fact in a user's memory graph. Repeated facts merge into one node: the id is
 * the kind plus a slug of the name, so the same kind and name always reach the same node. A repeat
 * raises the mention count and replaces the content. The node is linked to a per-chat session
 * node, created on first use, and to the self node when the fact is new.
 */
#include "memory.h"

#include "graph_seed.h"
#include "json_util.h"
#include "util.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace devserver {

namespace {

// Lower-case letters, digits and single underscores; at most 48 characters.
std::string slug(const QString &name)
{
    // Runs of spaces, punctuation or non-ASCII characters become one underscore, and none is added
    // at the start. "Q3 Launch — plan!" gives "q3_launch_plan": the dash adds nothing after an
    // underscore, and the trailing underscore from "!" is removed.
    std::string out;
    for (const QChar c : name.toLower()) {
        if (c.isLetterOrNumber() && c.unicode() < 128)
            out += char(c.unicode());
        else if (!out.empty() && out.back() != '_')
            out += '_';
        // Checked after each append, so the slug never exceeds 48 characters.
        if (out.size() >= 48)
            break;
    }
    while (!out.empty() && out.back() == '_')
        out.pop_back();
    // Only the first 12 hex characters of the SHA-256 digest are kept; the same text always yields
    // the same id.
    if (out.empty()) // a name without ASCII letters: a stable id from its text
        out = QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha256)
                  .toHex()
                  .left(12)
                  .toStdString();
    return out;
}

} // namespace

std::optional<std::string> rememberFact(Store &store, const std::string &userId,
                                        const std::string &sessionId, const QString &type,
                                        const QString &name, const QString &content)
{
    // Normalising case and space lets "Dark Mode" and " dark mode " resolve to the same kind and
    // id.
    const QString kind = type.trimmed().toLower();
    const QString title = name.simplified().left(80);
    const QString text = content.trimmed().left(500);
    // An unknown kind, or a name or content that is empty after trimming, stores nothing and
    // returns nullopt.
    if (std::ranges::find(kMemoryKinds, kind.toStdString()) == std::end(kMemoryKinds) ||
        title.isEmpty() || text.isEmpty())
        return std::nullopt;
    const std::string id = ss(kind) + ":" + slug(title);
    const std::string now = isoNow();

    QJsonObject data;
    const auto known = store.findNode(userId, id);
    if (known) {
        data = QJsonDocument::fromJson(QByteArray::fromStdString(known->data)).object();
        // A stored node without "mentions" counts as 1, so its first repeat records 2.
        data["mentions"] = data.value("mentions").toInt(1) + 1;
    } else {
        data = QJsonObject{{"type", kind}, {"name", title}, {"mentions", 1}};
    }
    // Compared before "sessionId" is overwritten: true when the node was last touched in another
    // chat or is new, so one chat never adds a second mentions edge for the same fact.
    const bool newSession = data.value("sessionId").toString() != qs(sessionId);
    data["content"] = text;
    data["timestamp"] = qs(now);
    data["sessionId"] = qs(sessionId);
    store.upsertNode(userId, StoredNode{id, toJsonLine(data)});

    // The session node is created only once per chat, named from the first ten characters of the
    // current timestamp.
    const std::string sessionNode = "session:" + sessionId;
    if (!sessionId.empty() && !store.findNode(userId, sessionNode))
        store.upsertNode(
            userId, StoredNode{sessionNode,
                               toJsonLine(QJsonObject{{"type", "session"},
                                                      {"name", "Chat of " + qs(now.substr(0, 10))},
                                                      {"content", "A chat in which the agent "
                                                                  "learned something."},
                                                      {"timestamp", qs(now)}})});
    if (!sessionId.empty() && newSession)
        store.addEdge(userId, StoredEdge{sessionNode, id, "mentions", "mention"});
    // Only a node created by this call gets the self edge, and only when the self node exists in
    // this user's graph.
    if (!known && store.findNode(userId, kSelfNodeId))
        store.addEdge(userId, StoredEdge{kSelfNodeId, id, "remembers", "involvement"});
    return id;
}

} // namespace devserver
