// What the agent learns in a chat, kept in the user's memory graph.
#pragma once

#include "store.h"

#include <QString>

#include <optional>
#include <string>

namespace devserver {

// Kinds of facts the agent may keep.
inline constexpr const char *kMemoryKinds[] = {"person", "preference", "project", "decision",
                                               "fact"};

// Keeps a fact of kind `type` named `name` as a node "<type>:<slug of name>": a new one, or the
// known one with its content replaced and one more mention. The node records the session it
// was learned in, and that session's node points to it ("mentions"), so the memory browser
// shows where it came from. Answers the node's id, or nothing when the fact cannot be kept (an
// unknown kind, an empty name or content).
std::optional<std::string> rememberFact(Store &store, const std::string &userId,
                                        const std::string &sessionId, const QString &type,
                                        const QString &name, const QString &content);

} // namespace devserver
