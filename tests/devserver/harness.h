// Test support for velmora-devserver: starts the real binary on a free port and talks to it
// over real HTTP (cpp-httplib's client).
#pragma once

#include <httplib.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace devtest {

// The key the servers of the tests are handed (on standard input, as the app hands over its
// own): the local account's bearer token.
inline constexpr const char *kLocalKey = "test-key-0f1e2d3c4b5a69788796a5b4c3d2e1f0";

// Path of the server binary: $VELMORA_DEVSERVER, else the path compiled in.
QString serverBinary();

class ServerProcess
{
public:
    ServerProcess() = default;
    ~ServerProcess();
    ServerProcess(const ServerProcess &) = delete;
    ServerProcess &operator=(const ServerProcess &) = delete;

    // Starts the server with `args` (add "--port", "0" and "--db", ":memory:" unless given;
    // hands over kLocalKey unless "--publish" is given, when the server makes and publishes
    // its own key as one started by hand does). No config file is read unless "--config" or
    // "--user-config" (the XDG one of the environment) is given.
    // Answers false (with `error()` set) when it does not print its listening line in time.
    bool start(const QStringList &args = {}, int timeoutMs = 15000);
    // SIGTERM, then waits; answers the exit code (or -1 when it had to be killed).
    int stop(int timeoutMs = 10000);
    bool running() const;

    int port() const { return m_port; }
    QString firstLine() const { return m_firstLine; }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    QString error() const { return m_error; }
    // Everything the server wrote on standard error so far.
    QString log() const;
    QString tempPath(const QString &name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
    int m_port = 0;
    QString m_firstLine;
    QString m_error;
};

struct Reply
{
    int status = -1; // -1: transport failure
    std::string body;
    httplib::Headers headers;
    QJsonDocument json() const { return QJsonDocument::fromJson(QByteArray::fromStdString(body)); }
    QJsonObject object() const { return json().object(); }
    QJsonArray array() const { return json().array(); }
    std::string header(const std::string &name) const
    {
        const auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
    // A JSON object with a string member "error".
    bool isJsonError() const
    {
        return json().isObject() && object().value("error").isString() &&
               !object().value("error").toString().isEmpty();
    }
};

class Http
{
public:
    explicit Http(int port) : m_port(port) {}

    Reply get(const std::string &path, const std::string &token = {}) const;
    Reply del(const std::string &path, const std::string &token = {}) const;
    Reply post(const std::string &path, const std::string &body,
               const std::string &token = {}) const;
    Reply post(const std::string &path, const QJsonObject &body,
               const std::string &token = {}) const;
    Reply send(const std::string &method, const std::string &path, const std::string &body,
               const std::string &token = {}) const;

    struct Stream
    {
        int status = -1;
        std::string contentType;
        std::string raw;                 // every byte of the body
        std::vector<QJsonObject> events; // decoded "data: " lines, in order
        std::vector<std::string> lines;  // every line of the body
        bool transportError = false;
    };
    // POSTs and reads a streamed answer; `onEvent` (optional) runs for each decoded event as
    // it arrives, on the reading thread.
    Stream stream(const std::string &path, const QJsonObject &body, const std::string &token,
                  const std::function<void(const QJsonObject &)> &onEvent = {}) const;

    // Signs up a fresh user; answers the whole AuthResponse (empty object on failure).
    QJsonObject signup(const QString &email,
                       const QString &password = QStringLiteral("correct horse"),
                       const QString &agentName = QStringLiteral("Agent"),
                       const QString &displayName = QString()) const;

    int port() const { return m_port; }

private:
    int m_port;
};

// Raw bytes over a TCP connection to 127.0.0.1:port; answers what the server sent back
// before closing (or within `timeoutMs`).
// A connection that sends `bytes` (the start of a request head, say) and nothing more; the
// descriptor, or -1. The caller closes it.
int openPartialConnection(int port, const std::string &bytes);
// Whether the server has closed that connection, waiting up to `waitMs` for it to do so.
bool closedByServer(int fd, int waitMs);

std::string rawExchange(int port, const std::string &bytes, int timeoutMs = 3000);

std::string tokenOf(const QJsonObject &auth, const char *key = "accessToken");

// Event types of a stream, in order.
QStringList typesOf(const std::vector<QJsonObject> &events);
// Concatenated "text" of the events after the last "text_reset".
QString replyOf(const std::vector<QJsonObject> &events);

} // namespace devtest
