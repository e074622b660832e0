#include "core_services.h"

#include "agent_model_config.h"
#include "backend/auth_service.h"

namespace velmora {

namespace {

// The agent model's saved key, for the service this app starts. The keyring is asked only
// when the service's config names a model.
QCoro::Task<QString> loadModelKey(TokenStore *store, QString configPath)
{
    if (!AgentModelConfig::read(configPath).configured())
        co_return QString();
    auto loading = store->load();
    const StoredTokens stored = co_await std::move(loading);
    co_return stored.accessToken.value_or(QString());
}

std::unique_ptr<Settings> openSettings(const AppOptions &options)
{
    return options.settingsFile.isEmpty() ? std::make_unique<Settings>()
                                          : std::make_unique<Settings>(options.settingsFile);
}

} // namespace

CoreServices::CoreServices(const AppOptions &options, PlatformAdapters &platform)
    : settings(openSettings(options)),
      api(*settings, *platform.tokens, network,
          APIClient::Options{options.cloudUrl, std::chrono::seconds(15),
                             platform.localTokens.get()}),
      local(api, *settings, network),
      permissions(PermissionPorts{platform.microphone.get(), platform.screenProbe.get(),
                                  platform.keyboardAccess.get(), platform.settingsPages.get()}),
      theme(platform.colorScheme.get()), modelKey(platform.modelKey.get())
{
    if (TokenStore *store = platform.modelKey.get())
        local.launcher().setModelKeySource(
            [store] { return loadModelKey(store, AgentModelConfig::defaultPath()); });
    // Local mode: the client talks to the local agent service (`velmora --local`).
    if (options.localMode)
        api.setUseLocalMode(true);
}

CoreServices::~CoreServices() = default;

} // namespace velmora
