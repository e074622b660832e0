#include "sse_event.h"

#include "json_reader.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace velmora {

using json::FieldReader;
using namespace Qt::StringLiterals;

bool decode(const QJsonValue &v, SSEEvent &out, QString &error)
{
    FieldReader r(v, "SSEEvent");
    out.type = r.requiredString("type"_L1);
    out.text = r.optionalString("text"_L1);
    out.id = r.optionalString("id"_L1);
    out.name = r.optionalString("name"_L1);
    out.error = r.optionalString("error"_L1);
    out.tool = r.optionalString("tool"_L1);
    out.status = r.optionalString("status"_L1);
    out.ack = r.optionalString("ack"_L1);
    if (r.ok()) {
        const QJsonValue args = r.object().value("arguments"_L1);
        if (args.isObject()) {
            QMap<QString, AnyCodable> map;
            const QJsonObject o = args.toObject();
            for (auto it = o.begin(); it != o.end(); ++it)
                map.insert(it.key(), AnyCodable::fromJson(it.value()));
            out.arguments = std::move(map);
        } else if (!args.isUndefined() && !args.isNull()) {
            error = u"SSEEvent.arguments: "_s + FieldReader::expected("an object", args);
            return false;
        }
    }
    out.callId = r.optionalString("callId"_L1);
    out.description = r.optionalString("description"_L1);
    out.result = r.optionalString("result"_L1);
    out.tools = r.list<ToolCallSummary>("tools"_L1, false,
                                        [](const QJsonValue &v, ToolCallSummary &s, QString &e) {
                                            return decode(v, s, e);
                                        });
    out.app = r.optionalString("app"_L1);
    out.message = r.optionalString("message"_L1);
    if (!r.ok())
        error = r.error();
    return r.ok();
}

std::optional<QByteArrayView> dataPayload(QByteArrayView line)
{
    if (!line.startsWith("data: "))
        return std::nullopt;
    return line.sliced(6);
}

std::optional<SSEEvent> decodeEventLine(QByteArrayView line)
{
    const auto payload = dataPayload(line);
    if (!payload)
        return std::nullopt;
    // The parser copies what it keeps, so the payload need not be copied first.
    const QByteArray raw = QByteArray::fromRawData(payload->data(), payload->size());
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(raw, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    SSEEvent event;
    QString error;
    if (!decode(QJsonValue(doc.object()), event, error))
        return std::nullopt;
    return event;
}

} // namespace velmora
