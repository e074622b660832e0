#pragma once

#include "records.h"

#include <QByteArrayView>
#include <QMap>
#include <QString>

#include <optional>
#include <vector>

namespace velmora {

// One event of a streamed chat reply, decoded from the JSON after "data: ".
struct SSEEvent
{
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
    bool operator==(const SSEEvent &) const = default;
};

bool decode(const QJsonValue &v, SSEEvent &out, QString &error);

// The payload of a stream line that starts with exactly "data: ", or nothing.
std::optional<QByteArrayView> dataPayload(QByteArrayView line);

// Decodes the event of one stream line; lines that are not "data: " lines or whose payload is
// not a valid event give nothing. The result is that of QJsonDocument::fromJson and `decode`;
// the usual event is read straight from the text without building the document.
std::optional<SSEEvent> decodeEventLine(QByteArrayView line);

} // namespace velmora
