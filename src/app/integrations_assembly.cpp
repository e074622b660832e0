/*
 * Builds the integrations screen and clears it whenever the user signs out.
 */
#include "integrations_assembly.h"

#include "backend/auth_service.h"
#include "core_services.h"
#include "platform_adapters.h"

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

IntegrationsController::Options screenOptions(const CoreServices &core)
{
    IntegrationsController::Options options;
    options.faviconLookupBase = core.faviconLookupBase();
    return options;
}

} // namespace

IntegrationsAssembly::IntegrationsAssembly(CoreServices &core, PlatformAdapters &platform)
    : screen(core.api, *platform.desktop, screenOptions(core))
{
    // Nothing of one account's connections reaches the next one to sign in.
    AuthService *auth = core.auth.get();
    // Needs core.auth to be made before this constructor runs. With &screen as the context, the
    // connection ends when the screen is destroyed, and only a change to signed out clears it.
    QObject::connect(auth, &AuthService::isLoggedInChanged, &screen, [this, auth] {
        if (!auth->isLoggedIn())
            screen.forget();
    });
}

void IntegrationsAssembly::publish(QVariantMap &views)
{
    // Published as a plain pointer; this struct keeps owning the screen.
    views.insert(u"integrations"_s, QVariant::fromValue<QObject *>(&screen));
}

} // namespace velmora
