/*
 * Builds the chat subsystem from the shared services and the platform's adapters, and hands its
 * objects to the main window.
 */
#include "conversation_assembly.h"

#include "core_services.h"
#include "platform_adapters.h"

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

ChatController::Options chatOptions(const CoreServices &core, AgentActionGate &gate)
{
    ChatController::Options options;
    options.actionGate = &gate;
    options.faviconLookupBase = core.faviconLookupBase();
    return options;
}

} // namespace

// Members are built in declaration order, so tools, appState and actionGate exist before chat,
// which takes references to all three.
ConversationAssembly::ConversationAssembly(CoreServices &core, PlatformAdapters &platform)
    : tools(LocalToolPorts{*platform.processes, *platform.clipboard, *platform.desktop,
                           *platform.screen, *platform.keys}),
      appState(*core.settings, core.api), actionGate(*core.settings),
      chat(appState, core.api, tools, *platform.desktop, chatOptions(core, actionGate))
{
}

void ConversationAssembly::publish(QVariantMap &views)
{
    // The map holds plain pointers; this struct keeps owning both objects.
    views.insert(u"appState"_s, QVariant::fromValue<QObject *>(&appState));
    views.insert(u"chat"_s, QVariant::fromValue<QObject *>(&chat));
}

} // namespace velmora
