#include "server.h"

#include "request_guard.h"
#include "router.h"
#include "util.h"
#include "worker_pool.h"

#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <mutex>

namespace devserver {

namespace {

// Answers are compressed as the client allows, but never with Brotli, which the HTTP library
// runs at its slowest setting: seconds for a large memory graph, where gzip takes
// milliseconds. Drops "br" from the request's Accept-Encoding.
void withoutBrotli(httplib::Request &req)
{
    const auto it = req.headers.find("Accept-Encoding");
    if (it == req.headers.end())
        return;
    std::string kept;
    std::string_view rest = it->second;
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        std::string_view item = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        while (!item.empty() && item.front() == ' ')
            item.remove_prefix(1);
        const std::string_view coding = item.substr(0, item.find_first_of("; "));
        if (coding == "br" || item.empty())
            continue;
        if (!kept.empty())
            kept += ", ";
        kept += item;
    }
    it->second = kept;
}

thread_local std::chrono::steady_clock::time_point t_start;
thread_local bool t_started = false;
std::mutex g_logMutex;

const char *defaultMessage(int status)
{
    switch (status) {
    case 400:
        return "Bad request";
    case 401:
        return "Not authenticated";
    case 404:
        return "Not found";
    case 405:
        return "Method not allowed";
    case 413:
        return "Request body is larger than 1 MiB";
    case 414:
        return "Request address is too long";
    case 416:
        return "Range not satisfiable";
    case 431:
        return "Request headers are too large";
    default:
        return status >= 500 ? "Internal server error" : "Request failed";
    }
}

} // namespace

DevServer::DevServer(const Options &options)
    : m_options(options), m_store(options.db),
      m_accounts(m_store, m_options), m_ctx{m_options, m_store,       m_accounts, m_toolCalls,
                                            m_flows,   m_testControl, {},         {}},
      m_guard(
          {std::chrono::milliseconds(options.headTimeoutMs), std::size_t(options.maxWaitingHeads)})
{
    m_accounts.ensureLocalUser();
    m_store.deleteExpiredTokens(nowMs());
    configure();
}

DevServer::~DevServer() = default;

void DevServer::configure()
{
    const std::size_t maxThreads = std::size_t(m_options.maxThreads);
    // Every connection's worker runs under the guard: a deadline for each request head and a
    // bound on the connections waiting for one.
    m_server.new_task_queue = [maxThreads, guard = &m_guard] {
        return new ElasticPool(maxThreads, guard);
    };
    m_server.set_payload_max_length(kMaxBodyBytes);
    m_server.set_tcp_nodelay(true);
    m_server.set_keep_alive_max_count(100);
    m_server.set_read_timeout(10, 0);
    m_server.set_write_timeout(10, 0);

    // Runs on the request head, before any body is read.
    m_server.set_pre_routing_handler([this](const httplib::Request &req, httplib::Response &res) {
        m_guard.headArrived();
        t_start = std::chrono::steady_clock::now();
        t_started = true;
        markRequestStart();
        const auto header = [&req](const char *name) -> std::optional<std::string_view> {
            const auto it = req.headers.find(name);
            if (it == req.headers.end())
                return std::nullopt;
            return std::string_view(it->second);
        };
        const bool hasBody = req.get_header_value<uint64_t>("Content-Length") > 0 ||
                             req.has_header("Transfer-Encoding");
        if (const auto refusal = refuseRequest(req.method, header("Host"), header("Content-Type"),
                                               hasBody, header("Content-Encoding"))) {
            sendError(res, refusal->status, refusal->message);
            res.set_header("Connection", "close");
            return httplib::Server::HandlerResponse::Handled;
        }
        // The request object is the server's own, handed over read-only.
        withoutBrotli(const_cast<httplib::Request &>(req));
        return httplib::Server::HandlerResponse::Unhandled;
    });

    // Every failing status gets a JSON body, unless the handler already wrote one.
    m_server.set_error_handler(httplib::Server::HandlerWithResponse(
        [this](const httplib::Request &req, httplib::Response &res) {
            if (m_options.testControl && res.status == 404 && !takeRequestRecorded() &&
                !req.path.starts_with("/__test/"))
                m_testControl.record(req);
            if (!res.body.empty() || res.is_chunked_content_provider_ || res.content_length_ > 0)
                return httplib::Server::HandlerResponse::Unhandled;
            if (res.status == 413 &&
                req.get_header_value("Content-Type") == "application/x-www-form-urlencoded") {
                // cpp-httplib parses form bodies itself and caps them at 8 KiB.
                sendError(res, 413,
                          "Form-encoded bodies are limited to 8 KiB; send JSON with "
                          "Content-Type: application/json");
                return httplib::Server::HandlerResponse::Handled;
            }
            sendError(res, res.status, defaultMessage(res.status));
            return httplib::Server::HandlerResponse::Handled;
        }));

    m_server.set_exception_handler(
        [](const httplib::Request &, httplib::Response &res, std::exception_ptr) {
            sendError(res, 500, "Internal server error");
        });

    // Called once the answer has been written: a kept-alive connection now waits for its
    // next head, under the same deadline.
    m_server.set_logger([this](const httplib::Request &req, const httplib::Response &res) {
        logRequest(req, res);
        m_guard.awaitingHead();
    });

    Router router(m_server, m_ctx);
    addAccountRoutes(router);
    addChatRoutes(router);
    addToneRoutes(router);
    addIntegrationRoutes(router);
    addGraphRoutes(router);
    addFlowStateRoutes(router);
    addLocalRoutes(router);
    if (m_options.testControl)
        addTestControlRoutes(router);
}

void DevServer::logRequest(const httplib::Request &req, const httplib::Response &res)
{
    if (m_options.quiet)
        return;
    char elapsed[32] = "-";
    if (t_started) {
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::steady_clock::now() - t_start)
                            .count();
        std::snprintf(elapsed, sizeof elapsed, "%.1fms", double(us) / 1000.0);
        t_started = false;
    }
    // The raw path without its query: query strings may carry one-time secrets (the authorise
    // page's state); tokens and passwords travel only in headers and bodies, never logged.
    const std::string path = req.target.substr(0, req.target.find('?'));
    const std::string line = isoNow() + " " +
                             (req.method.empty() ? "-" : sanitizeForLog(req.method, 16)) + " " +
                             (path.empty() ? "-" : sanitizeForLog(path)) + " " +
                             std::to_string(res.status) + " " + elapsed + "\n";
    std::lock_guard lock(g_logMutex);
    std::fputs(line.c_str(), stderr);
}

bool HttpServer::widenBacklog(int backlog)
{
    const socket_t sock = svr_sock_;
    // Calling listen() again on a listening socket changes its backlog.
    return sock != INVALID_SOCKET && ::listen(sock, backlog) == 0;
}

int DevServer::bind()
{
    int port = m_options.port;
    if (port == 0)
        port = m_server.bind_to_any_port("127.0.0.1");
    else if (!m_server.bind_to_port("127.0.0.1", port))
        port = -1;
    if (port > 0) {
        m_ctx.baseUrl = "http://127.0.0.1:" + std::to_string(port);
        m_ctx.port = port;
        if (!m_server.widenBacklog(SOMAXCONN))
            std::fputs("velmora-devserver: could not widen the listen backlog\n", stderr);
    }
    return port;
}

void DevServer::run()
{
    m_server.listen_after_bind();
}

void DevServer::stop()
{
    m_ctx.stopping = true;
    m_toolCalls.wakeAll();
    m_flows.wakeAll();
    m_server.stop();
}

} // namespace devserver
