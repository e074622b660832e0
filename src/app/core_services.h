#pragma once

#include "app_options.h"
#include "backend/api_client.h"
#include "backend/local_service_connection.h"
#include "backend/settings.h"
#include "platform/permission_probes/permission_service.h"
#include "platform_adapters.h"
#include "theme/velmora_theme.h"

#include <QNetworkAccessManager>

#include <memory>

namespace velmora {

class AuthService;

// The services every subsystem shares: settings, the HTTP client, the permission service, the
// theme and, once the stored tokens are read, sign-in.
struct CoreServices
{
    CoreServices(const AppOptions &options, PlatformAdapters &platform);
    ~CoreServices();

    std::unique_ptr<Settings> settings;
    QNetworkAccessManager network;
    APIClient api;
    LocalServiceConnection local; // runs this launch's own local service where needed
    PermissionService permissions;
    VelmoraTheme theme;
    TokenStore *modelKey = nullptr; // the agent model's API key (the platform's), may be null
    // Made once the stored tokens are read: they decide whether the user starts signed in.
    std::unique_ptr<AuthService> auth;
};

} // namespace velmora
