/*
 * Has the visitor, if given, set a conversation's stale time to the steady clock's now.
 */
#include "chat/time.hpp"

namespace melvok_desktop::chat {

void recent_touch(std::string_view conversation, const RolesStaleVisit& visit) {
  if (!visit) return;
  visit(conversation, [](std::int64_t& stale_at_ms) { stale_at_ms = clock().steady_ms(); });
}

}  // namespace melvok_desktop::chat
