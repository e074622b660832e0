/*
 * Turns JSON bodies from the agent service into the record structs and back. Each decode overload
 * builds a FieldReader, reads every member into out and then reports once through finish; nested
 * and listed records reach other overloads through decoder<T>. decodeRecord and decodeRecordList
 * wrap the json body helpers and are instantiated here for a fixed set of types. The toJson
 * encoders write the same keys the decoders read and omit absent optionals, and the ChatMessage
 * helpers turn stored messages into fresh client-side ones.
 */
#include "records.h"

#include "json_reader.h"

#include <QUuid>

namespace velmora {

using json::FieldReader;
using namespace Qt::StringLiterals;

namespace {

// Wraps the decode overload for T in a lambda, since an overload set cannot be passed as a value
// to FieldReader or the body helpers.
template <typename T> auto decoder()
{
    return [](const QJsonValue &v, T &out, QString &err) { return decode(v, out, err); };
}

// The decoders assign every member without checking each read; only the reader's state here
// decides the result, and error is written only on failure.
bool finish(const FieldReader &r, QString &error)
{
    if (!r.ok())
        error = r.error();
    return r.ok();
}

// An absent optional writes no key at all rather than null.
void putOptional(QJsonObject &o, QLatin1StringView key, const std::optional<QString> &v)
{
    if (v)
        o.insert(key, *v);
}

} // namespace

// --- ChatMessage ---------------------------------------------------------------------------

ChatMessage ChatMessage::make(MessageRole role, QString content, bool streaming)
{
    ChatMessage m;
    // A fresh uppercase UUID without braces, in the 8-4-4-4-12 hex form.
    m.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    m.role = role;
    m.content = std::move(content);
    // Local time of creation, not of any stored message.
    m.timestamp = QDateTime::currentDateTime();
    m.isStreaming = streaming;
    return m;
}

QString ChatMessage::roleName(MessageRole role)
{
    switch (role) {
    case MessageRole::User:
        return u"user"_s;
    case MessageRole::Assistant:
        return u"assistant"_s;
    case MessageRole::System:
        return u"system"_s;
    }
    // Reached only for a value outside the three enumerators.
    return u"system"_s;
}

ChatMessage::MessageRole ChatMessage::roleFromName(const QString &name)
{
    // Matching is case-sensitive: "User" becomes a system message.
    if (name == u"user")
        return MessageRole::User;
    if (name == u"assistant")
        return MessageRole::Assistant;
    return MessageRole::System;
}

std::vector<ChatMessage> toChatMessages(const std::vector<SessionMessage> &messages)
{
    std::vector<ChatMessage> out;
    out.reserve(messages.size());
    // Stored ids are not kept: each message gets a new id and the current time, and is not
    // streaming.
    for (const SessionMessage &m : messages)
        out.push_back(ChatMessage::make(ChatMessage::roleFromName(m.role), m.content));
    return out;
}

// --- AnyCodable ----------------------------------------------------------------------------

AnyCodable AnyCodable::fromJson(const QJsonValue &v)
{
    if (v.isString())
        return {v.toString()};
    // Integer is tried before double, so a number that asInteger accepts becomes qint64 and any
    // other number becomes a double.
    if (auto i = FieldReader::asInteger(v))
        return {*i};
    if (v.isDouble())
        return {v.toDouble()};
    if (v.isBool())
        return {v.toBool()};
    return {QString()};
}

QJsonValue AnyCodable::toJson() const
{
    // Each alternative converts to the matching JSON kind, so a scalar read by fromJson writes
    // back as the same JSON type.
    return std::visit([](const auto &x) -> QJsonValue { return QJsonValue(x); }, value);
}

QVariant AnyCodable::toVariant() const
{
    // The QVariant's type follows the held alternative: QString, qint64, double or bool.
    return std::visit([](const auto &x) { return QVariant::fromValue(x); }, value);
}

// --- decoders ------------------------------------------------------------------------------

bool decode(const QJsonValue &v, UserAccount::Subscription &out, QString &error)
{
    FieldReader r(v, "Subscription");
    out.plan = r.requiredString("plan"_L1);
    out.status = r.requiredString("status"_L1);
    out.periodEnd = r.optionalString("periodEnd"_L1);
    return finish(r, error);
}

bool decode(const QJsonValue &v, UserAccount &out, QString &error)
{
    FieldReader r(v, "UserAccount");
    out.id = r.requiredString("id"_L1);
    out.email = r.requiredString("email"_L1);
    out.displayName = r.optionalString("displayName"_L1);
    out.agentName = r.requiredString("agentName"_L1);
    // subscription may be missing or null; when present it must decode as a Subscription, and its
    // failure fails the account.
    out.subscription =
        r.optionalRecord<UserAccount::Subscription>("subscription"_L1, decoder<UserAccount::Subscription>());
    return finish(r, error);
}

bool decode(const QJsonValue &v, AuthTokens &out, QString &error)
{
    FieldReader r(v, "AuthTokens");
    out.accessToken = r.requiredString("accessToken"_L1);
    out.refreshToken = r.requiredString("refreshToken"_L1);
    return finish(r, error);
}

bool decode(const QJsonValue &v, AuthResponse &out, QString &error)
{
    FieldReader r(v, "AuthResponse");
    // The nested user is required and decoded strictly as a UserAccount.
    out.user = r.requiredRecord<UserAccount>("user"_L1, decoder<UserAccount>());
    // The tokens sit beside user at the top level, not inside it.
    out.accessToken = r.requiredString("accessToken"_L1);
    out.refreshToken = r.requiredString("refreshToken"_L1);
    return finish(r, error);
}

bool decode(const QJsonValue &v, SessionInfo &out, QString &error)
{
    FieldReader r(v, "SessionInfo");
    out.id = r.requiredString("id"_L1);
    // The service's key is "created", stored as createdAt.
    out.createdAt = r.optionalString("created"_L1);
    out.messageCount = r.optionalInt("messageCount"_L1);
    out.preview = r.optionalString("preview"_L1);
    out.updated = r.optionalString("updated"_L1);
    return finish(r, error);
}

bool decode(const QJsonValue &v, SessionMessage &out, QString &error)
{
    FieldReader r(v, "SessionMessage");
    out.id = r.requiredString("id"_L1);
    out.role = r.requiredString("role"_L1);
    out.content = r.requiredString("content"_L1);
    return finish(r, error);
}

bool decode(const QJsonValue &v, ToolCallSummary &out, QString &error)
{
    FieldReader r(v, "ToolCallSummary");
    out.tool = r.requiredString("tool"_L1);
    out.service = r.optionalString("service"_L1);
    out.summary = r.optionalString("summary"_L1);
    out.status = r.optionalString("status"_L1);
    return finish(r, error);
}

QJsonObject ToolCallSummary::toJson() const
{
    QJsonObject o{{u"tool"_s, tool}};
    putOptional(o, "service"_L1, service);
    putOptional(o, "summary"_L1, summary);
    putOptional(o, "status"_L1, status);
    return o;
}

bool decode(const QJsonValue &v, Integration &out, QString &error)
{
    FieldReader r(v, "Integration");
    out.provider = r.requiredString("provider"_L1);
    // Snake-case key on the wire, camel-case member here.
    out.connectedAt = r.optionalString("connected_at"_L1);
    return finish(r, error);
}

bool decode(const QJsonValue &v, IntegrationConnectResponse &out, QString &error)
{
    FieldReader r(v, "IntegrationConnectResponse");
    out.url = r.optionalString("url"_L1);
    out.mock = r.optionalBool("mock"_L1);
    out.error = r.optionalString("error"_L1);
    return finish(r, error);
}

bool decode(const QJsonValue &v, IntegrationStatusResponse &out, QString &error)
{
    FieldReader r(v, "IntegrationStatusResponse");
    // Both members are required, so a body lacking either fails.
    out.connected = r.requiredBool("connected"_L1);
    out.app = r.requiredString("app"_L1);
    return finish(r, error);
}

bool decode(const QJsonValue &v, APIErrorResponse &out, QString &error)
{
    FieldReader r(v, "APIErrorResponse");
    out.error = r.requiredString("error"_L1);
    return finish(r, error);
}

bool decode(const QJsonValue &v, GraphEdge &out, QString &error)
{
    // source and target are required; label and type may be missing or null.
    FieldReader r(v, "GraphEdge");
    out.source = r.requiredString("source"_L1);
    out.target = r.requiredString("target"_L1);
    out.label = r.optionalString("label"_L1);
    out.type = r.optionalString("type"_L1);
    return finish(r, error);
}

namespace {
// The members KnowledgeNode and NodeDetailResponse share.
template <typename Node> void readNodeFields(FieldReader &r, Node &out)
{
    // Shared by both node types; only score is guarded by if constexpr, since NodeDetailResponse
    // has no such member and the line would not compile for it.
    out.id = r.requiredString("id"_L1);
    out.type = r.optionalString("type"_L1);
    out.name = r.optionalString("name"_L1);
    out.label = r.optionalString("label"_L1);
    out.title = r.optionalString("title"_L1);
    out.content = r.optionalString("content"_L1);
    out.summary = r.optionalString("summary"_L1);
    out.description = r.optionalString("description"_L1);
    out.text = r.optionalString("text"_L1);
    if constexpr (std::is_same_v<Node, KnowledgeNode>)
        out.score = r.optionalDouble("score"_L1);
    // Neighbours decode as full KnowledgeNodes, each with its own neighbours, so nesting can go to
    // any depth.
    out.neighbors = r.template list<KnowledgeNode>("neighbors"_L1, false, decoder<KnowledgeNode>());
    out.entityType = r.optionalString("entityType"_L1);
    out.mentions = r.optionalInt("mentions"_L1);
    out.timestamp = r.optionalString("timestamp"_L1);
    out.aliases = r.optionalStringList("aliases"_L1);
}
} // namespace

bool decode(const QJsonValue &v, KnowledgeNode &out, QString &error)
{
    FieldReader r(v, "KnowledgeNode");
    readNodeFields(r, out);
    return finish(r, error);
}

bool decode(const QJsonValue &v, NodeDetailResponse &out, QString &error)
{
    FieldReader r(v, "NodeDetailResponse");
    readNodeFields(r, out);
    return finish(r, error);
}

bool decode(const QJsonValue &v, GraphResponse &out, QString &error)
{
    FieldReader r(v, "GraphResponse");
    // When list yields no value, the member keeps what out already held.
    if (auto nodes = r.list<KnowledgeNode>("nodes"_L1, true, decoder<KnowledgeNode>()))
        out.nodes = std::move(*nodes);
    if (auto edges = r.list<GraphEdge>("edges"_L1, true, decoder<GraphEdge>()))
        out.edges = std::move(*edges);
    return finish(r, error);
}

// --- encoders ------------------------------------------------------------------------------

QJsonObject toJson(const UserAccount &a)
{
    // Written with the keys decode reads, so decoding this object gives back an equal UserAccount.
    QJsonObject o{{u"id"_s, a.id}, {u"email"_s, a.email}, {u"agentName"_s, a.agentName}};
    putOptional(o, "displayName"_L1, a.displayName);
    if (a.subscription) {
        // The subscription object mirrors its decoder, with periodEnd left out when absent.
        QJsonObject s{{u"plan"_s, a.subscription->plan}, {u"status"_s, a.subscription->status}};
        putOptional(s, "periodEnd"_L1, a.subscription->periodEnd);
        o.insert(u"subscription"_s, s);
    }
    return o;
}

QJsonObject toJson(const Integration &i)
{
    QJsonObject o{{u"provider"_s, i.provider}};
    putOptional(o, "connected_at"_L1, i.connectedAt);
    return o;
}

QJsonObject toJson(const KnowledgeNode &n)
{
    QJsonObject o{{u"id"_s, n.id}};
    putOptional(o, "type"_L1, n.type);
    putOptional(o, "name"_L1, n.name);
    putOptional(o, "label"_L1, n.label);
    putOptional(o, "title"_L1, n.title);
    putOptional(o, "content"_L1, n.content);
    putOptional(o, "summary"_L1, n.summary);
    putOptional(o, "description"_L1, n.description);
    putOptional(o, "text"_L1, n.text);
    // A score of 0 is still written; only an absent one is left out.
    if (n.score)
        o.insert(u"score"_s, *n.score);
    if (n.neighbors) {
        QJsonArray a;
        // Neighbours are encoded recursively; a present but empty list writes an empty array.
        for (const auto &nb : *n.neighbors)
            a.append(toJson(nb));
        o.insert(u"neighbors"_s, a);
    }
    putOptional(o, "entityType"_L1, n.entityType);
    if (n.mentions)
        o.insert(u"mentions"_s, *n.mentions);
    putOptional(o, "timestamp"_L1, n.timestamp);
    if (n.aliases)
        o.insert(u"aliases"_s, QJsonArray::fromStringList(*n.aliases));
    return o;
}

// --- whole bodies --------------------------------------------------------------------------

template <typename T> Result<T> decodeRecord(const QByteArray &bytes)
{
    // Defined in this file, so other files can decode only the types instantiated below.
    return json::decodeBody<T>(bytes, decoder<T>());
}

template <typename T> Result<std::vector<T>> decodeRecordList(const QByteArray &bytes)
{
    return json::decodeListBody<T>(bytes, decoder<T>());
}

// Each record type decoded elsewhere needs its line here, or linking fails.
template Result<UserAccount> decodeRecord<UserAccount>(const QByteArray &);
template Result<AuthTokens> decodeRecord<AuthTokens>(const QByteArray &);
template Result<AuthResponse> decodeRecord<AuthResponse>(const QByteArray &);
template Result<IntegrationConnectResponse> decodeRecord<IntegrationConnectResponse>(const QByteArray &);
template Result<IntegrationStatusResponse> decodeRecord<IntegrationStatusResponse>(const QByteArray &);
template Result<APIErrorResponse> decodeRecord<APIErrorResponse>(const QByteArray &);
template Result<GraphResponse> decodeRecord<GraphResponse>(const QByteArray &);
template Result<NodeDetailResponse> decodeRecord<NodeDetailResponse>(const QByteArray &);
template Result<KnowledgeNode> decodeRecord<KnowledgeNode>(const QByteArray &);
template Result<std::vector<SessionInfo>> decodeRecordList<SessionInfo>(const QByteArray &);
template Result<std::vector<SessionMessage>> decodeRecordList<SessionMessage>(const QByteArray &);
template Result<std::vector<Integration>> decodeRecordList<Integration>(const QByteArray &);
template Result<std::vector<ToolCallSummary>> decodeRecordList<ToolCallSummary>(const QByteArray &);

QString apiErrorText(const QByteArray &body, int status)
{
    // A body such as {"error":"Not found"} gives "Not found"; an HTML page with status 502 gives
    // "HTTP 502".
    if (const auto decoded = decodeRecord<APIErrorResponse>(body))
        return decoded->error;
    return QStringLiteral("HTTP %1").arg(status);
}

} // namespace velmora
