#include "melvok-crypto/lib/groups/commit_judge.hpp"

#include <cstring>

#include "melvok-crypto/lib/error.hpp"

namespace melvok_crypto {

namespace {

constexpr std::size_t kHybridKeySize = 1216;

bool same_bytes(ByteView a, ByteView b) noexcept {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

std::unexpected<std::string> refuse(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace

RuleVerdict commit_judge(const AppState& app, const CommitFacts& facts) {
  // 1-2. Keys of the added devices.
  for (std::size_t size : facts.added_init_key_sizes) {
    if (size != kHybridKeySize) return refuse(texts::kHybridKeyLength);
  }
  for (const auto& device : facts.added) {
    if (device.user_id == app.user_id && !same_bytes(device.identity_key, app.uik.public_key)) {
      return refuse(texts::kDeviceClaimsAccount);
    }
  }
  if (facts.leaf_identity_changed) return refuse(kLeafIdentityChanged);

  // 3. The rules before and after.
  if (!facts.current_rules) return refuse(facts.current_rules.error());
  const std::optional<GroupState>& current = *facts.current_rules;
  std::optional<GroupState> next;
  if (facts.changes_extensions) {
    if (!facts.new_rules) return refuse(facts.new_rules.error());
    // 4. Rules may change, never disappear.
    if (!*facts.new_rules) return refuse(texts::kRulesRemoved);
    next = **facts.new_rules;
  }

  // 5. Who committed.
  if (!facts.committer) {
    if (!current && !facts.changes_extensions) return {};
    return refuse(texts::kCommitFromOutside);
  }
  const std::string& committer = *facts.committer;
  // The rules as they apply to this committer.
  std::optional<GroupState> in_force = current;
  if (in_force && !facts.committer_trusted) in_force = rules_without_admin(*in_force, committer);

  // 6. A change of rules.
  if (next) {
    if (auto verdict = rules_check(in_force, *next, committer, facts.users_after); !verdict) return verdict;
  }
  if (!in_force) return {};

  // 7. Additions under the rules before the commit.
  UserSet current_users(facts.member_users.begin(), facts.member_users.end());
  UserSet arriving;
  std::size_t new_users = 0;
  for (const auto& device : facts.added) {
    if (arriving.insert(device.user_id).second && current_users.count(device.user_id) == 0) ++new_users;
  }
  if (new_users != 0) {
    if (auto verdict = add_rights_check(*in_force, committer, current_users.size(), new_users); !verdict) {
      return verdict;
    }
  }

  // 8. Removals.
  if (!facts.removals.empty()) {
    return removal_rights_check(facts.member_users, in_force->admins, committer, facts.removals, &arriving);
  }
  return {};
}

}  // namespace melvok_crypto
