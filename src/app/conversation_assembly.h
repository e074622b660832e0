#pragma once

#include "conversation/agent_action_gate.h"
#include "conversation/app_state.h"
#include "conversation/chat_controller.h"
#include "conversation/local_tool_executor.h"

#include <QVariantMap>

namespace velmora {

struct CoreServices;
struct PlatformAdapters;

// The chat: application state, the local tools on the platform's adapters, the chat controller.
struct ConversationAssembly
{
    ConversationAssembly(CoreServices &core, PlatformAdapters &platform);

    // The main window's properties this subsystem fills.
    void publish(QVariantMap &views);

    LocalToolExecutor tools;
    AppState appState;
    AgentActionGate actionGate;
    ChatController chat;
};

} // namespace velmora
