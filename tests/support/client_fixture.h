#pragma once

#include "backend/api_client.h"
#include "backend/local_service_trust.h"
#include "backend/settings.h"
#include "fake_service.h"
#include "fakes/memory_token_store.h"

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
            settings, cloudStore, network,
            APIClient::Options{QUrl(QStringLiteral("https://cloud.velmora.invalid")), timeout,
                               &store});
        // The fake proves its key; a real local service has published its own.
        trust = std::make_unique<LocalServiceTrust>(
            network, serverUrl.isEmpty() ? LocalServiceTrust::fixedKey({fake.baseUrl(), fake.key()})
                                         : LocalServiceTrust::publishedKey());
        api->setLocalServiceTrust(trust.get());
    }

    void signIn(const QString &access = QStringLiteral("access-1"),
                const QString &refresh = QStringLiteral("refresh-1"))
    {
        api->saveTokens(access, refresh);
    }

    QTemporaryDir dir;
    Settings settings;
    MemoryTokenStore store;      // the local service's tokens (the fixture runs in local mode)
    MemoryTokenStore cloudStore; // the cloud's
    QNetworkAccessManager network;
    FakeService fake;
    std::unique_ptr<APIClient> api;
    std::unique_ptr<LocalServiceTrust> trust;
};

inline QByteArray tokensJson(const char *access, const char *refresh)
{
    return QByteArray(R"({"accessToken":")") + access + R"(","refreshToken":")" + refresh + "\"}";
}

inline const QByteArray kAccountJson =
    R"({"id":"u1","email":"ada@example.org","agentName":"Nova","subscription":{"plan":"free","status":"active"}})";

} // namespace velmora::testing
