#pragma once

#include "backend/api_client.h"
#include "fake_service.h"
#include "fakes/memory_token_store.h"
#include "backend/settings.h"

#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QTemporaryDir>

#include <memory>

namespace velmora::testing {

// A client in local mode pointed at a fresh fake service, with its own settings file and an
// in-memory token store.
struct ClientFixture
{
    // `serverUrl` points the client at another service than the fake (the real local one).
    explicit ClientFixture(std::chrono::milliseconds timeout = std::chrono::seconds(15),
                           const QString &serverUrl = {})
        : settings(dir.path() + QStringLiteral("/settings.ini"))
    {
        settings.setUseLocalMode(true);
        settings.setServerUrl(serverUrl.isEmpty() ? fake.baseUrl().toString() : serverUrl);
        api = std::make_unique<APIClient>(
            settings, store, network,
            APIClient::Options{QUrl(QStringLiteral("https://cloud.velmora.invalid")), timeout});
    }

    void signIn(const QString &access = QStringLiteral("access-1"),
                const QString &refresh = QStringLiteral("refresh-1"))
    {
        api->saveTokens(access, refresh);
    }

    QTemporaryDir dir;
    Settings settings;
    MemoryTokenStore store;
    QNetworkAccessManager network;
    FakeService fake;
    std::unique_ptr<APIClient> api;
};

inline QByteArray tokensJson(const char *access, const char *refresh)
{
    return QByteArray(R"({"accessToken":")") + access + R"(","refreshToken":")" + refresh + "\"}";
}

inline const QByteArray kAccountJson =
    R"({"id":"u1","email":"ada@example.org","agentName":"Nova","subscription":{"plan":"free","status":"active"}})";

} // namespace velmora::testing
