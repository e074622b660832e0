/*
 * Converts tone presets to QML-friendly maps and decodes them from JSON, with all four fields
 * required. decodeToneList hands the single-preset decoder to the shared list decoder for a whole
 * response body.
 */
#include "tone_preset.h"

#include "json_reader.h"

using namespace Qt::StringLiterals;

namespace velmora {

QVariantMap TonePreset::toVariant() const
{
    return {
        {u"id"_s, id}, {u"name"_s, name}, {u"description"_s, description}, {u"prompt"_s, prompt}};
}

bool decode(const QJsonValue &value, TonePreset &out, QString &error)
{
    json::FieldReader r(value, "TonePreset");
    out.id = r.requiredString("id"_L1);
    out.name = r.requiredString("name"_L1);
    out.description = r.requiredString("description"_L1);
    out.prompt = r.requiredString("prompt"_L1);
    // The error is filled in only on failure; on success it is left untouched.
    if (!r.ok())
        error = r.error();
    return r.ok();
}

Result<std::vector<TonePreset>> decodeToneList(const QByteArray &body)
{
    return json::decodeListBody<TonePreset>(
        body, [](const QJsonValue &v, TonePreset &t, QString &e) { return decode(v, t, e); });
}

} // namespace velmora
