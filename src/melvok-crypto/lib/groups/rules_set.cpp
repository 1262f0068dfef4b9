// Changing a group's rules by a commit of one GroupContextExtensions proposal.
#include "melvok-crypto/lib/groups/group_engine.hpp"
#include "melvok-crypto/lib/groups/groups.hpp"

namespace melvok_crypto {

// Checks the wanted rules against the current ones, encodes them as group context extensions and
// commits them. The work runs on a group supplied by with_idle_group, and the commit is returned
// only after the group has been saved.
CryptoResult<CommitOut> group_rules_set(const CryptoHandle& handle, std::string_view conversation_id,
                                        const GroupState& rules) {
  auto work = [&](StateGuard& guard, Engine& engine, GroupPtr& group) -> CryptoResult<CommitOut> {
    AppState& app = guard.app();
    auto current = group_rules_of(group->group);
    if (!current) return crypto_fail(current.error());
    // The own user is judged as the one making the change, against the users now in the tree. A
    // refusal changes nothing, so the group is kept without a save.
    if (auto verdict = rules_check(*current, rules, app.user_id, member_user_ids(group->group.tree())); !verdict) {
      group_keep(guard, conversation_id, std::move(group));
      return crypto_fail(CryptoError::refused(std::move(verdict.error())));
    }
    auto extensions = rules_extensions(rules);
    if (!extensions) return crypto_fail(CryptoError::refused(std::move(extensions.error())));

    mls::CommitOptions options;
    options.group_context_extensions = std::move(*extensions);
    // Queued proposals, such as a member's wish to leave, stay out, so this commit changes the
    // rules and nothing else.
    options.include_queued = false;
    auto made = group->group.commit(engine.provider, leaf_private_key(app), options);
    if (!made) {
      group_keep(guard, conversation_id, std::move(group));
      return crypto_fail(crypto_error_from_mls_rules_change(made.error().render()));
    }
    if (auto s = group_keep_saved(guard, conversation_id, std::move(group)); !s) return crypto_fail(s.error());
    return commit_out(*made, false);
  };
  return with_idle_group(handle, conversation_id, work);
}

}  // namespace melvok_crypto
