#pragma once
// The judgement of another member's commit against this library's own checks and the
// group's rules, over the facts that message processing gathers from the staged commit.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "melvok-crypto/lib/groups/group_rules.hpp"
#include "melvok-crypto/lib/groups/members.hpp"
#include "melvok-crypto/lib/store/records.hpp"

namespace melvok_crypto {

using RulesRead = std::expected<std::optional<GroupState>, std::string>;

struct CommitFacts {
  // The group's rules before the commit.
  RulesRead current_rules = std::optional<GroupState>{};
  // Whether the commit replaces the group context extensions, and the rules of the new list.
  bool changes_extensions = false;
  RulesRead new_rules = std::optional<GroupState>{};
  // The committer's user id when it is a member leaf; whether its identity key is the one
  // this device trusts for that user (a committer that fails it has no admin rights here).
  std::optional<std::string> committer;
  bool committer_trusted = true;
  // Whether a committer's or updater's new leaf names another account, device or identity
  // key than its old leaf did.
  bool leaf_identity_changed = false;
  // The init key size of every added key package, and the checked readings of the members
  // the commit adds.
  std::vector<std::size_t> added_init_key_sizes;
  std::vector<CertifiedDevice> added;
  // The user of every member leaf before the commit (one entry per readable leaf), and the
  // member users after it.
  std::vector<std::string> member_users;
  UserSet users_after;
  // The removals, with the user of each removed leaf and who proposed it.
  std::vector<RemovalEntry> removals;
};

// The leaf identity refusal (a member's new leaf claims another account or device).
inline constexpr const char* kLeafIdentityChanged = "a member's new leaf names another account or device";

// Nothing, or the refusal text, tested in this order: key sizes, the own account's key, the
// rules extension being removed, a commit from outside the group, the rules change, the
// additions and then the removals under the rules in force before the commit.
RuleVerdict commit_judge(const AppState& app, const CommitFacts& facts);

}  // namespace melvok_crypto
