// A scripted OpenAI-compatible chat-completions server on loopback, for tests and benchmarks:
// each POST /v1/chat/completions takes the next answer of its script (the last one repeats)
// and streams it as the real servers do, or fails with a status and an error body. Every
// request is recorded.
#pragma once

#include <httplib.h>

#include <QJsonArray>
#include <QJsonObject>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace devtest {

struct FakeToolCall
{
    std::string name;
    std::string arguments; // JSON text as the model writes it (may be malformed on purpose)
    std::string id;        // empty: "call_<n>"
};

struct FakeAnswer
{
    int status = 200;
    std::string errorBody;           // the body of a failure (status != 200)
    std::vector<std::string> pieces; // the streamed body, written one piece at a time
    int firstDelayMs = 0;            // before the head is answered
    int pieceDelayMs = 0;            // between pieces
    std::string contentType = "text/event-stream";

    // Text as deltas of `deltaChars` characters each; the stream's bytes are then cut into
    // pieces of `pieceBytes` (0: one piece per event), so lines and UTF-8 sequences break.
    static FakeAnswer text(const std::string &text, std::size_t deltaChars = 3,
                           std::size_t pieceBytes = 7);
    // Tool calls (in parallel when more than one), each call's arguments spread over chunks
    // of `argChars` characters and the calls' chunks interleaved; `text` first, when given.
    static FakeAnswer tools(const std::vector<FakeToolCall> &calls, const std::string &text = {},
                            std::size_t argChars = 5, std::size_t pieceBytes = 11);
    // A failure with an OpenAI-style error body.
    static FakeAnswer failure(int status, const std::string &message, const std::string &code = {});
    // The data line of one chunk with `delta` (a "delta" object) and an optional finish reason.
    static std::string chunkLine(const QJsonObject &delta, const std::string &finish = {});
};

// An answer made from the request (its "messages" and the rest).
using FakeScriptStep = std::function<FakeAnswer(const QJsonObject &request)>;

// The last tool message's content, or empty.
std::string lastToolResult(const QJsonObject &request);

class FakeModel
{
public:
    FakeModel();
    ~FakeModel();
    FakeModel(const FakeModel &) = delete;
    FakeModel &operator=(const FakeModel &) = delete;

    void script(std::vector<FakeScriptStep> steps);
    void script(std::vector<FakeAnswer> answers);
    // Answers 401 to every request without "Authorization: Bearer <key>" (empty: no check).
    void requireKey(std::string key);

    int port() const { return m_port; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/v1"; }

    struct Seen
    {
        QJsonObject body;
        std::string authorization;
        std::string path;
    };
    std::vector<Seen> requests() const;

    // When each piece of the answers was written (for latency figures).
    std::vector<std::chrono::steady_clock::time_point> writeTimes() const;

private:
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    mutable std::mutex m_mutex;
    std::vector<FakeScriptStep> m_steps;
    std::size_t m_next = 0;
    std::string m_requiredKey;
    std::vector<Seen> m_seen;
    std::vector<std::chrono::steady_clock::time_point> m_writes;
};

} // namespace devtest
