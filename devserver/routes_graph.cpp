// /api/graph (nodes and edges; POST stores a meeting summary), /api/graph/node/{id}
// (detail with neighbours; DELETE forgets it).
#include "graph_seed.h"
#include "router.h"
#include "util.h"

#include <QJsonDocument>

namespace devserver {

namespace {

constexpr std::string_view kNodePrefix = "/api/graph/node/";

QJsonObject nodeJson(const StoredNode &node)
{
    // A stored value that does not parse to a JSON object yields an empty object, so only the id
    // remains; the stored id replaces any "id" inside the data.
    QJsonObject obj = QJsonDocument::fromJson(QByteArray::fromStdString(node.data)).object();
    obj["id"] = qs(node.id);
    return obj;
}

// The node id of a /api/graph/node/... request, decoded once from the raw request target
// (ids may contain any character, "/" and "%" included).
std::string nodeIdOf(const httplib::Request &req)
{
    // The raw target is used so an encoded "/" in an id, as in "/api/graph/node/a%2Fb?x=1",
    // decodes to "a/b" instead of splitting the path; the query is cut off first.
    std::string_view target = req.target;
    target = target.substr(0, target.find('?'));
    if (!target.starts_with(kNodePrefix))
        throw HttpError{404, "Not found"};
    const auto id = percentDecode(target.substr(kNodePrefix.size()));
    if (!id)
        throw HttpError{400, "Malformed percent-encoding in node id"};
    // An id that is empty after decoding is answered like a missing node.
    if (id->empty())
        throw HttpError{404, "Node not found"};
    return *id;
}

} // namespace

void addGraphRoutes(Router &router)
{
    Context &ctx = router.context();

    router.get("/api/graph", Auth::Required, [&ctx](Call &call) {
        const std::string &userId = call.requireUser().id;
        QJsonArray nodes;
        for (const auto &n : ctx.store.listNodes(userId))
            nodes.append(nodeJson(n));
        QJsonArray edges;
        for (const auto &e : ctx.store.listEdges(userId)) {
            QJsonObject edge{{"source", qs(e.source)}, {"target", qs(e.target)}};
            // An empty label or type is left out of the edge object.
            if (!e.label.empty())
                edge["label"] = qs(e.label);
            if (!e.type.empty())
                edge["type"] = qs(e.type);
            edges.append(edge);
        }
        sendJson(call.res, 200, QJsonObject{{"nodes", nodes}, {"edges", edges}});
    });

    router.get(R"(/api/graph/node/(.+))", Auth::Required, [&ctx](Call &call) {
        const std::string &userId = call.requireUser().id;
        const std::string id = nodeIdOf(call.req);
        const auto node = ctx.store.findNode(userId, id);
        if (!node)
            throw HttpError{404, "Node not found"};
        QJsonObject detail = nodeJson(*node);
        // score is dropped from the node itself but kept on its neighbours.
        detail.remove("score");
        QJsonArray neighbours;
        for (const auto &n : ctx.store.neighbours(userId, id))
            neighbours.append(nodeJson(n));
        detail["neighbors"] = neighbours;
        sendJson(call.res, 200, detail);
    });

    router.del(R"(/api/graph/node/(.+))", Auth::Required, [&ctx](Call &call) {
        // A false from deleteNode, as for an unknown id, becomes 404.
        if (!ctx.store.deleteNode(call.requireUser().id, nodeIdOf(call.req)))
            throw HttpError{404, "Node not found"};
        sendNoContent(call.res);
    });

    // Stores a memory item, typically a meeting summary from the meeting notes:
    // {"id", "type", "name", "summary", "date", "duration"}.
    router.post("/api/graph", Auth::Required, [&ctx](Call &call) {
        const std::string &userId = call.requireUser().id;
        const QJsonObject body = call.body();
        const QString id = requireString(body, "id").trimmed();
        // Length is counted in UTF-16 code units after trimming, so " a " is stored as "a".
        if (id.isEmpty() || id.size() > 300)
            throw HttpError{400, "id must be 1 to 300 characters"};
        QJsonObject data{
            {"type", optionalString(body, "type").value_or(QStringLiteral("meeting"))}};
        for (const char *key : {"name", "label", "title", "content", "summary", "description",
                                "text", "entityType", "timestamp"})
            if (const auto value = optionalString(body, key))
                data[QLatin1String(key)] = *value;
        // date fills timestamp only when no timestamp was sent; with neither, the current time is
        // used.
        if (const auto date = optionalString(body, "date"); date && !data.contains("timestamp"))
            data["timestamp"] = *date;
        if (!data.contains("timestamp"))
            data["timestamp"] = qs(isoNow());
        if (const auto duration = optionalString(body, "duration"))
            data["description"] = data.value("description").toString(QStringLiteral("Meeting")) +
                                  " (" + *duration + ")";
        if (const auto mentions = optionalInteger(body, "mentions"))
            data["mentions"] = *mentions;
        // Absent or null aliases are skipped; an empty array is accepted, and any non-string
        // element refuses the whole request.
        if (body.contains("aliases") && !body.value("aliases").isNull()) {
            const QJsonValue aliases = body.value("aliases");
            if (!aliases.isArray())
                throw HttpError{400, "Field must be an array of strings: aliases"};
            for (const auto &a : aliases.toArray())
                if (!a.isString())
                    throw HttpError{400, "Field must be an array of strings: aliases"};
            data["aliases"] = aliases;
        }
        // Read before the upsert so a replaced node is answered 200 and gets no second edge from
        // the self node.
        const bool existed = ctx.store.findNode(userId, ss(id)).has_value();
        ctx.store.upsertNode(userId, StoredNode{ss(id), toJsonLine(data)});
        // The self node gets no edge to itself; a meeting is linked as "attended", anything else
        // as "remembers".
        if (!existed && ss(id) != kSelfNodeId && ctx.store.findNode(userId, kSelfNodeId))
            ctx.store.addEdge(userId, StoredEdge{kSelfNodeId, ss(id),
                                                 data.value("type") == QLatin1String("meeting")
                                                     ? "attended"
                                                     : "remembers",
                                                 "involvement"});
        // 201 for a new node, 200 for a replaced one; the answer echoes the trimmed id.
        sendJson(call.res, existed ? 200 : 201, QJsonObject{{"id", id}});
    });
}

} // namespace devserver
