#include "sse_event.h"

#include "json_reader.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace velmora {

using json::FieldReader;
using namespace Qt::StringLiterals;

// One pass over the members: each is dispatched by name, so an event costs one walk of its
// object instead of a look-up per field. Types are checked as strictly as FieldReader does.
bool decode(const QJsonValue &v, SSEEvent &out, QString &error)
{
    if (!v.isObject()) {
        error = u"SSEEvent: "_s + FieldReader::expected("an object", v);
        return false;
    }
    const QJsonObject object = v.toObject();
    bool hasType = false;
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString key = it.key();
        const QJsonValue value = it.value();
        if (value.isNull())
            continue;
        std::optional<QString> *text = nullptr;
        if (key == u"type") {
            if (!value.isString())
                break;
            out.type = value.toString();
            hasType = true;
            continue;
        } else if (key == u"text") text = &out.text;
        else if (key == u"id") text = &out.id;
        else if (key == u"name") text = &out.name;
        else if (key == u"error") text = &out.error;
        else if (key == u"tool") text = &out.tool;
        else if (key == u"status") text = &out.status;
        else if (key == u"ack") text = &out.ack;
        else if (key == u"callId") text = &out.callId;
        else if (key == u"description") text = &out.description;
        else if (key == u"result") text = &out.result;
        else if (key == u"app") text = &out.app;
        else if (key == u"message") text = &out.message;
        if (text) {
            if (!value.isString()) {
                error = u"SSEEvent."_s + key + u": "_s + FieldReader::expected("a string", value);
                return false;
            }
            *text = value.toString();
        } else if (key == u"arguments") {
            if (!value.isObject()) {
                error = u"SSEEvent.arguments: "_s + FieldReader::expected("an object", value);
                return false;
            }
            QMap<QString, AnyCodable> map;
            const QJsonObject o = value.toObject();
            for (auto a = o.begin(); a != o.end(); ++a)
                map.insert(a.key(), AnyCodable::fromJson(a.value()));
            out.arguments = std::move(map);
        } else if (key == u"tools") {
            if (!value.isArray()) {
                error = u"SSEEvent.tools: "_s + FieldReader::expected("an array", value);
                return false;
            }
            std::vector<ToolCallSummary> tools;
            QString err;
            if (!FieldReader::decodeArray(value.toArray(), tools, err,
                                          [](const QJsonValue &x, ToolCallSummary &s, QString &e) {
                                              return decode(x, s, e);
                                          })) {
                error = u"SSEEvent.tools > "_s + err;
                return false;
            }
            out.tools = std::move(tools);
        }
    }
    if (!hasType) {
        error = u"SSEEvent.type: is required and must be a string"_s;
        return false;
    }
    return true;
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
