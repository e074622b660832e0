#pragma once

#include "backend/auth_service.h"
#include "client_fixture.h"
#include "conversation/app_state.h"

#include <QCoroTask>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

namespace velmora::testing {

// The service's answer to a sign-in or sign-up of the account `user` (a UserAccount JSON
// object), with tokens "a1" and "r1".
inline QByteArray authAnswer(const QByteArray &user)
{
    return R"({"user":)" + user + R"(,"accessToken":"a1","refreshToken":"r1"})";
}

// The shared objects the shell's controllers observe, on a client pointed at the fake
// service. Nothing is fetched at creation: the application state's start-up checks are not
// run, and the sign-in state is one of three.
struct ShellFixture
{
    enum class Start {
        SignedOut,    // no token, cloud mode
        LocalAccount, // no token, local mode: signed in at once as the built-in account
    };

    explicit ShellFixture(Start start = Start::LocalAccount)
    {
        client.settings.setUseLocalMode(start == Start::LocalAccount);
        appState = std::make_unique<AppState>(client.settings, *client.api);
        auth = std::make_unique<AuthService>(*client.api, client.settings);
    }

    // Signs in through the service as the account `user` (a UserAccount JSON object).
    bool signInAs(const QByteArray &user)
    {
        client.fake.enqueue("POST", "/auth/login",
                            FakeService::Response::json(200, authAnswer(user)));
        auto login = auth->login(QStringLiteral("someone@example.org"), QStringLiteral("pw"));
        QCoro::waitFor(std::move(login));
        return auth->isLoggedIn() && !auth->errorMessage();
    }

    ClientFixture client;
    std::unique_ptr<AppState> appState;
    std::unique_ptr<AuthService> auth;
};

// A UserAccount JSON object; an absent display name or plan is left out.
inline QByteArray accountJson(const std::optional<QString> &displayName, const QString &email,
                              const std::optional<QString> &plan = std::nullopt,
                              const QString &status = QStringLiteral("active"))
{
    QJsonObject user{{QStringLiteral("id"), QStringLiteral("u1")},
                     {QStringLiteral("email"), email},
                     {QStringLiteral("agentName"), QStringLiteral("Nova")}};
    if (displayName)
        user.insert(QStringLiteral("displayName"), *displayName);
    if (plan)
        user.insert(
            QStringLiteral("subscription"),
            QJsonObject{{QStringLiteral("plan"), *plan}, {QStringLiteral("status"), status}});
    return QJsonDocument(user).toJson(QJsonDocument::Compact);
}

} // namespace velmora::testing
