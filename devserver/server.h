// The HTTP server: cpp-httplib on 127.0.0.1 with the routes, a growing worker pool, JSON
// answers for every failure and one log line per request.
#pragma once

#include "connection_guard.h"
#include "context.h"

#include <httplib.h>

#include <memory>
#include <string>

namespace devserver {

// cpp-httplib 0.11 (as packaged) listens with a backlog of 5: a burst of connections then
// waits for SYN retransmits (1 s, 3 s, 7 s...). This subclass widens the backlog after binding.
class HttpServer : public httplib::Server
{
public:
    bool widenBacklog(int backlog);
};

class DevServer
{
public:
    // Opens the database; throws std::runtime_error when it cannot.
    explicit DevServer(const Options &options);
    ~DevServer();

    // Binds 127.0.0.1 to the configured port (or any free one for port 0). Answers the bound
    // port, or -1.
    int bind();
    // Serves until stop(); blocks.
    void run();
    // Thread-safe: ends run() after waking every waiting turn.
    void stop();

private:
    void configure();
    void logRequest(const httplib::Request &req, const httplib::Response &res);

    Options m_options;
    Store m_store;
    Accounts m_accounts;
    ToolCalls m_toolCalls;
    FlowStates m_flows;
    TestControl m_testControl;
    Context m_ctx;
    ConnectionGuard m_guard;
    HttpServer m_server;
};

} // namespace devserver
