/*
 * Carries one streamed turn to the client as event lines, and lets that turn pause, call tools on
 * the client and store facts. Every byte goes through write. write holds the write mutex so the
 * turn and its heartbeat never interleave, and it marks the channel closed at the first failed
 * sink write; after that alive() is false and later writes are dropped. callTool sends a tool_call
 * event, then waits on the shared tool-call registry in slices and sends keep-alive comments
 * between them. playScriptedTurn skips events entirely and writes a test script's raw bytes to the
 * sink.
 */
#include "stream_channel.h"

#include "json_util.h"
#include "memory.h"

#include <QJsonObject>

#include <algorithm>
#include <chrono>
#include <thread>

namespace devserver {

namespace {
// Clients give up on a stream after 15 seconds without data; while a turn
// waits for a tool result it sends a comment line this often.
constexpr std::chrono::seconds kKeepAliveInterval{5};
} // namespace

StreamChannel::StreamChannel(httplib::DataSink &sink, Context &ctx, std::string userId)
    : m_sink(sink), m_ctx(ctx), m_userId(std::move(userId))
{
}

bool StreamChannel::write(const std::string &bytes)
{
    // The lock makes the open check, the sink write and the timestamp one step, so a heartbeat
    // cannot slip between them.
    std::lock_guard lock(m_writeMutex);
    if (!m_open)
        return false;
    if (!m_sink.write(bytes.data(), bytes.size()))
        m_open = false;
    // The time is stamped even after a failed write; keepAlive reads it to judge whether the
    // stream has been quiet.
    m_lastWrite = std::chrono::steady_clock::now();
    return m_open;
}

void StreamChannel::send(const QJsonObject &event)
{
    // The reply text is gathered before writing, so replyText() stays complete even when the
    // client has already gone.
    const QString type = event.value("type").toString();
    if (type == QLatin1String("text"))
        m_reply += event.value("text").toString();
    else if (type == QLatin1String("text_reset"))
        m_reply.clear();
    write("data: " + toJsonLine(event) + "\n\n");
}

void StreamChannel::keepAlive()
{
    {
        std::lock_guard lock(m_writeMutex);
        // Anything written in the last 3 seconds counts as traffic; for example, a text event sent
        // 1 s ago suppresses the keep-alive.
        if (std::chrono::steady_clock::now() - m_lastWrite < std::chrono::seconds(3))
            return;
    }
    // Called outside the block because write takes the same non-recursive mutex.
    write(": keep-alive\n\n");
}

void StreamChannel::sleepExactly(int ms)
{
    using namespace std::chrono;
    const auto end = steady_clock::now() + milliseconds(ms);
    while (!m_ctx.stopping.load()) {
        const steady_clock::duration left = end - steady_clock::now();
        if (left <= steady_clock::duration::zero())
            break;
        // Sleeping in slices of at most 50 ms means a shutdown is noticed within about 50 ms; the
        // final slice is just the time left.
        std::this_thread::sleep_for(std::min<steady_clock::duration>(left, milliseconds(50)));
    }
}

void StreamChannel::pause(int ms)
{
    // Delays scale by options.pace: with pace 0.5 a 400 ms pause sleeps 200 ms, and pace 0 or a
    // closed stream skips the pause.
    if (ms > 0 && m_ctx.options.pace > 0 && alive())
        sleepExactly(int(ms * m_ctx.options.pace));
}

bool StreamChannel::alive() const
{
    return m_open && !m_ctx.stopping.load();
}

std::optional<ToolOutcome> StreamChannel::callTool(const QString &tool,
                                                   const QJsonObject &arguments)
{
    using namespace std::chrono;
    const std::string callId = m_ctx.toolCalls.open(m_userId);
    send(QJsonObject{
        {"type", "tool_call"}, {"callId", qs(callId)}, {"tool", tool}, {"arguments", arguments}});
    const auto deadline = steady_clock::now() + seconds(m_ctx.options.toolTimeoutSeconds);
    while (alive()) {
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now());
        if (left.count() <= 0)
            break;
        // Each wait lasts at most 5 s, so with 12 s left the waits are 5, 5 and 2 s, with a
        // keep-alive attempt between them.
        const auto slice = std::min<milliseconds>(left, kKeepAliveInterval);
        if (auto outcome = m_ctx.toolCalls.wait(callId, slice, m_ctx.stopping))
            return outcome;
        if (steady_clock::now() < deadline)
            keepAlive();
    }
    // Reached on timeout, a closed stream or shutdown; the call is withdrawn from the registry and
    // the turn gets nullopt.
    m_ctx.toolCalls.cancel(callId);
    return std::nullopt;
}

bool StreamChannel::isConnected(const std::string &provider)
{
    return m_ctx.store.isConnected(m_userId, provider);
}

std::string StreamChannel::remember(const QString &type, const QString &name,
                                    const QString &content)
{
    return rememberFact(m_ctx.store, m_userId, m_sessionId, type, name, content).value_or("");
}

void setStreamHeaders(httplib::Response &res)
{
    res.set_header("Cache-Control", "no-cache");
    res.set_header("X-Accel-Buffering", "no");
}

void playScriptedTurn(httplib::Response &res, Context &ctx, ScriptedTurn turn)
{
    res.status = turn.status;
    setStreamHeaders(res);
    // Copied before the lambda capture moves turn, because the order in which a call's arguments
    // are evaluated is unspecified.
    const std::string type = turn.contentType;
    res.set_chunked_content_provider(
        type, [&ctx, turn = std::move(turn)](std::size_t, httplib::DataSink &sink) {
            // The channel has no user and serves only for its stop-aware sleep; the script's bytes
            // go straight to the sink.
            StreamChannel channel(sink, ctx, {});
            for (const auto &item : turn.items) {
                if (item.delayMs > 0)
                    channel.sleepExactly(item.delayMs);
                if (ctx.stopping.load())
                    break;
                if (!item.bytes.empty() && !sink.write(item.bytes.data(), item.bytes.size()))
                    break;
            }
            // done() is called whether the script ran out, the client went away or the server is
            // stopping.
            sink.done();
            return true;
        });
}

} // namespace devserver
