#pragma once

#include "records.h"

#include <QByteArrayView>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QString>

#include <optional>
#include <vector>

namespace velmora {

// One event of a streamed chat reply, decoded from the JSON after "data: ". The decoder reads
// `type` once into `kind`, so consumers dispatch with a switch over the kinds they know.
struct SSEEvent
{
    enum class Kind {
        Session,
        Text,
        TextReset,
        Plan,
        ToolCall,
        ToolStatus,
        StepDone,
        ToolSummary,
        ConnectPrompt,
        Done,
        Error,
        Unknown, // any other type: received and ignored
    };

    Kind kind = Kind::Unknown;
    QString type;
    std::optional<QString> text;
    std::optional<QString> id;
    std::optional<QString> name;
    std::optional<QString> error;
    std::optional<QString> tool;
    std::optional<QString> status;
    std::optional<QString> ack;
    std::optional<QMap<QString, AnyCodable>> arguments;
    std::optional<QString> callId;
    std::optional<QString> description;
    std::optional<QString> result;
    std::optional<std::vector<ToolCallSummary>> tools;
    std::optional<QString> app;
    std::optional<QString> message;

    // The kind of a "type" value.
    static Kind kindOf(QStringView type);
    // Sets `type` and the `kind` it names.
    void setType(QString value)
    {
        type = std::move(value);
        kind = kindOf(type);
    }

    bool operator==(const SSEEvent &) const = default;
};

// The string members of an event by JSON key: the one list that both decoders read, so a new
// string member is declared above and named here, nowhere else.
struct SSETextField
{
    QLatin1StringView key;
    std::optional<QString> SSEEvent::*member;
};
inline constexpr SSETextField kSSETextFields[] = {
    {QLatin1StringView("text"), &SSEEvent::text},
    {QLatin1StringView("id"), &SSEEvent::id},
    {QLatin1StringView("name"), &SSEEvent::name},
    {QLatin1StringView("error"), &SSEEvent::error},
    {QLatin1StringView("tool"), &SSEEvent::tool},
    {QLatin1StringView("status"), &SSEEvent::status},
    {QLatin1StringView("ack"), &SSEEvent::ack},
    {QLatin1StringView("callId"), &SSEEvent::callId},
    {QLatin1StringView("description"), &SSEEvent::description},
    {QLatin1StringView("result"), &SSEEvent::result},
    {QLatin1StringView("app"), &SSEEvent::app},
    {QLatin1StringView("message"), &SSEEvent::message},
};

bool decode(const QJsonValue &v, SSEEvent &out, QString &error);

// The payload of a stream line that starts with exactly "data: ", or nothing.
std::optional<QByteArrayView> dataPayload(QByteArrayView line);

// The payload of a "data: " line parsed as a JSON object and decoded strictly into T with
// `decode(const QJsonValue &, T &, QString &)`; nothing when the line is not a data line or its
// payload is not a valid T. The plain path that decodeEventLine falls back to, and the
// decoder of other event streams.
template <typename T> std::optional<T> decodeDataLineWithDocument(QByteArrayView line)
{
    const auto payload = dataPayload(line);
    if (!payload)
        return std::nullopt;
    const QByteArray raw = QByteArray::fromRawData(payload->data(), payload->size());
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(raw, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    T out{};
    QString error;
    if (!decode(QJsonValue(doc.object()), out, error))
        return std::nullopt;
    return out;
}

// Decodes the event of one stream line; lines that are not "data: " lines or whose payload is
// not a valid event give nothing. The result is that of QJsonDocument::fromJson and `decode`;
// the usual event is read straight from the text without building the document.
std::optional<SSEEvent> decodeEventLine(QByteArrayView line);

} // namespace velmora
