/*
 * Wraps each route handler in the shared request handling and registers it on the HTTP server by
 * method. The wrapper logs the request for test control, enforces the body limit, resolves the
 * user into a Call, runs the handler and turns every exception into a JSON error. A per-thread
 * flag tells the server's hooks whether the current request was logged.
 */
#include "router.h"

#include <cstdio>

namespace devserver {

namespace {
// Kept per thread, so a flag set while one thread handles a request is not seen by another thread.
thread_local bool t_recorded = false;
}

void markRequestStart()
{
    t_recorded = false;
}
bool takeRequestRecorded()
{
    // Reads and clears in one step, so a second call for the same request returns false.
    const bool was = t_recorded;
    t_recorded = false;
    return was;
}
void setRequestRecorded()
{
    t_recorded = true;
}

const User &Call::requireUser() const
{
    if (!user)
        throw HttpError{401, "Not authenticated"};
    return *user;
}

QJsonObject Call::body(bool emptyIsObject) const
{
    // A whitespace-only body such as "\r\n" reads as {} only when allowed; otherwise it goes to
    // the parser.
    if (emptyIsObject && req.body.find_first_not_of(" \t\r\n") == std::string::npos)
        return {};
    return parseObjectBody(req.body);
}

std::string Call::match(int index) const
{
    // An index at or past the group count yields an empty string.
    return index < int(req.matches.size()) ? req.matches[index].str() : std::string();
}

void sendJson(httplib::Response &res, int status, const QJsonObject &obj)
{
    res.status = status;
    res.set_content(toJsonLine(obj), "application/json");
}

void sendJson(httplib::Response &res, int status, const QJsonArray &arr)
{
    res.status = status;
    res.set_content(toJsonLine(arr), "application/json");
}

void sendError(httplib::Response &res, int status, const std::string &message)
{
    sendJson(res, status, QJsonObject{{"error", qs(message)}});
}

void sendNoContent(httplib::Response &res)
{
    res.status = 204;
    res.body.clear();
}

httplib::Server::Handler Router::wrap(Auth auth, Fn fn)
{
    // The router is short-lived; the handler keeps only the context.
    Context &ctx = m_ctx;
    return [&ctx, auth, fn = std::move(fn)](const httplib::Request &req, httplib::Response &res) {
        // Logged before the try, so requests later refused for size or authentication are recorded
        // too; /__test/ routes are left out.
        if (ctx.options.testControl && !req.path.starts_with("/__test/")) {
            ctx.testControl.record(req);
            setRequestRecorded();
        }
        try {
            // Exactly 1 MiB (1048576 bytes) is still accepted.
            if (req.body.size() > kMaxBodyBytes)
                throw HttpError{413, "Request body is larger than 1 MiB"};
            Call call{req, res, std::nullopt};
            if (auth != Auth::None) {
                auto user = ctx.accounts.authenticate(req.get_header_value("Authorization"));
                // With Auth::Optional a failed authentication leaves user empty and the handler
                // still runs.
                if (user)
                    call.user = std::move(*user);
                else if (auth == Auth::Required)
                    throw user.error();
            }
            fn(call);
        } catch (const HttpError &e) {
            // sendError replaces any status and content the handler had already set.
            sendError(res, e.status, e.message);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "velmora-devserver: internal error: %s\n", e.what());
            sendError(res, 500, "Internal server error");
        } catch (...) {
            sendError(res, 500, "Internal server error");
        }
    };
}

void Router::get(const std::string &pattern, Auth auth, Fn fn)
{
    m_server.Get(pattern, wrap(auth, std::move(fn)));
}

void Router::post(const std::string &pattern, Auth auth, Fn fn)
{
    m_server.Post(pattern, wrap(auth, std::move(fn)));
}

void Router::del(const std::string &pattern, Auth auth, Fn fn)
{
    m_server.Delete(pattern, wrap(auth, std::move(fn)));
}

} // namespace devserver
