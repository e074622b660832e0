// What every route handler shares: the options, the stores and the server-wide state.
#pragma once

#include "accounts.h"
#include "flow_state.h"
#include "options.h"
#include "store.h"
#include "test_control.h"
#include "tool_calls.h"

#include <atomic>
#include <string>

namespace devserver {

struct Context
{
    const Options &options;
    Store &store;
    Accounts &accounts;
    ToolCalls &toolCalls;
    FlowStates &flows;
    TestControl &testControl;
    std::string baseUrl; // "http://127.0.0.1:PORT", known once bound
    int port = 0;        // known once bound
    std::atomic<bool> stopping{false};
};

} // namespace devserver
