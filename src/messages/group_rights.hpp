#pragma once
// Whether a message from another account may be filed in a group whose rules may let only
// admins post. The group roles cache is trusted while fresh when it says yes; a "no" is read
// again from the service once before the sender is refused.
#include <string>
#include <string_view>

#include "messages/posting.hpp"
#include "messages/roles.hpp"

namespace melvok_desktop::messages {

// True when the group lets everyone post or the sender is one of its admins, by the fresh
// cached roles, else by a new read (which refreshes the cache). When the service cannot be
// asked the answer is true. Blocks while it reads; the caller holds the messenger's lock (the
// cache takes its own mutex only for its lookups and stores).
bool group_sender_allowed(const ApiCtx& ctx, RolesCache& cache, const std::string& chat, std::string_view sender);

}  // namespace melvok_desktop::messages
