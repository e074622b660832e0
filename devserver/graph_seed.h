// The memory graph a new account starts with: a dozen nodes of varied types and their edges.
#pragma once

#include "store.h"

#include <string>

namespace devserver {

// Id of the node that stands for the account's own person.
inline constexpr const char *kSelfNodeId = "person:me";

void seedGraph(Store &store, const User &user);

} // namespace devserver
