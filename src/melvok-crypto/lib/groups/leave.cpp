// Leaving a group (a proposal to remove this device, for another member to commit) and the
// secrets exported from a group's current epoch.
#include "melvok-crypto/lib/groups/group_engine.hpp"
#include "melvok-crypto/lib/groups/groups.hpp"

namespace melvok_crypto {

// Proposes this device's own removal from a group, and derives secrets from a group's current
// epoch. Both hand a lambda to a helper that supplies the guard, the engine and the opened group,
// and the lambda puts the group back with group_keep or group_keep_saved. Leaving saves before the
// proposal is returned, while exporting saves nothing.
CryptoResult<Bytes> group_self_remove(const CryptoHandle& handle, std::string_view conversation_id) {
  auto work = [&](StateGuard& guard, Engine& engine, GroupPtr& group) -> CryptoResult<Bytes> {
    AppState& app = guard.app();
    auto rules = group_rules_of(group->group);
    if (!rules) {
      group_keep(guard, conversation_id, std::move(group));
      return crypto_fail(rules.error());
    }
    // Groups without rules and direct groups skip the admin check.
    if (*rules && !(*rules)->direct) {
      const auto& admins = (*rules)->admins;
      if (std::find(admins.begin(), admins.end(), app.user_id) != admins.end()) {
        const UserSet users = member_user_ids(group->group.tree());
        bool other_admin = false;
        for (const auto& admin : admins) {
          if (admin != app.user_id && users.count(admin) != 0) other_admin = true;
        }
        // The last admin may go only when no other user would stay behind. With admins {ana} and
        // users {ana, ben}, ana is refused; with users {ana} she may leave. An admin who is listed
        // in the rules but has no leaf in the tree does not count as another admin.
        if (!other_admin && users.size() > 1) {
          group_keep(guard, conversation_id, std::move(group));
          return crypto_fail(CryptoError::refused(texts::kOnlyAdminLeaves));
        }
      }
    }
    if (!group->group.active()) return crypto_fail(engine_refusal("group inactive"));
    if (group->group.pending_commit()) return crypto_fail(engine_refusal("a commit is pending"));
    auto message = group->group.propose_remove_self(engine.provider, leaf_private_key(app));
    if (!message) return crypto_fail(engine_error(message.error()));
    if (auto s = group_keep_saved(guard, conversation_id, std::move(group)); !s) return crypto_fail(s.error());
    return message_bytes(*message);
  };
  return with_sealing_group(handle, conversation_id, work);
}

// The label bytes are passed on as text unchanged, with their explicit size, so no terminator is
// needed.
CryptoResult<SecretBytes> group_export_secret(const CryptoHandle& handle, std::string_view conversation_id,
                                              ByteView label, ByteView context, std::uint32_t length) {
  auto work = [&](StateGuard& guard, Engine&, GroupPtr& group) -> CryptoResult<SecretBytes> {
    const std::string_view label_text(reinterpret_cast<const char*>(label.data()), label.size());
    auto secret = group->group.export_secret(label_text, context, length);
    // Kept before the result is looked at, so a failed export gives the group back too.
    group_keep(guard, conversation_id, std::move(group));
    if (!secret) return crypto_fail(engine_error(secret.error()));
    return std::move(*secret);
  };
  return with_group(handle, conversation_id, work);
}

}  // namespace melvok_crypto
