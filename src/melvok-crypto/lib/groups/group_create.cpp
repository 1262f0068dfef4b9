// A conversation's group: reading its rules, creating it, and adding its first members.
#include <algorithm>

#include "melvok-crypto/lib/groups/group_engine.hpp"
#include "melvok-crypto/lib/groups/groups.hpp"

namespace melvok_crypto {

CryptoResult<std::optional<GroupState>> group_rules_get(const CryptoHandle& handle, std::string_view conversation_id) {
  auto guard = state_lock(handle);
  Engine engine(guard);
  auto group = group_open(guard, engine, conversation_id);
  if (!group) return crypto_fail(group.error());
  auto rules = group_rules_of((*group)->group);
  // group_open moved the group out of the open-groups map, so it goes back here even when its
  // rules did not read; without this the next operation would have to load it from storage again.
  group_keep(guard, conversation_id, std::move(*group));
  return rules;
}

CryptoStatus group_create(const CryptoHandle& handle, std::string_view conversation_id, const GroupState& rules) {
  auto guard = state_lock(handle);
  // A new group's first epoch secrets must be on disk before anything is sent in it.
  if (auto s = sealing_allowed(guard); !s) return s;
  AppState& app = guard.app();
  // There are no earlier rules to compare with, and the creator is the sole member. This check,
  // the extensions and the credential all come before Group::create, so a refusal leaves the
  // storage map and the conversation list untouched.
  if (auto verdict = rules_check(std::nullopt, rules, app.user_id, UserSet{app.user_id}); !verdict) {
    return crypto_fail(CryptoError::refused(std::move(verdict.error())));
  }
  auto extensions = rules_extensions(rules);
  if (!extensions) return crypto_fail(CryptoError::refused(std::move(extensions.error())));
  auto credential = credential_make(app);
  if (!credential) return crypto_fail(credential.error());

  mls::GroupCreateOptions options;
  // The group id is the conversation id's own bytes; group_open and group_forget find the stored
  // group by the same bytes.
  options.group_id = primitives::to_bytes(id_bytes(conversation_id));
  options.cipher_suite = kCipherSuite;
  options.credential = std::move(credential->credential);
  // This key must be the public half of leaf_private_key, which signs below, and the one the
  // credential's certificate vouches for.
  options.signature_public_key = std::move(credential->signature_key);
  options.capabilities = leaf_capabilities();
  options.lifetime = mls::default_lifetime(now_seconds());
  options.group_context_extensions = std::move(*extensions);
  options.settings = group_settings();
  Engine engine(guard);
  auto group = mls::Group::create(engine.provider, leaf_private_key(app), options);
  if (!group) return crypto_fail(engine_error(group.error()));

  group_keep(guard, conversation_id, std::make_unique<MlsGroup>(std::move(*group)));
  // The conversation is listed before the one save, so the group and its list entry are written
  // together.
  app.conversations.emplace_back(conversation_id);
  return state_save(guard);
}

CryptoStatus group_create(const CryptoHandle& handle, std::string_view conversation_id, const GroupSeed& seed) {
  return group_create(handle, conversation_id, group_state_from_seed(seed));
}

CryptoResult<CommitOut> group_add_members(const CryptoHandle& handle, std::string_view conversation_id,
                                          std::span<const Bytes> key_packages, std::span<const std::string> chosen) {
  auto work = [&](StateGuard& guard, Engine& engine, GroupPtr& group) -> CryptoResult<CommitOut> {
    AppState& app = guard.app();

    // From here on a failure drops the group object; the storage map still holds the group.
    auto accepted = key_packages_accept(app, key_packages);
    if (!accepted) return crypto_fail(accepted.error());
    const UserSet arriving = std::move(accepted->users);
    std::vector<mls::KeyPackage> kept = std::move(accepted->key_packages);
    const UserSet current = member_user_ids(group->group.tree());
    // The checks below count people, not devices. With members {a, b} and packages for a second
    // device of b and for c, arriving is {b, c} and new_users is {c}: c alone must be in chosen,
    // and the rights check gets 2 current and 1 new. A package for another device of a present
    // member passes without either check.
    const std::vector<std::string> new_users = users_not_in(arriving, current);

    auto rules = group_rules_of(group->group);
    if (!rules) return crypto_fail(rules.error());
    // A group without a rules extension has an empty optional here and skips both checks.
    if (*rules) {
      for (const auto& user : new_users) {
        if (std::find(chosen.begin(), chosen.end(), user) == chosen.end()) {
          return crypto_fail(CryptoError::refused(user + texts::kNotChosenSuffix));
        }
      }
      if (!new_users.empty()) {
        if (auto verdict = add_rights_check(**rules, app.user_id, current.size(), new_users.size()); !verdict) {
          return crypto_fail(CryptoError::refused(std::move(verdict.error())));
        }
      }
    }
    // An empty add would make a commit that adds nobody and carries no Welcome.
    if (kept.empty()) return crypto_fail(CryptoError::refused(texts::kNothingToAdd));

    // The empty list means no Removes. The commit stays pending in the group, so with_idle_group
    // refuses further adds until it is settled.
    auto made = commit_make(group->group, engine, leaf_private_key(app), {}, std::move(kept));
    if (!made) return crypto_fail(engine_error(made.error()));
    // A failed save returns its error in place of the commit, so the caller gets no bytes for a
    // state that was not written.
    if (auto s = group_keep_saved(guard, conversation_id, std::move(group)); !s) return crypto_fail(s.error());
    return commit_out(*made);
  };
  // The lock, the held-saves check and the pending-commit check all happen in this frame before
  // work runs, which is why the lambda repeats none of them.
  return with_idle_group(handle, conversation_id, work);
}

}  // namespace melvok_crypto
