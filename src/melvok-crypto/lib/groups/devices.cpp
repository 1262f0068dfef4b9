// Taking devices out of a group, and putting back devices that lost their group and joined
// again under the same account and device id.
#include <algorithm>

#include "melvok-crypto/lib/groups/group_engine.hpp"
#include "melvok-crypto/lib/groups/groups.hpp"

namespace melvok_crypto {

namespace {

bool listed(std::span<const std::string> list, std::string_view id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

// The leaves of members whose certificate names one of the devices, in leaf order.
std::vector<mls::LeafIndex> leaves_of_devices(const std::vector<PeekedMember>& members,
                                              std::span<const std::string> device_ids) {
  std::vector<mls::LeafIndex> out;
  for (const auto& m : members) {
    if (listed(device_ids, m.device.device_id)) out.push_back(m.leaf);
  }
  return out;
}

}  // namespace

CryptoResult<CommitOut> group_devices_remove(const CryptoHandle& handle, std::string_view conversation_id,
                                             std::span<const std::string> device_ids) {
  auto work = [&](StateGuard& guard, Engine& engine, GroupPtr& group) -> CryptoResult<CommitOut> {
    AppState& app = guard.app();

    // From here on a failure drops the group object; the saved state is unchanged.
    const auto members = peeked_members(group->group.tree());
    const std::vector<mls::LeafIndex> scheduled = leaves_of_devices(members, device_ids);
    auto rules = group_rules_of(group->group);
    if (!rules) return crypto_fail(rules.error());
    if (*rules) {
      std::vector<std::string> member_users;
      std::vector<RemovalEntry> removals;
      for (const auto& m : members) {
        member_users.push_back(m.device.user_id);
        if (std::find(scheduled.begin(), scheduled.end(), m.leaf) != scheduled.end()) {
          removals.push_back(RemovalEntry{m.device.user_id, std::nullopt});
        }
      }
      if (auto verdict = removal_rights_check(member_users, (*rules)->admins, app.user_id, removals, nullptr);
          !verdict) {
        return crypto_fail(CryptoError::refused(std::move(verdict.error())));
      }
    }
    // A commit without Removes would remove nobody.
    if (scheduled.empty()) return crypto_fail(engine_refusal("no member leaf to remove"));

    auto made = commit_make(group->group, engine, leaf_private_key(app), scheduled, {});
    if (!made) return crypto_fail(engine_error(made.error()));
    if (auto s = group_keep_saved(guard, conversation_id, std::move(group)); !s) return crypto_fail(s.error());
    return commit_out(*made, false);
  };
  return with_idle_group(handle, conversation_id, work);
}

CryptoResult<CommitOut> group_devices_readd(const CryptoHandle& handle, std::string_view conversation_id,
                                            std::span<const Bytes> key_packages,
                                            std::span<const std::string> device_ids) {
  auto work = [&](StateGuard& guard, Engine& engine, GroupPtr& group) -> CryptoResult<CommitOut> {
    AppState& app = guard.app();

    // From here on a failure drops the group object; the saved state is unchanged.
    if (key_packages.empty()) return crypto_fail(CryptoError::refused(texts::kNothingToAdd));
    const auto members = peeked_members(group->group.tree());
    UserSet current;
    for (const auto& m : members) current.insert(m.device.user_id);

    std::vector<mls::LeafIndex> scheduled;
    UserSet arriving;
    std::vector<mls::KeyPackage> kept;
    for (const auto& bytes : key_packages) {
      auto checked = key_package_accept(app, bytes);
      if (!checked) return crypto_fail(checked.error());
      const CertifiedDevice& device = checked->device;
      if (current.count(device.user_id) == 0) {
        return crypto_fail(CryptoError::refused(device.user_id + texts::kNotInGroupSuffix));
      }
      // The returning device's old leaf: same account and same device.
      auto old = std::find_if(members.begin(), members.end(), [&](const PeekedMember& m) {
        return m.device.user_id == device.user_id && m.device.device_id == device.device_id;
      });
      if (old == members.end()) return crypto_fail(CryptoError::refused(device.device_id + texts::kNotInGroupSuffix));
      if (std::find(scheduled.begin(), scheduled.end(), old->leaf) == scheduled.end()) scheduled.push_back(old->leaf);
      arriving.insert(device.user_id);
      kept.push_back(std::move(checked->key_package));
    }
    for (const auto& m : members) {
      if (!listed(device_ids, m.device.device_id) || arriving.count(m.device.user_id) == 0) continue;
      if (m.device.device_id == app.device_id) continue;
      if (std::find(scheduled.begin(), scheduled.end(), m.leaf) == scheduled.end()) scheduled.push_back(m.leaf);
    }
    // Nobody new arrives and nobody leaves, so no rule refuses; the rules must still read.
    if (auto rules = group_rules_of(group->group); !rules) return crypto_fail(rules.error());

    auto made = commit_make(group->group, engine, leaf_private_key(app), std::move(scheduled), std::move(kept));
    if (!made) return crypto_fail(engine_error(made.error()));
    if (auto s = group_keep_saved(guard, conversation_id, std::move(group)); !s) return crypto_fail(s.error());
    return commit_out(*made);
  };
  return with_idle_group(handle, conversation_id, work);
}

}  // namespace melvok_crypto
