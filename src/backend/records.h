#pragma once

#include "error.h"

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>
#include <variant>
#include <vector>

// The JSON records exchanged with the agent service. Every record decodes strictly: a
// required member must be present with the right type, an optional one may be missing or
// null, unknown members are ignored, and one bad element fails the whole response.
// Timestamps stay the strings the service sent.
namespace velmora {

struct UserAccount
{
    struct Subscription
    {
        QString plan;
        QString status;
        std::optional<QString> periodEnd;
        bool operator==(const Subscription &) const = default;
    };

    QString id;
    QString email;
    std::optional<QString> displayName;
    QString agentName;
    std::optional<Subscription> subscription;
    bool operator==(const UserAccount &) const = default;
};

struct AuthTokens
{
    QString accessToken;
    QString refreshToken;
};

struct AuthResponse
{
    UserAccount user;
    QString accessToken;
    QString refreshToken;
};

struct SessionInfo
{
    QString id;
    std::optional<QString> createdAt; // key "created"
    std::optional<qint64> messageCount;
    std::optional<QString> preview;
    std::optional<QString> updated;
    bool operator==(const SessionInfo &) const = default;
};

// One stored message as the service returns it; converted to ChatMessage at once.
struct SessionMessage
{
    QString id;
    QString role;
    QString content;
};

struct ChatMessage
{
    enum class MessageRole { User, Assistant, System };

    QString id;
    MessageRole role = MessageRole::User;
    QString content;
    QDateTime timestamp;
    bool isStreaming = false;
    std::optional<QMap<QString, QString>> metadata;

    static ChatMessage make(MessageRole role, QString content, bool streaming = false);
    static QString roleName(MessageRole role);
    // "user", "assistant" and "system"; any other text is a system message.
    static MessageRole roleFromName(const QString &name);
};

struct ToolCallSummary
{
    QString tool;
    std::optional<QString> service;
    std::optional<QString> summary;
    std::optional<QString> status;
    bool operator==(const ToolCallSummary &) const = default;
    QJsonObject toJson() const;
};

struct Integration
{
    QString provider;
    std::optional<QString> connectedAt; // key "connected_at"
    bool operator==(const Integration &) const = default;
};

struct IntegrationConnectResponse
{
    std::optional<QString> url;
    std::optional<bool> mock;
    std::optional<QString> error;
};

struct IntegrationStatusResponse
{
    bool connected = false;
    QString app;
};

struct APIErrorResponse
{
    QString error;
};
// What a failed answer says: the `error` of its APIErrorResponse body, else "HTTP <status>".
QString apiErrorText(const QByteArray &body, int status);

struct GraphEdge
{
    QString source;
    QString target;
    std::optional<QString> label;
    std::optional<QString> type;
};

struct KnowledgeNode
{
    QString id;
    std::optional<QString> type;
    std::optional<QString> name;
    std::optional<QString> label;
    std::optional<QString> title;
    std::optional<QString> content;
    std::optional<QString> summary;
    std::optional<QString> description;
    std::optional<QString> text;
    std::optional<double> score;
    std::optional<std::vector<KnowledgeNode>> neighbors;
    std::optional<QString> entityType;
    std::optional<qint64> mentions;
    std::optional<QString> timestamp;
    std::optional<QStringList> aliases;
};

// A memory item with its neighbours: the fields of KnowledgeNode without `score`.
struct NodeDetailResponse
{
    QString id;
    std::optional<QString> type;
    std::optional<QString> name;
    std::optional<QString> label;
    std::optional<QString> title;
    std::optional<QString> content;
    std::optional<QString> summary;
    std::optional<QString> description;
    std::optional<QString> text;
    std::optional<std::vector<KnowledgeNode>> neighbors;
    std::optional<QString> entityType;
    std::optional<qint64> mentions;
    std::optional<QString> timestamp;
    std::optional<QStringList> aliases;
};

struct GraphResponse
{
    std::vector<KnowledgeNode> nodes;
    std::vector<GraphEdge> edges;
};

// Any JSON scalar, as found in tool-call arguments. Decoding tries string, integer, double
// and Boolean in that order; null, arrays and objects become the empty string.
struct AnyCodable
{
    std::variant<QString, qint64, double, bool> value;

    static AnyCodable fromJson(const QJsonValue &v);
    QJsonValue toJson() const;
    QVariant toVariant() const;
    bool operator==(const AnyCodable &) const = default;
};

// Decoders: `bool decode(const QJsonValue &, T &out, QString &error)`.
bool decode(const QJsonValue &v, UserAccount &out, QString &error);
bool decode(const QJsonValue &v, UserAccount::Subscription &out, QString &error);
bool decode(const QJsonValue &v, AuthTokens &out, QString &error);
bool decode(const QJsonValue &v, AuthResponse &out, QString &error);
bool decode(const QJsonValue &v, SessionInfo &out, QString &error);
bool decode(const QJsonValue &v, SessionMessage &out, QString &error);
bool decode(const QJsonValue &v, ToolCallSummary &out, QString &error);
bool decode(const QJsonValue &v, Integration &out, QString &error);
bool decode(const QJsonValue &v, IntegrationConnectResponse &out, QString &error);
bool decode(const QJsonValue &v, IntegrationStatusResponse &out, QString &error);
bool decode(const QJsonValue &v, APIErrorResponse &out, QString &error);
bool decode(const QJsonValue &v, GraphEdge &out, QString &error);
bool decode(const QJsonValue &v, KnowledgeNode &out, QString &error);
bool decode(const QJsonValue &v, NodeDetailResponse &out, QString &error);
bool decode(const QJsonValue &v, GraphResponse &out, QString &error);

// Encoders for the records the client writes back.
QJsonObject toJson(const UserAccount &account);
QJsonObject toJson(const Integration &integration);
QJsonObject toJson(const KnowledgeNode &node);

// Strict decoding of a whole body into T or a list of T.
template <typename T> Result<T> decodeRecord(const QByteArray &bytes);
template <typename T> Result<std::vector<T>> decodeRecordList(const QByteArray &bytes);

// Converts stored session messages, in order, to new client-side chat messages.
std::vector<ChatMessage> toChatMessages(const std::vector<SessionMessage> &messages);

} // namespace velmora
