#pragma once

#include "error.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>

#include <optional>
#include <vector>

namespace velmora::json {

// Reads the members of one JSON object strictly: a required member must be present with the
// right type; an optional member may be missing or null. The first failure is kept as a
// readable text ("SessionInfo.messageCount: expected an integer, found a string") and every
// later read is a no-op, so a decoder reads all its fields and checks `ok()` once.
class FieldReader
{
public:
    FieldReader(const QJsonValue &value, const char *record);

    bool ok() const { return m_error.isEmpty(); }
    const QString &error() const { return m_error; }
    const QJsonObject &object() const { return m_object; }

    QString requiredString(QLatin1StringView key);
    std::optional<QString> optionalString(QLatin1StringView key);
    qint64 requiredInt(QLatin1StringView key);
    std::optional<qint64> optionalInt(QLatin1StringView key);
    std::optional<double> optionalDouble(QLatin1StringView key);
    bool requiredBool(QLatin1StringView key);
    std::optional<bool> optionalBool(QLatin1StringView key);
    std::optional<QStringList> optionalStringList(QLatin1StringView key);

    // Nested records and lists of them; `decode` is `bool(const QJsonValue&, T&, QString&)`.
    template <typename T, typename Decode> T requiredRecord(QLatin1StringView key, Decode decode)
    {
        T out{};
        if (!ok())
            return out;
        const QJsonValue v = m_object.value(key);
        if (v.isUndefined() || v.isNull()) {
            fail(key, QStringLiteral("is required but missing"));
            return out;
        }
        QString err;
        if (!decode(v, out, err))
            failNested(key, err);
        return out;
    }

    template <typename T, typename Decode>
    std::optional<T> optionalRecord(QLatin1StringView key, Decode decode)
    {
        if (!ok())
            return std::nullopt;
        const QJsonValue v = m_object.value(key);
        if (v.isUndefined() || v.isNull())
            return std::nullopt;
        T out{};
        QString err;
        if (!decode(v, out, err)) {
            failNested(key, err);
            return std::nullopt;
        }
        return out;
    }

    template <typename T, typename Decode>
    std::optional<std::vector<T>> list(QLatin1StringView key, bool required, Decode decode)
    {
        if (!ok())
            return std::nullopt;
        const QJsonValue v = m_object.value(key);
        if (v.isUndefined() || v.isNull()) {
            if (required)
                fail(key, QStringLiteral("is required but missing"));
            return std::nullopt;
        }
        if (!v.isArray()) {
            fail(key, expected("an array", v));
            return std::nullopt;
        }
        std::vector<T> out;
        QString err;
        if (!decodeArray(v.toArray(), out, err, decode)) {
            failNested(key, err);
            return std::nullopt;
        }
        return out;
    }

    template <typename T, typename Decode>
    static bool decodeArray(const QJsonArray &array, std::vector<T> &out, QString &error,
                            Decode decode)
    {
        out.reserve(array.size());
        for (qsizetype i = 0; i < array.size(); ++i) {
            T element{};
            QString err;
            if (!decode(array.at(i), element, err)) {
                error = QStringLiteral("[%1] %2").arg(i).arg(err);
                return false;
            }
            out.push_back(std::move(element));
        }
        return true;
    }

    static QString typeName(const QJsonValue &v);
    static QString expected(const char *what, const QJsonValue &found);
    // A JSON number read as an integer: integral and in range, as a strict decoder would.
    static std::optional<qint64> asInteger(const QJsonValue &v);

private:
    void fail(QLatin1StringView key, const QString &what);
    void failNested(QLatin1StringView key, const QString &nested);

    QJsonObject m_object;
    const char *m_record;
    QString m_error;
};

// Parses a whole response body; the failure text is Qt's parser message with its offset.
Result<QJsonValue> parse(const QByteArray &bytes);

// Decodes a whole response body into one record or a list of records.
template <typename T, typename Decode> Result<T> decodeBody(const QByteArray &bytes, Decode decode)
{
    auto value = parse(bytes);
    if (!value)
        return std::unexpected(value.error());
    T out{};
    QString err;
    if (!decode(*value, out, err))
        return std::unexpected(Error::decoding(err));
    return out;
}

template <typename T, typename Decode>
Result<std::vector<T>> decodeListBody(const QByteArray &bytes, Decode decode)
{
    auto value = parse(bytes);
    if (!value)
        return std::unexpected(value.error());
    if (!value->isArray())
        return std::unexpected(
            Error::decoding(QStringLiteral("Expected a JSON array, found %1")
                                .arg(FieldReader::typeName(*value))));
    std::vector<T> out;
    QString err;
    if (!FieldReader::decodeArray(value->toArray(), out, err, decode))
        return std::unexpected(Error::decoding(err));
    return out;
}

} // namespace velmora::json
