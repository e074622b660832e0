/*
 * Holds the test-only controls: a queue of scripted turns read from JSON, and a bounded log of
 * received requests with secrets masked. parseScriptedTurn checks the whole body and throws
 * HttpError 400 before anything is queued. queue and take then move turns in and out in first-in
 * order, and take picks the first turn whose target matches. The log and the queue share one
 * mutex, so callers on several request threads always see each list in a consistent state.
 */
#include "test_control.h"

#include "json_util.h"
#include "util.h"

#include <httplib.h>

#include <QJsonDocument>

#include <strings.h>

namespace devserver {

namespace {
// Past this many entries the oldest one is dropped, so the log holds the newest 5000 requests.
constexpr std::size_t kMaxRecorded = 5000;
constexpr qint64 kMaxDelayMs = 60000;

// A missing delayMs means no pause; a value outside 0..60000 rejects the whole script, so one bad
// item queues nothing.
int readDelay(const QJsonObject &item)
{
    const auto delay = optionalInteger(item, "delayMs");
    if (!delay)
        return 0;
    if (*delay < 0 || *delay > kMaxDelayMs)
        throw HttpError{400, "delayMs must be between 0 and 60000"};
    return int(*delay);
}
} // namespace

ScriptedTurn parseScriptedTurn(const QJsonObject &body)
{
    ScriptedTurn turn;
    const QJsonValue lines = body.value("lines");
    if (!lines.isArray())
        throw HttpError{400, "Field must be an array: lines"};
    if (const auto target = optionalString(body, "target")) {
        if (*target != "chat" && *target != "flow-state" && *target != "any")
            throw HttpError{400, "target must be \"chat\", \"flow-state\" or \"any\""};
        turn.target = ss(*target);
    }
    if (const auto status = optionalInteger(body, "status")) {
        if (*status < 200 || *status > 599)
            throw HttpError{400, "status must be between 200 and 599"};
        turn.status = int(*status);
    }
    if (const auto type = optionalString(body, "contentType"))
        turn.contentType = ss(*type);
    for (const QJsonValue &v : lines.toArray()) {
        if (v.isString()) {
            // A bare string is one line: "data: x" becomes the bytes "data: x\n" with no delay.
            turn.items.push_back({0, ss(v.toString()) + "\n"});
            continue;
        }
        if (!v.isObject())
            throw HttpError{400, "Each item of lines must be a string or an object"};
        const QJsonObject item = v.toObject();
        ScriptItem si{readDelay(item), {}};
        const auto line = optionalString(item, "line");
        const auto raw = optionalString(item, "raw");
        if (line && raw)
            throw HttpError{400, "An item has either line or raw, not both"};
        // An item with only delayMs keeps empty bytes, so it just pauses and playScriptedTurn
        // skips the write; {"raw": "ab", "delayMs": 100} waits 100 ms, then writes exactly "ab".
        if (line)
            si.bytes = ss(*line) + "\n";
        else if (raw)
            si.bytes = ss(*raw);
        turn.items.push_back(std::move(si));
    }
    return turn;
}

void TestControl::queue(ScriptedTurn turn)
{
    std::lock_guard lock(m_mutex);
    m_turns.push_back(std::move(turn));
}

std::size_t TestControl::queued()
{
    std::lock_guard lock(m_mutex);
    return m_turns.size();
}

std::optional<ScriptedTurn> TestControl::take(const std::string &target)
{
    std::lock_guard lock(m_mutex);
    // Scans from the front so the oldest match wins; an "any" turn serves both targets, while a
    // "chat" turn queued ahead of a "flow-state" request stays for a later chat turn.
    for (auto it = m_turns.begin(); it != m_turns.end(); ++it) {
        if (it->target == "any" || it->target == target) {
            ScriptedTurn turn = std::move(*it);
            // Returning right after erase means the invalidated iterator is never touched again.
            m_turns.erase(it);
            return turn;
        }
    }
    return std::nullopt;
}

// What the log keeps of a body: JSON members that hold passwords, tokens or keys are
// replaced, and a body that is not a JSON object is cut to its first 4 KiB.
QString redactedBody(const std::string &body)
{
    const QByteArray bytes = QByteArray::fromRawData(body.data(), qsizetype(body.size()));
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return QString::fromUtf8(bytes.left(4096));
    QJsonObject object = doc.object();
    // Only top-level members are checked, so a secret nested inside another object is logged as it
    // came; the object is then written back in compact form.
    for (const char *secret : {"password", "accessToken", "refreshToken", "secret", "token"})
        if (object.contains(QLatin1String(secret)))
            object[QLatin1String(secret)] = QStringLiteral("[redacted]");
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

void TestControl::record(const httplib::Request &req)
{
    QJsonObject headers;
    for (const auto &[name, value] : req.headers) {
        // Compared case-insensitively because header names are; when a name repeats, only its last
        // value survives, since the JSON object keeps one value per key.
        const bool secret = strcasecmp(name.c_str(), "Authorization") == 0 ||
                            strcasecmp(name.c_str(), "Cookie") == 0;
        headers[qs(name)] = secret ? QStringLiteral("[redacted]") : qs(value);
    }
    QJsonObject entry{{"method", qs(req.method)},       {"path", qs(req.path)},
                      {"target", qs(req.target)},       {"headers", headers},
                      {"body", redactedBody(req.body)}, {"time", qs(isoNow())}};
    // The entry is built before the lock is taken, so parsing and redaction do not hold up other
    // threads.
    std::lock_guard lock(m_mutex);
    m_requests.push_back(std::move(entry));
    if (m_requests.size() > kMaxRecorded)
        m_requests.pop_front();
}

QJsonArray TestControl::requests()
{
    // Copied under the lock, so the caller gets a snapshot while recording goes on.
    std::lock_guard lock(m_mutex);
    QJsonArray out;
    for (const auto &r : m_requests)
        out.append(r);
    return out;
}

void TestControl::clearRequests()
{
    std::lock_guard lock(m_mutex);
    m_requests.clear();
}

void TestControl::reset()
{
    // Both lists are cleared under one lock, so no queued turn or logged request from before the
    // reset survives it.
    std::lock_guard lock(m_mutex);
    m_requests.clear();
    m_turns.clear();
}

} // namespace devserver
