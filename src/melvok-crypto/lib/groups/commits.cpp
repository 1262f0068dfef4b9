// This device's own commits: adding devices, and closing a pending commit by merging it
// (the service took it) or discarding it (the service refused it).
#include <algorithm>

#include "melvok-crypto/lib/groups/group_engine.hpp"
#include "melvok-crypto/lib/groups/groups.hpp"
#include "melvok-crypto/lib/groups/members.hpp"

namespace melvok_crypto {

namespace {

bool listed(std::span<const std::string> list, std::string_view id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

}  // namespace

CryptoResult<CommitOut> commit_out(const mls::CommitOutput& made, bool with_welcome) {
  CommitOut out;
  out.epoch = made.epoch;
  auto commit = message_bytes(made.commit);
  if (!commit) return crypto_fail(commit.error());
  out.commit = std::move(*commit);
  if (with_welcome && made.welcome) {
    auto welcome = message_bytes(*made.welcome);
    if (!welcome) return crypto_fail(welcome.error());
    out.welcome = std::move(*welcome);
  }
  return out;
}

CryptoResult<CommitOut> group_commit(const CryptoHandle& handle, std::string_view conversation_id,
                                     std::span<const Bytes> key_packages, std::span<const std::string> chosen,
                                     std::span<const std::string> added_device_ids) {
  auto work = [&](StateGuard& guard, Engine& engine, GroupPtr& group) -> CryptoResult<CommitOut> {
    AppState& app = guard.app();
    // Until the commit is made, a failure keeps the group open as it was.
    auto fail = [&](CryptoError error) {
      group_keep(guard, conversation_id, std::move(group));
      return crypto_fail(std::move(error));
    };
    auto accepted = key_packages_accept(app, key_packages);
    if (!accepted) return fail(accepted.error());
    const UserSet arriving = std::move(accepted->users);
    std::vector<mls::KeyPackage> kept = std::move(accepted->key_packages);
    if (kept.empty()) return fail(CryptoError::refused(texts::kNothingToAdd));

    // Old leaves of the devices that come back in this commit (never this device's own).
    const auto members = peeked_members(group->group.tree());
    std::vector<mls::LeafIndex> stale;
    std::vector<RemovalEntry> removals;
    for (const auto& m : members) {
      if (arriving.count(m.device.user_id) == 0 || !listed(added_device_ids, m.device.device_id)) continue;
      if (m.device.device_id == app.device_id) continue;
      stale.push_back(m.leaf);
      removals.push_back(RemovalEntry{m.device.user_id, std::nullopt});
    }

    UserSet current;
    std::vector<std::string> member_users;
    for (const auto& m : members) {
      current.insert(m.device.user_id);
      member_users.push_back(m.device.user_id);
    }
    const std::vector<std::string> new_users = users_not_in(arriving, current);

    auto rules = group_rules_of(group->group);
    if (!rules) return fail(rules.error());
    if (*rules) {
      auto refuse = [&](std::string text) { return fail(CryptoError::refused(std::move(text))); };
      for (const auto& user : new_users) {
        if (!listed(chosen, user)) return refuse(user + texts::kNotChosenSuffix);
      }
      if (!new_users.empty()) {
        if (auto verdict = add_rights_check(**rules, app.user_id, current.size(), new_users.size()); !verdict) {
          return refuse(std::move(verdict.error()));
        }
      }
      if (auto verdict = removal_rights_check(member_users, (*rules)->admins, app.user_id, removals, &arriving);
          !verdict) {
        return refuse(std::move(verdict.error()));
      }
    }

    auto made = commit_make(group->group, engine, leaf_private_key(app), std::move(stale), std::move(kept));
    if (!made) return fail(engine_error(made.error()));
    auto out = commit_out(*made);
    group_keep(guard, conversation_id, std::move(group));
    if (!out) return out;
    if (auto s = state_save(guard); !s) return crypto_fail(s.error());
    return out;
  };
  return with_idle_group(handle, conversation_id, work);
}

CryptoResult<std::uint64_t> group_merge_pending(const CryptoHandle& handle, std::string_view conversation_id) {
  auto work = [&](StateGuard& guard, Engine& engine, GroupPtr& group) -> CryptoResult<std::uint64_t> {
    AppState& app = guard.app();
    if (!group->group.active()) return crypto_fail(engine_refusal("group inactive"));

    auto pending = group->group.pending_commit();
    if (!pending) {
      const std::uint64_t epoch = group->group.epoch();
      group_keep(guard, conversation_id, std::move(group));
      member_devices_record(app, conversation_id, {}, false);
      if (auto s = state_save(guard); !s) return crypto_fail(s.error());
      return epoch;
    }
    std::vector<CertifiedDevice> added;
    for (const auto& member : pending->staged.added()) {
      const mls::KeyPackage& kp = member.key_package;
      auto device = credential_read(kp.leaf_node.credential, kp.leaf_node.signature_key);
      if (!device) return crypto_fail(device.error());
      added.push_back(std::move(*device));
    }
    auto epoch = group->group.merge_pending_commit(engine.provider);
    if (!epoch) return crypto_fail(engine_error(epoch.error()));
    group_keep(guard, conversation_id, std::move(group));
    member_devices_record(app, conversation_id, added, false);
    if (auto s = state_save(guard); !s) return crypto_fail(s.error());
    return *epoch;
  };
  return with_group(handle, conversation_id, work);
}

CryptoStatus group_discard_pending(const CryptoHandle& handle, std::string_view conversation_id) {
  auto work = [&](StateGuard& guard, Engine& engine, GroupPtr& group) -> CryptoStatus {
    if (group->group.pending_commit()) {
      if (auto s = group->group.discard_pending_commit(engine.provider); !s) {
        return crypto_fail(CryptoError::mls(s.error().render()));
      }
    }
    return group_keep_saved(guard, conversation_id, std::move(group));
  };
  return with_group(handle, conversation_id, work);
}

}  // namespace melvok_crypto
