// Test control (only with --test-control): scripted raw output for the next streamed turn and
// a log of the requests received.
#pragma once

#include <QJsonArray>
#include <QJsonObject>

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace httplib {
struct Request;
}

namespace devserver {

struct ScriptItem
{
    int delayMs = 0;   // pause before writing
    std::string bytes; // written exactly (a "line" item already ends in "\n")
};

struct ScriptedTurn
{
    std::string target = "any"; // "chat", "flow-state" or "any"
    int status = 200;
    std::string contentType = "text/event-stream";
    std::vector<ScriptItem> items;
};

// Reads the body of POST /__test/next-turn:
//   {"lines": [ITEM...], "status": 200, "contentType": "...", "target": "chat"}
// where ITEM is a string (written followed by "\n"), {"line": s, "delayMs": n},
// {"raw": s, "delayMs": n} (written exactly, without a line break) or {"delayMs": n}.
// Throws HttpError 400 on a malformed script.
ScriptedTurn parseScriptedTurn(const QJsonObject &body);

class TestControl
{
public:
    void queue(ScriptedTurn turn);
    std::size_t queued();
    // The oldest queued turn meant for `target` ("chat" or "flow-state"), removed from the queue.
    std::optional<ScriptedTurn> take(const std::string &target);

    void record(const httplib::Request &req);
    QJsonArray requests();
    void clearRequests();
    void reset();

private:
    std::mutex m_mutex;
    std::deque<ScriptedTurn> m_turns;
    std::deque<QJsonObject> m_requests;
};

} // namespace devserver
