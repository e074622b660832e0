/*
 * Turns request bodies into JSON objects and reads typed fields from them, reporting each kind of
 * bad input as an HttpError with status 400 whose message names the problem or the field.
 * Responses go the other way through toJsonLine, as compact single-line JSON.
 */
#include "json_util.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace devserver {

QJsonObject parseObjectBody(const std::string &body)
{
    QJsonParseError err{};
    // The byte array is built from the string's data and size, so bodies containing NUL bytes are
    // passed through whole.
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray(body.data(), qsizetype(body.size())), &err);
    if (err.error != QJsonParseError::NoError)
        throw HttpError{400, "Malformed JSON: " + err.errorString().toStdString()};
    // Valid JSON that is an array, number or string is still refused here.
    if (!doc.isObject())
        throw HttpError{400, "Request body must be a JSON object"};
    return doc.object();
}

QString requireString(const QJsonObject &obj, const char *key)
{
    const QJsonValue v = obj.value(QLatin1String(key));
    // An explicit null counts as missing, so {"key": null} reports "Missing field" rather than a
    // type error.
    if (v.isUndefined() || v.isNull())
        throw HttpError{400, std::string("Missing field: ") + key};
    if (!v.isString())
        throw HttpError{400, std::string("Field must be a string: ") + key};
    return v.toString();
}

std::optional<QString> optionalString(const QJsonObject &obj, const char *key)
{
    const QJsonValue v = obj.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    if (!v.isString())
        throw HttpError{400, std::string("Field must be a string: ") + key};
    return v.toString();
}

std::optional<qint64> optionalInteger(const QJsonObject &obj, const char *key)
{
    const QJsonValue v = obj.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    // Qt keeps every JSON number as a double, so isDouble is the test for "is a number" here.
    if (!v.isDouble())
        throw HttpError{400, std::string("Field must be an integer: ") + key};
    const double d = v.toDouble();
    // A number with a fraction fails the round-trip through qint64: 2.5 becomes 2, and 2.0 does
    // not equal 2.5, so it is refused, while 3.0 passes as 3.
    if (d != double(qint64(d)))
        throw HttpError{400, std::string("Field must be an integer: ") + key};
    return qint64(d);
}

std::string toJsonLine(const QJsonObject &obj)
{
    // Compact mode puts the whole document on one line and escapes line feeds inside strings.
    return QJsonDocument(obj).toJson(QJsonDocument::Compact).toStdString();
}

std::string toJsonLine(const QJsonArray &arr)
{
    return QJsonDocument(arr).toJson(QJsonDocument::Compact).toStdString();
}

} // namespace devserver
