#include "messages/group_rights.hpp"

#include "base/clock.hpp"

namespace melvok_desktop::messages {

namespace {

bool admin(const GroupRoles& roles, std::string_view sender) { return roles.admins.contains(std::string(sender)); }

}  // namespace

bool group_sender_allowed(const ApiCtx& ctx, RolesCache& cache, const std::string& chat, std::string_view sender) {
  if (const auto entry = group_roles_cached(cache, chat);
      entry && entry->roles.answered && entry->fresh(clock().steady_ms())) {
    if (!entry->roles.admins_only || admin(entry->roles, sender)) return true;
    // A cached "no" may be older than the sender's promotion: ask the service before refusing.
  }
  const RolesEntry fresh = group_roles_read(ctx, cache, chat);
  // This check fails open: when the service cannot be asked the message is filed. The service
  // itself refuses posts that the group's rules do not allow, so a lost read here never lets a
  // message in that the service did not take; refusing would drop real messages on a bad line.
  if (!fresh.roles.answered) return true;
  if (fresh.roles.admins_only) return admin(fresh.roles, sender);
  return true;
}

}  // namespace melvok_desktop::messages
