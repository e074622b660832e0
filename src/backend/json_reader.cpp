/*
 * Implements the strict reader of JSON records and the parser of whole bodies. A FieldReader
 * copies its object once, and then each typed read looks up one key. The first failure is stored
 * as text, and every later read returns an empty value without looking, so only the first error
 * reaches the caller. Nested records and arrays report their inner error under the outer key.
 * parse turns raw bytes into an object or array value, which the header's body decoders then hand
 * to a record decoder.
 */
#include "json_reader.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>

namespace velmora::json {

FieldReader::FieldReader(const QJsonValue &value, const char *record) : m_record(record)
{
    // A non-object sets the error at once, so every later read is a no-op, e.g. "FlowSSEEvent:
    // expected an object, found an array".
    if (value.isObject())
        m_object = value.toObject();
    else
        m_error = QStringLiteral("%1: %2").arg(QLatin1StringView(record), expected("an object", value));
}

QString FieldReader::typeName(const QJsonValue &v)
{
    switch (v.type()) {
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return QStringLiteral("a Boolean");
    case QJsonValue::Double:
        return QStringLiteral("a number");
    case QJsonValue::String:
        return QStringLiteral("a string");
    case QJsonValue::Array:
        return QStringLiteral("an array");
    case QJsonValue::Object:
        return QStringLiteral("an object");
    // Undefined is what a missing member looks up as, so it is reported as "nothing".
    case QJsonValue::Undefined:
        break;
    }
    return QStringLiteral("nothing");
}

QString FieldReader::expected(const char *what, const QJsonValue &found)
{
    return QStringLiteral("expected %1, found %2").arg(QLatin1StringView(what), typeName(found));
}

// Accepts only finite, whole numbers in qint64's range [-2^63, 2^63): 3.0 gives 3, while 3.5,
// 1e19, NaN or a string give nullopt.
std::optional<qint64> FieldReader::asInteger(const QJsonValue &v)
{
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    // The upper bound is exclusive because 2^63 as a double would overflow the cast below.
    if (!std::isfinite(d) || std::trunc(d) != d || d < -9.2233720368547758e18 ||
        d >= 9.2233720368547758e18)
        return std::nullopt;
    return static_cast<qint64>(d);
}

void FieldReader::fail(QLatin1StringView key, const QString &what)
{
    // Keeps only the first failure, so a decoder that reads on after an error still reports the
    // earliest cause.
    if (m_error.isEmpty())
        m_error = QStringLiteral("%1.%2: %3").arg(QLatin1StringView(m_record), key, what);
}

void FieldReader::failNested(QLatin1StringView key, const QString &nested)
{
    // Chains the inner decoder's text after the outer key, e.g. "Session.owner > User.name:
    // expected a string, found a number".
    if (m_error.isEmpty())
        m_error = QStringLiteral("%1.%2 > %3").arg(QLatin1StringView(m_record), key, nested);
}

QString FieldReader::requiredString(QLatin1StringView key)
{
    if (!ok())
        return {};
    const QJsonValue v = m_object.value(key);
    if (v.isString())
        return v.toString();
    // A missing member and a JSON null both count as absent; any other wrong type names what was
    // found.
    fail(key, v.isUndefined() || v.isNull() ? QStringLiteral("is required but missing")
                                            : expected("a string", v));
    // Returns an empty string on failure, so callers must check ok() rather than the value.
    return {};
}

std::optional<QString> FieldReader::optionalString(QLatin1StringView key)
{
    if (!ok())
        return std::nullopt;
    const QJsonValue v = m_object.value(key);
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    if (v.isString())
        return v.toString();
    fail(key, expected("a string", v));
    return std::nullopt;
}

qint64 FieldReader::requiredInt(QLatin1StringView key)
{
    if (!ok())
        return 0;
    const QJsonValue v = m_object.value(key);
    if (auto i = asInteger(v))
        return *i;
    fail(key, v.isUndefined() || v.isNull() ? QStringLiteral("is required but missing")
                                            : expected("an integer", v));
    // Zero on failure; this includes a fraction or an out-of-range number, which asInteger
    // rejects.
    return 0;
}

std::optional<qint64> FieldReader::optionalInt(QLatin1StringView key)
{
    if (!ok())
        return std::nullopt;
    const QJsonValue v = m_object.value(key);
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    if (auto i = asInteger(v))
        return i;
    fail(key, expected("an integer", v));
    return std::nullopt;
}

std::optional<double> FieldReader::optionalDouble(QLatin1StringView key)
{
    if (!ok())
        return std::nullopt;
    const QJsonValue v = m_object.value(key);
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    // Unlike optionalInt, any finite or fractional JSON number is accepted here.
    if (v.isDouble())
        return v.toDouble();
    fail(key, expected("a number", v));
    return std::nullopt;
}

bool FieldReader::requiredBool(QLatin1StringView key)
{
    if (!ok())
        return false;
    const QJsonValue v = m_object.value(key);
    if (v.isBool())
        return v.toBool();
    fail(key, v.isUndefined() || v.isNull() ? QStringLiteral("is required but missing")
                                            : expected("a Boolean", v));
    return false;
}

std::optional<bool> FieldReader::optionalBool(QLatin1StringView key)
{
    if (!ok())
        return std::nullopt;
    const QJsonValue v = m_object.value(key);
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    if (v.isBool())
        return v.toBool();
    fail(key, expected("a Boolean", v));
    return std::nullopt;
}

std::optional<QStringList> FieldReader::optionalStringList(QLatin1StringView key)
{
    // The list is optional. One bad element fails the whole member with its index, e.g. "Rec.tags
    // > [2] expected a string, found a number".
    auto items = list<QString>(key, false, [](const QJsonValue &v, QString &out, QString &err) {
        if (!v.isString()) {
            err = expected("a string", v);
            return false;
        }
        out = v.toString();
        return true;
    });
    if (!items)
        return std::nullopt;
    return QStringList(items->begin(), items->end());
}

Result<QJsonValue> parse(const QByteArray &bytes)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    // Qt's message and byte offset are both kept, so a truncated body points at where it stopped.
    if (error.error != QJsonParseError::NoError)
        return std::unexpected(Error::decoding(
            QStringLiteral("The data is not valid JSON: %1 at offset %2")
                .arg(error.errorString())
                .arg(error.offset)));
    if (doc.isArray())
        return QJsonValue(doc.array());
    if (doc.isObject())
        return QJsonValue(doc.object());
    // A document that is neither an object nor an array is rejected, so decoders always receive
    // one of these two.
    return std::unexpected(Error::decoding(QStringLiteral("The data is not a JSON object or array")));
}

} // namespace velmora::json
