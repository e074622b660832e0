// /auth/signup, /auth/login, /auth/refresh, /auth/logout, /api/account, /api/config.
#include "router.h"

namespace devserver {

namespace {

QJsonObject userJson(const User &user)
{
    // Every user is reported on the free plan with an active status; displayName is left out when
    // empty.
    QJsonObject obj{{"id", qs(user.id)},
                    {"email", qs(user.email)},
                    {"agentName", qs(user.agentName)},
                    {"subscription", QJsonObject{{"plan", "free"}, {"status", "active"}}}};
    if (!user.displayName.empty())
        obj["displayName"] = qs(user.displayName);
    return obj;
}

void sendAuth(httplib::Response &res, const AuthResult &result)
{
    // Signup and login both answer 200 with the user and a fresh access and refresh token.
    sendJson(res, 200,
             QJsonObject{{"user", userJson(result.user)},
                         {"accessToken", qs(result.tokens.accessToken)},
                         {"refreshToken", qs(result.tokens.refreshToken)}});
}

} // namespace

void addAccountRoutes(Router &router)
{
    Context &ctx = router.context();

    router.post("/auth/signup", Auth::None, [&ctx](Call &call) {
        // body() without the flag does not read an empty body as {}, so signup, login and refresh
        // all need a JSON object.
        const QJsonObject body = call.body();
        const QString email = requireString(body, "email");
        const QString password = requireString(body, "password");
        // Missing optional names are passed to signup as empty strings.
        const QString displayName = optionalString(body, "displayName").value_or(QString());
        const QString agentName = optionalString(body, "agentName").value_or(QString());
        auto result = ctx.accounts.signup(ss(email), ss(password), ss(displayName), ss(agentName));
        // The account error is thrown so the router's wrapper answers it as JSON.
        if (!result)
            throw result.error();
        sendAuth(call.res, *result);
    });

    router.post("/auth/login", Auth::None, [&ctx](Call &call) {
        const QJsonObject body = call.body();
        const QString email = requireString(body, "email");
        const QString password = requireString(body, "password");
        auto result = ctx.accounts.login(ss(email), ss(password));
        if (!result)
            throw result.error();
        sendAuth(call.res, *result);
    });

    router.post("/auth/refresh", Auth::None, [&ctx](Call &call) {
        const QJsonObject body = call.body();
        const QString token = requireString(body, "refreshToken");
        auto result = ctx.accounts.refresh(ss(token));
        if (!result)
            throw result.error();
        // A refresh answers only the new token pair, not the user.
        sendJson(call.res, 200,
                 QJsonObject{{"accessToken", qs(result->accessToken)},
                             {"refreshToken", qs(result->refreshToken)}});
    });

    // Ends the sign-in of the bearer token (and of the refresh token in the body, if any).
    router.post("/auth/logout", Auth::Required, [&ctx](Call &call) {
        // Auth::Required has already checked the bearer token; an empty body is allowed and a
        // missing refreshToken is passed on as an empty string.
        const QJsonObject body = call.body(true);
        const QString refresh = optionalString(body, "refreshToken").value_or(QString());
        ctx.accounts.logout(bearerToken(call.req.get_header_value("Authorization")), ss(refresh));
        sendNoContent(call.res);
    });

    // requireUser cannot throw here, since Auth::Required turns away requests without a valid
    // token first.
    router.get("/api/account", Auth::Required,
               [](Call &call) { sendJson(call.res, 200, userJson(call.requireUser())); });

    router.get("/api/config", Auth::Optional, [](Call &call) {
        // With no token or a bad one the agent name falls back to "Agent".
        const QString agentName = call.user ? qs(call.user->agentName) : QStringLiteral("Agent");
        sendJson(call.res, 200,
                 QJsonObject{{"current", QJsonObject{{"agentName", agentName}}},
                             {"server", "velmora-devserver"}});
    });
}

} // namespace devserver
