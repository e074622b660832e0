// The memory graph a new account starts with: a few dozen nodes, at least one of every kind
// the app names, with aliases, mention counts and the edges that relate them; padded with
// generated nodes up to a given size (for measuring the app on a large memory).
#pragma once

#include "store.h"

#include <string>

namespace devserver {

// Id of the node that stands for the account's own person.
inline constexpr const char *kSelfNodeId = "person:me";

// Seeds the graph of `user`; with `size` above the seed's own, generated nodes (and a few
// edges) are added until the graph holds `size` nodes.
void seedGraph(Store &store, const User &user, int size = 0);

} // namespace devserver
