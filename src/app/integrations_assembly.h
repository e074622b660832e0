#pragma once

#include "integrations/integrations_controller.h"

#include <QVariantMap>

namespace velmora {

struct CoreServices;
struct PlatformAdapters;

// Integrations: the Integrations tab's controller on the client and the desktop's opener.
struct IntegrationsAssembly
{
    IntegrationsAssembly(CoreServices &core, PlatformAdapters &platform);

    // The main window's properties this subsystem fills.
    void publish(QVariantMap &views);

    IntegrationsController screen;
};

} // namespace velmora
