/*
 * Turns a GroupState into JSON and back, packs it into group context extensions, and judges
 * whether a change to a group is allowed. Reading goes from group_state_read, which picks the
 * extension, to group_state_from_json, whose json::Reader is passed down through the helpers that
 * fill one GroupState field by field; a failure travels back up as text. Writing goes through
 * group_state_to_json into rules_extensions. The checks at the end work on their arguments alone
 * and share no state; each returns at the first rule that is broken.
 */
#include "melvok-crypto/lib/groups/group_rules.hpp"

#include <algorithm>
#include <array>
#include <map>

#include "melvok-crypto/lib/error.hpp"
#include "melvok-crypto/lib/store/json.hpp"
#include "melvok-crypto/mls/group_structs.hpp"

namespace melvok_crypto {

namespace {

// In these three word lists a word's position is its enum value: read_enum returns an index that
// is cast to the enum, and the rule_word functions index by the value. "Link" is at 1 because
// FindRule::Link is 1, so reordering one side alone would change what stored rules mean.
constexpr std::array<std::string_view, 2> kAddWords = {"Admins", "Everyone"};
constexpr std::array<std::string_view, 3> kFindWords = {"Nowhere", "Link", "Search"};
constexpr std::array<std::string_view, 3> kEntryWords = {"Admin", "Request", "Open"};
// This order is also the order of the array form and of the case numbers in read_field. A further
// name needs its own case and its own flag in kFieldRequired, and the "5 elements" text has to
// follow.
constexpr std::array<std::string_view, 5> kFieldNames = {"direct", "admins", "add", "find", "entry"};
constexpr std::array<bool, 5> kFieldRequired = {true, true, true, true, true};

// An enum as its word, or as an object whose only key is the word with null as its value.
json::ReadResult<std::size_t> read_enum(json::Reader& r, std::span<const std::string_view> words) {
  auto first = r.peek_value();
  if (!first) return std::unexpected(std::move(first.error()));
  if (*first != '{') return r.read_word(words);
  if (auto s = r.begin_object("variant identifier"); !s) return std::unexpected(std::move(s.error()));
  std::string key;
  auto more = r.next_key(key);
  if (!more) return std::unexpected(std::move(more.error()));
  if (!*more) return std::unexpected(r.error("expected value"));
  // The list's size stands for "not found", as valid indexes lie below it. With kAddWords,
  // "Everyone" gives 1 and an unknown key leaves 2.
  std::size_t index = words.size();
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] == key) index = i;
  }
  if (index == words.size()) return std::unexpected(r.unknown_variant(key, words));
  if (auto s = r.read_null("unit variant"); !s) return std::unexpected(std::move(s.error()));
  // There is no separate closing call: asking for another key is how the object ends, and a second
  // key is refused even if it is a known word.
  more = r.next_key(key);
  if (!more) return std::unexpected(std::move(more.error()));
  if (*more) return std::unexpected(r.error("expected `}`"));
  return index;
}

// Appends to out, so out should come in empty. An empty array and repeated ids are accepted here;
// it is rules_check that refuses an empty admin list.
json::ReadStatus read_admins(json::Reader& r, std::vector<std::string>& out) {
  if (auto s = r.begin_array("a sequence"); !s) return s;
  while (true) {
    auto more = r.next_element();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return {};
    auto id = r.read_string();
    if (!id) return std::unexpected(std::move(id.error()));
    out.push_back(std::move(*id));
  }
}

json::ReadStatus read_field(json::Reader& r, std::size_t index, GroupState& out) {
  switch (index) {
    case 0: {
      auto v = r.read_bool();
      if (!v) return std::unexpected(std::move(v.error()));
      out.direct = *v;
      return {};
    }
    case 1:
      return read_admins(r, out.admins);
    case 2: {
      auto v = read_enum(r, kAddWords);
      if (!v) return std::unexpected(std::move(v.error()));
      // The index fits the enum because read_enum only succeeds with a position inside the word
      // list, here 0 or 1. The casts below rest on the same rule.
      out.add = static_cast<AddRule>(*v);
      return {};
    }
    case 3: {
      auto v = read_enum(r, kFindWords);
      if (!v) return std::unexpected(std::move(v.error()));
      out.find = static_cast<FindRule>(*v);
      return {};
    }
    // Stands for index 4, "entry". Any higher index would land here too and be read as an entry
    // rule.
    default: {
      auto v = read_enum(r, kEntryWords);
      if (!v) return std::unexpected(std::move(v.error()));
      out.entry = static_cast<EntryRule>(*v);
      return {};
    }
  }
}

// Chooses the object or array form by the first character. On failure out may be partly filled,
// which does no harm to group_state_from_json because it then returns only the error.
json::ReadStatus read_group_state(json::Reader& r, GroupState& out) {
  auto first = r.peek_value();
  if (!first) return std::unexpected(std::move(first.error()));
  if (*first == '{') {
    return records::read_record(r, "struct GroupState", kFieldNames, kFieldRequired,
                                [&](std::size_t index) { return read_field(r, index, out); });
  }
  if (*first != '[') return std::unexpected(r.wrong_type("struct GroupState"));
  if (auto s = r.begin_array("struct GroupState"); !s) return s;
  for (std::size_t i = 0; i < kFieldNames.size(); ++i) {
    auto more = r.next_element();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) {
      // Here i is the number of elements found: [true,["u1"]] ends when i is 2 and reports
      // "invalid length 2".
      return std::unexpected(r.error("invalid length " + std::to_string(i) + ", expected struct GroupState with 5 elements"));
    }
    if (auto s = read_field(r, i, out); !s) return s;
  }
  // After the fifth value the array must end, so a sixth element is an error and not skipped,
  // unlike an unknown key in the object form.
  auto more = r.next_element();
  if (!more) return std::unexpected(std::move(more.error()));
  if (*more) return std::unexpected(r.error_at_peek("trailing characters"));
  return {};
}

bool listed(std::span<const std::string> list, std::string_view id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

}  // namespace

GroupState group_state_from_seed(const GroupSeed& seed) {
  GroupState rules;
  rules.direct = seed.direct;
  rules.admins = seed.admins;
  return rules;
}

// The remainder keeps the index inside the array even for a value that is no enumerator: 3 % 2 is
// 1, which gives "Everyone".
std::string_view add_rule_word(AddRule rule) noexcept { return kAddWords[static_cast<std::size_t>(rule) % 2]; }
std::string_view find_rule_word(FindRule rule) noexcept { return kFindWords[static_cast<std::size_t>(rule) % 3]; }
std::string_view entry_rule_word(EntryRule rule) noexcept { return kEntryWords[static_cast<std::size_t>(rule) % 3]; }

std::expected<Bytes, std::string> group_state_to_json(const GroupState& rules) {
  json::Writer w;
  w.begin_object();
  w.key("direct");
  w.boolean(rules.direct);
  w.key("admins");
  w.begin_array();
  for (const auto& admin : rules.admins) w.string(admin);
  w.end_array();
  w.key("add");
  w.string(add_rule_word(rules.add));
  w.key("find");
  w.string(find_rule_word(rules.find));
  w.key("entry");
  w.string(entry_rule_word(rules.entry));
  w.end_object();
  // Asked once, after all writing. The admin ids are the only strings that don't come from fixed
  // words, so a failed writer is put down to them.
  if (!w.ok()) return std::unexpected(std::string("an admin id is not UTF-8 at line 1 column 0"));
  SecretBytes text = w.take();
  return Bytes(text.begin(), text.end());
}

std::expected<GroupState, std::string> group_state_from_json(ByteView text) {
  json::Reader r(text);
  GroupState out;
  if (auto s = read_group_state(r, out); !s) return std::unexpected(std::move(s.error()));
  // read_group_state stops at the end of the value, so without this call text after it would go
  // unnoticed.
  if (auto s = r.finish(); !s) return std::unexpected(std::move(s.error()));
  return out;
}

std::expected<std::optional<GroupState>, std::string> group_state_read(const mls::ExtensionList& extensions) {
  for (const auto& extension : extensions.entries) {
    // The engine's own extension types are never the rules.
    if (extension.extension_type != kRulesExtensionType) continue;
    // The first match settles the result either way: data that can't be read is an error, not the
    // same as having no rules, and no later entry is tried.
    auto rules = group_state_from_json(extension.extension_data);
    if (!rules) return std::unexpected(std::move(rules.error()));
    return std::optional<GroupState>(std::move(*rules));
  }
  return std::optional<GroupState>{};
}

// The list holds just these two extensions. Nothing is carried over from an existing group
// context, so a caller that wants to keep other entries must add them.
std::expected<mls::ExtensionList, std::string> rules_extensions(const GroupState& rules) {
  auto text = group_state_to_json(rules);
  if (!text) return std::unexpected(std::move(text.error()));
  mls::RequiredCapabilities required;
  required.extension_types = {kRulesExtensionType};
  auto required_data = mls::encode(required);
  if (!required_data) return std::unexpected(required_data.error().render());
  mls::ExtensionList list;
  list.entries.push_back(mls::Extension{mls::extension_type::required_capabilities, std::move(*required_data)});
  list.entries.push_back(mls::Extension{kRulesExtensionType, std::move(*text)});
  return list;
}

RuleVerdict rules_check(const std::optional<GroupState>& current, const GroupState& next, std::string_view own_user_id,
                        const UserSet& members) {
  // With current rules their flag decides, otherwise the new rules' own flag does. Once the
  // equality check below has passed, both are the same.
  const bool direct = current ? current->direct : next.direct;
  // Rights come from the current admins, not the proposed ones, so nobody can gain the right by
  // naming themselves in next. Without current rules this step is skipped.
  if (current && !listed(current->admins, own_user_id)) {
    return std::unexpected(std::string(texts::kOnlyAdminChangesRules));
  }
  if (current && current->direct != next.direct) return std::unexpected(std::string(texts::kDirectGroupChange));
  // The set holds user ids, so people are counted and not devices: two pass, three are refused.
  if (direct && members.size() > 2) return std::unexpected(std::string(texts::kDirectHoldsTwo));
  if (next.admins.empty()) return std::unexpected(std::string(texts::kGroupNeedsAdmin));
  // A direct group skips the membership test, so its admin list may name somebody who isn't in
  // members.
  if (direct) return {};
  for (const auto& admin : next.admins) {
    if (members.count(admin) != 0) continue;
    // Only newly named admins must be members. With current admins u1 and u2 and members u1 and
    // u3, the list u1, u2, u3 passes, while u1, u4 is refused.
    if (current && listed(current->admins, admin)) continue;
    return std::unexpected(std::string(texts::kAdminMustBeMember));
  }
  return {};
}

RuleVerdict add_rights_check(const GroupState& rules, std::string_view acting_user, std::size_t current_users,
                             std::size_t new_users) {
  // This limit comes first and binds admins too: 1 + 1 passes, 2 + 1 is refused. The admin rule
  // after it applies even when new_users is 0.
  if (rules.direct && current_users + new_users > 2) return std::unexpected(std::string(texts::kDirectHoldsTwo));
  if (rules.add == AddRule::Admins && !listed(rules.admins, acting_user)) {
    return std::unexpected(std::string(texts::kOnlyAdminAdds));
  }
  return {};
}

RuleVerdict removal_rights_check(std::span<const std::string> member_users, std::span<const std::string> admins,
                                 std::string_view acting_user, std::span<const RemovalEntry> removals,
                                 const UserSet* arriving_users) {
  if (listed(admins, acting_user)) return {};
  // Leaves per user before the removals; a user with three devices appears three times in
  // member_users and counts 3.
  std::map<std::string, std::size_t, std::less<>> counts;
  for (const auto& user : member_users) ++counts[user];
  for (const auto& entry : removals) {
    std::size_t removed_here = 0;
    bool own_removal = true;
    // Every removal of the same user is looked at together, so a single one without a proposer, or
    // proposed by somebody else, clears own_removal for that user.
    for (const auto& other : removals) {
      if (other.user != entry.user) continue;
      ++removed_here;
      if (!other.proposer || *other.proposer != other.user) own_removal = false;
    }
    auto it = counts.find(entry.user);
    const std::size_t count = it == counts.end() ? 0 : it->second;
    // The comparison is strict: with 3 leaves and 2 removed, 3 > 2 and the person stays; with 2
    // and 2 they are gone unless they arrive again. A user missing from member_users counts 0 and
    // can stay only by arriving.
    const bool stays = count > removed_here || (arriving_users != nullptr && arriving_users->count(entry.user) != 0);
    if (stays || entry.user == acting_user || own_removal) continue;
    return std::unexpected(std::string(texts::kOnlyAdminRemoves));
  }
  return {};
}

// Works on its own copy, so the caller's rules don't change. The admin list may end up empty, and
// then the checks treat nobody as an admin.
GroupState rules_without_admin(GroupState rules, std::string_view user) {
  std::erase_if(rules.admins, [&](const std::string& admin) { return admin == user; });
  return rules;
}

}  // namespace melvok_crypto
