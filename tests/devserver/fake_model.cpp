/*
 * Runs a scripted chat-completions server on a free loopback port using cpp-httplib. The
 * constructor registers one POST handler, runs the listen loop on its own thread, and returns only
 * once the server is running. Under the mutex, the handler records each request, enforces the
 * Bearer key when one is set, and takes the next script step; outside the lock it builds the
 * answer, waits the configured delays and streams the pieces, timestamping each write. The
 * FakeAnswer builders produce SSE chunk lines, then join them and cut the bytes into fixed-size
 * pieces, so lines and UTF-8 sequences break across writes.
 */
#include "fake_model.h"

#include <QJsonDocument>

namespace devtest {

namespace {

std::string line(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

// Cuts `bytes` into pieces of `size` bytes (0: leaves `events` as they are).
std::vector<std::string> cut(const std::vector<std::string> &events, std::size_t size)
{
    // A size of 0 keeps one piece per event.
    if (size == 0)
        return events;
    // The events are joined first so that pieces can straddle event boundaries. For example, 20
    // bytes at size 7 become pieces of 7, 7 and 6 bytes.
    std::string all;
    for (const auto &e : events)
        all += e;
    std::vector<std::string> out;
    for (std::size_t i = 0; i < all.size(); i += size)
        out.push_back(all.substr(i, size));
    return out;
}

// Splits UTF-8 text into runs of `n` code points.
std::vector<std::string> codePointRuns(const std::string &text, std::size_t n)
{
    std::vector<std::string> out;
    std::string run;
    std::size_t count = 0;
    // The sequence length comes from the lead byte: 0xf0 and above is 4, 0xe0 is 3, 0xc0 is 2,
    // anything else is 1. substr clamps at the end, so a truncated last sequence yields a shorter
    // run. For example, "héllo" with n = 3 gives "hél" and "lo".
    for (std::size_t i = 0; i < text.size();) {
        std::size_t len = 1;
        const unsigned char c = text[i];
        if (c >= 0xf0)
            len = 4;
        else if (c >= 0xe0)
            len = 3;
        else if (c >= 0xc0)
            len = 2;
        run += text.substr(i, len);
        i += len;
        if (++count == n) {
            out.push_back(run);
            run.clear();
            count = 0;
        }
    }
    // The final partial run is kept. With n = 0, count never returns to 0, so the whole text
    // becomes one run.
    if (!run.empty())
        out.push_back(run);
    return out;
}

} // namespace

// finish_reason is written as explicit JSON null when no reason is given, rather than left out.
// Each line is framed as "data: <json>" followed by a blank line.
std::string FakeAnswer::chunkLine(const QJsonObject &delta, const std::string &finish)
{
    QJsonObject choice{{"index", 0}, {"delta", delta}};
    choice["finish_reason"] =
        finish.empty() ? QJsonValue() : QJsonValue(QString::fromStdString(finish));
    const QJsonObject chunk{{"id", "chatcmpl-fake"},
                            {"object", "chat.completion.chunk"},
                            {"model", "fake"},
                            {"choices", QJsonArray{choice}}};
    return "data: " + line(chunk) + "\n\n";
}

FakeAnswer FakeAnswer::text(const std::string &text, std::size_t deltaChars, std::size_t pieceBytes)
{
    // Builds the stream in order: a role delta with empty content, the content runs, an empty
    // delta finishing with "stop", then the [DONE] terminator.
    std::vector<std::string> events{chunkLine(QJsonObject{{"role", "assistant"}, {"content", ""}})};
    for (const auto &run : codePointRuns(text, std::max<std::size_t>(1, deltaChars)))
        events.push_back(chunkLine(QJsonObject{{"content", QString::fromStdString(run)}}));
    events.push_back(chunkLine(QJsonObject{}, "stop"));
    events.push_back("data: [DONE]\n\n");
    FakeAnswer a;
    a.pieces = cut(events, pieceBytes);
    return a;
}

FakeAnswer FakeAnswer::tools(const std::vector<FakeToolCall> &calls, const std::string &text,
                             std::size_t argChars, std::size_t pieceBytes)
{
    // The text goes out in runs of four code points whatever the argument count, and its opening
    // delta carries no content field.
    std::vector<std::string> events{chunkLine(QJsonObject{{"role", "assistant"}})};
    for (const auto &run : codePointRuns(text, 4))
        events.push_back(chunkLine(QJsonObject{{"content", QString::fromStdString(run)}}));
    std::vector<std::vector<std::string>> parts;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const std::string id = calls[i].id.empty() ? "call_" + std::to_string(i) : calls[i].id;
        // A call's first chunk carries its index, id, type, name and empty arguments. Later chunks
        // carry only the index and an arguments fragment, and are matched to the call by that
        // index.
        events.push_back(chunkLine(QJsonObject{
            {"tool_calls",
             QJsonArray{QJsonObject{
                 {"index", int(i)},
                 {"id", QString::fromStdString(id)},
                 {"type", "function"},
                 {"function", QJsonObject{{"name", QString::fromStdString(calls[i].name)},
                                          {"arguments", ""}}}}}}}));
        parts.push_back(codePointRuns(calls[i].arguments, std::max<std::size_t>(1, argChars)));
    }
    // Interleaves the calls' argument chunks: call 0 part 0, call 1 part 0, call 0 part 1...
    for (std::size_t k = 0;; ++k) {
        bool any = false;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            if (k >= parts[i].size())
                continue;
            any = true;
            events.push_back(chunkLine(QJsonObject{
                {"tool_calls", QJsonArray{QJsonObject{
                                   {"index", int(i)},
                                   {"function", QJsonObject{{"arguments", QString::fromStdString(
                                                                              parts[i][k])}}}}}}}));
        }
        if (!any)
            break;
    }
    events.push_back(chunkLine(QJsonObject{}, "tool_calls"));
    events.push_back("data: [DONE]\n\n");
    FakeAnswer a;
    a.pieces = cut(events, pieceBytes);
    return a;
}

// A failure has no pieces. The error code is added only when one is given.
FakeAnswer FakeAnswer::failure(int status, const std::string &message, const std::string &code)
{
    FakeAnswer a;
    a.status = status;
    QJsonObject error{{"message", QString::fromStdString(message)},
                      {"type", "invalid_request_error"}};
    if (!code.empty())
        error["code"] = QString::fromStdString(code);
    a.errorBody = line(QJsonObject{{"error", error}});
    return a;
}

// Scans from the newest message backwards and returns the content of the latest "tool" message. It
// returns empty when there is none or when "messages" is missing.
std::string lastToolResult(const QJsonObject &request)
{
    const QJsonArray messages = request.value("messages").toArray();
    for (qsizetype i = messages.size() - 1; i >= 0; --i)
        if (messages[i].toObject().value("role").toString() == "tool")
            return messages[i].toObject().value("content").toString().toStdString();
    return {};
}

FakeModel::FakeModel()
{
    m_server.Post("/v1/chat/completions", [this](const httplib::Request &req,
                                                 httplib::Response &res) {
        // A body that is not a JSON object becomes an empty object. The request is recorded before
        // the key check, so refused requests also appear in requests().
        const QJsonObject body =
            QJsonDocument::fromJson(QByteArray::fromStdString(req.body)).object();
        FakeScriptStep step;
        {
            std::lock_guard lock(m_mutex);
            m_seen.push_back({body, req.get_header_value("Authorization"), req.path});
            // A refused request returns before a step is taken, so it does not advance the script.
            if (!m_requiredKey.empty() &&
                req.get_header_value("Authorization") != "Bearer " + m_requiredKey) {
                const FakeAnswer refused = FakeAnswer::failure(401, "Incorrect API key provided");
                res.status = 401;
                res.set_content(refused.errorBody, "application/json");
                return;
            }
            if (!m_steps.empty()) {
                // The index is clamped, so once the script runs out its last step repeats while
                // m_next keeps counting.
                step = m_steps[std::min(m_next, m_steps.size() - 1)];
                ++m_next;
            }
        }
        // The step runs outside the lock, so a slow step does not hold up recording of other
        // requests. With no script, the answer is a 500 "no script".
        FakeAnswer answer = step ? step(body) : FakeAnswer::failure(500, "no script");
        // This sleep comes before the status is set, so it delays the response head.
        if (answer.firstDelayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(answer.firstDelayMs));
        res.status = answer.status;
        if (answer.status != 200) {
            res.set_content(answer.errorBody, "application/json");
            return;
        }
        const std::string type = answer.contentType;
        res.set_chunked_content_provider(
            type, [this, answer = std::move(answer)](std::size_t, httplib::DataSink &sink) {
                for (std::size_t i = 0; i < answer.pieces.size(); ++i) {
                    if (i > 0 && answer.pieceDelayMs > 0)
                        std::this_thread::sleep_for(std::chrono::milliseconds(answer.pieceDelayMs));
                    {
                        std::lock_guard lock(m_mutex);
                        // Each timestamp is taken just before its piece is handed to the sink.
                        m_writes.push_back(std::chrono::steady_clock::now());
                    }
                    if (!sink.write(answer.pieces[i].data(), answer.pieces[i].size()))
                        return false;
                }
                sink.done();
                return true;
            });
    });
    m_port = m_server.bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    // Waits until the listen loop is running, so the port is usable when the constructor returns.
    while (!m_server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeModel::~FakeModel()
{
    // Stops the listen loop before joining the thread that runs it.
    m_server.stop();
    if (m_thread.joinable())
        m_thread.join();
}

// Replacing the script also clears the history, so requests() and writeTimes() cover only this
// script.
void FakeModel::script(std::vector<FakeScriptStep> steps)
{
    std::lock_guard lock(m_mutex);
    m_steps = std::move(steps);
    m_next = 0;
    m_seen.clear();
    m_writes.clear();
}

void FakeModel::script(std::vector<FakeAnswer> answers)
{
    std::vector<FakeScriptStep> steps;
    for (auto &a : answers)
        steps.push_back([a](const QJsonObject &) { return a; });
    script(std::move(steps));
}

void FakeModel::requireKey(std::string key)
{
    std::lock_guard lock(m_mutex);
    m_requiredKey = std::move(key);
}

std::vector<FakeModel::Seen> FakeModel::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_seen;
}

std::vector<std::chrono::steady_clock::time_point> FakeModel::writeTimes() const
{
    std::lock_guard lock(m_mutex);
    return m_writes;
}

} // namespace devtest
