#pragma once
// A group's rules (GroupState): who administers it, who may add people, how it is found and
// entered. They ride in the group context as extension 0xF0A1 beside a required_capabilities
// extension that makes every member device announce that type. This header also holds the
// rule checks that group creation, rule changes, commits (own and incoming) and Welcomes
// share; each gives success or the refusal text that its caller wraps into Refused.
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "melvok-crypto/lib/store/records.hpp"
#include "melvok-crypto/mls/tree_structs.hpp"

namespace melvok_crypto {

// The private-use extension type of the rules in the group context.
inline constexpr std::uint16_t kRulesExtensionType = 0xF0A1;

enum class AddRule : std::uint8_t { Admins = 0, Everyone = 1 };
enum class FindRule : std::uint8_t { Nowhere = 0, Link = 1, Search = 2 };
enum class EntryRule : std::uint8_t { Admin = 0, Request = 1, Open = 2 };

struct GroupState {
  bool direct = false;
  std::vector<std::string> admins;
  AddRule add = AddRule::Admins;
  FindRule find = FindRule::Nowhere;
  EntryRule entry = EntryRule::Admin;

  bool operator==(const GroupState&) const = default;
};

// The seed a new conversation starts with: its admins and whether it is a direct chat. The
// other rules start at their first words (Admins, Nowhere, Admin).
struct GroupSeed {
  std::vector<std::string> admins;
  bool direct = false;
};
GroupState group_state_from_seed(const GroupSeed& seed);

std::string_view add_rule_word(AddRule rule) noexcept;
std::string_view find_rule_word(FindRule rule) noexcept;
std::string_view entry_rule_word(EntryRule rule) noexcept;

// Compact JSON: {"direct":false,"admins":["u1"],"add":"Admins","find":"Nowhere","entry":"Admin"}.
// Fails only for an admin id that is not UTF-8.
std::expected<Bytes, std::string> group_state_to_json(const GroupState& rules);
// Reads the object form (keys in any order, unknown keys skipped), the array form (the five
// values in field order), and each enum as its word or as {"Word":null}. The failure text is
// the reader's message with " at line L column C".
std::expected<GroupState, std::string> group_state_from_json(ByteView text);

// The rules of a group context: none without a 0xF0A1 extension (only the first one counts),
// or the reader's failure text when its data is not a GroupState.
std::expected<std::optional<GroupState>, std::string> group_state_read(const mls::ExtensionList& extensions);

// The group context extensions that carry these rules: required_capabilities requiring
// 0xF0A1, then the rules extension itself.
std::expected<mls::ExtensionList, std::string> rules_extensions(const GroupState& rules);

// Success, or the refusal text.
using RuleVerdict = std::expected<void, std::string>;
using UserSet = std::set<std::string>;

// The check of new rules against the current ones (none when the group has none yet), made
// by own_user_id in a group whose member users are `members`. Used by group creation, the
// rules change, incoming commits and Welcomes that replace a group.
RuleVerdict rules_check(const std::optional<GroupState>& current, const GroupState& next, std::string_view own_user_id,
                        const UserSet& members);

// Whether acting_user may bring new_users more people into a group of current_users people.
RuleVerdict add_rights_check(const GroupState& rules, std::string_view acting_user, std::size_t current_users,
                             std::size_t new_users);

// One leaf to be removed: the user its certificate names, and who proposed the removal
// (none when the acting user's own operation removes it).
struct RemovalEntry {
  std::string user;
  std::optional<std::string> proposer;

  bool operator==(const RemovalEntry&) const = default;
};

// Whether acting_user may make these removals. member_users holds the user id of every
// member leaf whose certificate reads (one entry per leaf); arriving users come back in the
// same commit. A person must keep a device, or it must be the acting user, or the person
// must have proposed every removal of their own devices; otherwise only an admin may.
RuleVerdict removal_rights_check(std::span<const std::string> member_users, std::span<const std::string> admins,
                                 std::string_view acting_user, std::span<const RemovalEntry> removals,
                                 const UserSet* arriving_users);

// The rules with one user taken out of the admins (a committer or Welcome sender whose
// identity key is not the one this device trusts keeps no admin rights for the checks).
GroupState rules_without_admin(GroupState rules, std::string_view user);

}  // namespace melvok_crypto
