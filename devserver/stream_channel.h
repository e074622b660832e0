// A streamed answer over HTTP: one "data: {json}" line per event (followed by a blank line),
// written through cpp-httplib's chunked content provider.
#pragma once

#include "agent.h"
#include "context.h"
#include "test_control.h"

#include <httplib.h>

#include <QString>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

namespace devserver {

class StreamChannel : public TurnChannel
{
public:
    StreamChannel(httplib::DataSink &sink, Context &ctx, std::string userId);

    void send(const QJsonObject &event) override;
    void pause(int ms) override;
    bool alive() const override;
    std::optional<ToolOutcome> callTool(const QString &tool, const QJsonObject &arguments) override;
    bool isConnected(const std::string &provider) override;
    std::string remember(const QString &type, const QString &name, const QString &content) override;
    // The session facts learned in this turn are tied to.
    void setSessionId(std::string sessionId) { m_sessionId = std::move(sessionId); }

    // A comment line (ignored by clients) that keeps an idle stream from timing out; written
    // only when the stream has been quiet for a few seconds. Thread-safe.
    void keepAlive() override;
    // Sleeps exactly `ms` (not scaled), in slices, until stopping.
    void sleepExactly(int ms);
    // The reply text of this turn: the "text" events since the last "text_reset".
    const QString &replyText() const { return m_reply; }

private:
    bool write(const std::string &bytes);

    httplib::DataSink &m_sink;
    Context &m_ctx;
    std::string m_userId;
    std::string m_sessionId;
    mutable std::mutex m_writeMutex; // the turn and its heartbeat both write
    std::atomic<bool> m_open{true};
    std::chrono::steady_clock::time_point m_lastWrite = std::chrono::steady_clock::now();
    QString m_reply;
};

// Answers with the scripted raw output of a test-control turn.
void playScriptedTurn(httplib::Response &res, Context &ctx, ScriptedTurn turn);

// Sets the headers of an event stream answer.
void setStreamHeaders(httplib::Response &res);

} // namespace devserver
