// JSON helpers for request bodies and responses (Qt Core's JSON classes).
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>
#include <string>

namespace devserver {

// A failure that becomes an HTTP answer {"error": message} with `status`.
struct HttpError
{
    int status;
    std::string message;
};

// Parses a request body that must be one JSON object. Throws HttpError 400 otherwise.
QJsonObject parseObjectBody(const std::string &body);

// Field access on a request object. "Required" throws 400 when the key is missing, null
// or of another type; "optional" answers nullopt for missing or null and throws 400 for
// another type.
QString requireString(const QJsonObject &obj, const char *key);
std::optional<QString> optionalString(const QJsonObject &obj, const char *key);
std::optional<qint64> optionalInteger(const QJsonObject &obj, const char *key);

// Serialisation to one compact line (no line breaks: string line feeds are escaped).
std::string toJsonLine(const QJsonObject &obj);
std::string toJsonLine(const QJsonArray &arr);

inline QString qs(const std::string &s)
{
    return QString::fromStdString(s);
}
inline std::string ss(const QString &s)
{
    return s.toStdString();
}

} // namespace devserver
