// Route registration with the common request handling: request log for test control, body
// size limit, bearer authentication and JSON error answers for every failure.
#pragma once

#include "context.h"
#include "json_util.h"

#include <httplib.h>

#include <QJsonArray>
#include <QJsonObject>

#include <functional>
#include <optional>
#include <string>

namespace devserver {

inline constexpr std::size_t kMaxBodyBytes = 1024 * 1024;

enum class Auth {
    None,     // no token needed; a token is ignored
    Optional, // a valid token identifies the user; a missing or bad one is ignored
    Required, // 401 without a valid token
};

struct Call
{
    const httplib::Request &req;
    httplib::Response &res;
    std::optional<User> user;

    const User &requireUser() const;
    // The body as a JSON object; 400 when it is not one. An empty body reads as {} when
    // `emptyIsObject`.
    QJsonObject body(bool emptyIsObject = false) const;
    // Path group `index` of the route pattern (percent-decoded by the HTTP library).
    std::string match(int index) const;
};

void sendJson(httplib::Response &res, int status, const QJsonObject &obj);
void sendJson(httplib::Response &res, int status, const QJsonArray &arr);
void sendError(httplib::Response &res, int status, const std::string &message);
void sendNoContent(httplib::Response &res);

class Router
{
public:
    using Fn = std::function<void(Call &)>;
    Router(httplib::Server &server, Context &ctx) : m_server(server), m_ctx(ctx) {}

    void get(const std::string &pattern, Auth auth, Fn fn);
    void post(const std::string &pattern, Auth auth, Fn fn);
    void del(const std::string &pattern, Auth auth, Fn fn);

    Context &context() { return m_ctx; }

private:
    httplib::Server::Handler wrap(Auth auth, Fn fn);
    httplib::Server &m_server;
    Context &m_ctx;
};

// Per-thread request bookkeeping shared with the server's hooks.
void markRequestStart();
bool takeRequestRecorded(); // whether this request was already logged for test control
void setRequestRecorded();

// Route groups, one file each.
void addAccountRoutes(Router &router);     // /auth/*, /api/account, /api/config
void addChatRoutes(Router &router);        // /api/chat, /api/tool-result, /api/sessions*
void addToneRoutes(Router &router);        // /api/tones, /api/tone
void addIntegrationRoutes(Router &router); // /api/integrations*, /authorize/*
void addGraphRoutes(Router &router);       // /api/graph*
void addFlowStateRoutes(Router &router);   // /api/flow-state/*
void addTestControlRoutes(Router &router); // /__test/*
void addLocalRoutes(Router &router);       // /local/handshake

} // namespace devserver
