// /api/integrations: list, connect (an authorise page on this server), status, disconnect;
// /authorize/{app}: the page that marks the provider connected when opened in a browser.
#include "integrations.h"
#include "router.h"
#include "util.h"

namespace devserver {

namespace {

// Fifteen minutes (15 * 60 * 1000 = 900000 ms). This is added to nowMs() when a connect link's
// state is stored, and takeAuthorizeState refuses the state after that time.
constexpr std::int64_t kAuthorizeLifetimeMs = 15 * 60 * 1000;

// Looks the app up among the known integrations and returns its info. An unknown name throws a 404
// HttpError that quotes at most 60 characters of the name, cut by cutText.
const IntegrationInfo &requireKnownApp(const std::string &app)
{
    const IntegrationInfo *info = findIntegration(app);
    if (!info)
        throw HttpError{404, "Unknown app: " + cutText(app, 60)};
    return *info;
}

// Builds the small page the browser shows after /authorize. The title and text are inserted as
// given, so callers pass only the provider's configured name and fixed wording.
std::string htmlPage(const std::string &title, const std::string &text)
{
    return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + title +
           "</title><style>body{font-family:system-ui,sans-serif;background:#101014;color:#eee;"
           "display:flex;align-items:center;justify-content:center;height:100vh;margin:0}"
           "main{max-width:28rem;text-align:center}h1{font-size:1.4rem}p{color:#aaa}</style>"
           "</head><body><main><h1>" +
           title + "</h1><p>" + text + "</p></main></body></html>\n";
}

} // namespace

void addIntegrationRoutes(Router &router)
{
    Context &ctx = router.context();

    // Answers the caller's connected providers as [{provider, connected_at}], in the store's
    // order: by connection time, then by name.
    router.get("/api/integrations", Auth::Required, [&ctx](Call &call) {
        QJsonArray list;
        for (const auto &[provider, at] : ctx.store.listIntegrations(call.requireUser().id))
            list.append(QJsonObject{{"provider", qs(provider)}, {"connected_at", qs(at)}});
        sendJson(call.res, 200, list);
    });

    // Hands out a one-time link. Only the hash of the random state is stored, together with the
    // user, the app and the expiry, while the plain state goes into the URL. Opening that URL is
    // all /authorize needs to connect this user.
    router.get(R"(/api/integrations/([^/]+)/connect)", Auth::Required, [&ctx](Call &call) {
        const std::string app = call.match(1);
        const IntegrationInfo *info = findIntegration(app);
        if (!info) {
            // The connect answer carries its failure in "error" (IntegrationConnectResponse).
            sendJson(call.res, 200, QJsonObject{{"error", qs("Unknown app: " + cutText(app, 60))}});
            return;
        }
        const std::string state = randomHex(16);
        ctx.store.putAuthorizeState(Accounts::hashToken(state), call.requireUser().id, app,
                                    nowMs() + kAuthorizeLifetimeMs);
        sendJson(call.res, 200,
                 QJsonObject{{"url", qs(ctx.baseUrl + "/authorize/" + app + "?state=" + state)},
                             {"mock", true}});
    });

    // An unknown app throws 404 here and in DELETE. Connect instead answers 200 with an "error"
    // field.
    router.get(R"(/api/integrations/([^/]+)/status)", Auth::Required, [&ctx](Call &call) {
        const std::string app = call.match(1);
        requireKnownApp(app);
        sendJson(call.res, 200,
                 QJsonObject{{"connected", ctx.store.isConnected(call.requireUser().id, app)},
                             {"app", qs(app)}});
    });

    router.del(R"(/api/integrations/([^/]+))", Auth::Required, [&ctx](Call &call) {
        const std::string app = call.match(1);
        requireKnownApp(app);
        ctx.store.disconnect(call.requireUser().id, app);
        sendNoContent(call.res);
    });

    // Reached without a login, so the state alone decides which user is connected.
    // takeAuthorizeState deletes the row as it reads it, so each link works once. A state stored
    // for a different provider is refused, but it is already consumed by then.
    router.get(R"(/authorize/([^/]+))", Auth::None, [&ctx](Call &call) {
        const std::string app = call.match(1);
        const IntegrationInfo &info = requireKnownApp(app);
        const std::string state = call.req.get_param_value("state");
        if (state.empty())
            throw HttpError{400, "Missing state"};
        const auto pending = ctx.store.takeAuthorizeState(Accounts::hashToken(state), nowMs());
        if (!pending || pending->second != app)
            throw HttpError{400, "This authorisation link is invalid or has expired"};
        // INSERT OR IGNORE in the store keeps the first connected_at when the provider is already
        // connected.
        ctx.store.setConnected(pending->first, app);
        const std::string name(info.name);
        call.res.status = 200;
        call.res.set_content(htmlPage(name + " connected",
                                      name +
                                          " is now connected to Velmora (local development "
                                          "server). You can close this tab and return to the app."),
                             "text/html; charset=utf-8");
    });
}

} // namespace devserver
