// Group rules: their JSON, the extensions that carry them, and the rule checks.
#include <gtest/gtest.h>

#include "melvok-crypto/lib/error.hpp"
#include "melvok-crypto/lib/groups/group_rules.hpp"
#include "melvok-crypto/lib/support.hpp"
#include "melvok-crypto/mls/group_structs.hpp"

namespace {

using namespace melvok_crypto;
using crypto_test::bytes_of;

// The result is dereferenced without a check, so pass only rules that can be written.
std::string json_of(const GroupState& rules) {
  auto bytes = group_state_to_json(rules);
  return std::string(bytes->begin(), bytes->end());
}

// The error side is a plain string, so the tests can compare the whole refusal text.
std::expected<GroupState, std::string> read(std::string_view text) { return group_state_from_json(bytes_of(text)); }

// Leaves find and entry at the defaults of GroupState, which the first JSON test below shows to be
// Nowhere and Admin. A changed default would therefore fail that test.
GroupState rules(bool direct, std::vector<std::string> admins, AddRule add = AddRule::Admins) {
  GroupState r;
  r.direct = direct;
  r.admins = std::move(admins);
  r.add = add;
  return r;
}

TEST(GroupStateJson, WritesCompactInFieldOrder) {
  EXPECT_EQ(json_of(rules(false, {"u1"})),
            R"({"direct":false,"admins":["u1"],"add":"Admins","find":"Nowhere","entry":"Admin"})");
  // The id a"b holds a quote that the writer has to escape. The expected text is a raw string, so
  // its backslash is a real character of the JSON.
  GroupState all = rules(true, {"a\"b", "c"}, AddRule::Everyone);
  all.find = FindRule::Search;
  all.entry = EntryRule::Request;
  EXPECT_EQ(json_of(all), R"({"direct":true,"admins":["a\"b","c"],"add":"Everyone","find":"Search","entry":"Request"})");
  // Text that matches the expected string could still be unreadable, so the written form is also
  // read back and compared with the rules it came from.
  EXPECT_EQ(read(json_of(all)).value(), all);
}

TEST(GroupStateJson, ReadsEveryAcceptedForm) {
  // All five values differ from what rules() and the defaults would give with direct set to false,
  // so a field the reader skipped would show up as a mismatch.
  GroupState expected = rules(true, {}, AddRule::Everyone);
  expected.find = FindRule::Link;
  expected.entry = EntryRule::Open;
  // Keys in any order, an unknown key skipped, blanks around.
  EXPECT_EQ(read(R"( {"entry":"Open","find":"Link","add":"Everyone","admins":[],"direct":true,"x":1} )").value(),
            expected);
  // The array form and the enum-as-object form.
  EXPECT_EQ(read(R"([true,[],"Everyone","Link","Open"])").value(), expected);
  // A variant may also be an object with the variant as its one key and null as its value. Any
  // other value is refused, as the {"Admins":1} case in the next test shows.
  EXPECT_EQ(read(R"({"direct":true,"admins":[],"add":{"Everyone":null},"find":"Link","entry":{"Open":null}})").value(),
            expected);
  // An ordinary string literal is used here because \r\n\t must become real control characters.
  // They show that blanks after the document are accepted.
  EXPECT_EQ(read("[true,[],{\"Everyone\":null},\"Link\",\"Open\"]\r\n\t").value(), expected);
}

TEST(GroupStateJson, RefusesWithTheReadersTexts) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Columns count from 1 and name the last character consumed when the reader gave up. In the
  // first case {"direct": takes ten characters, so the 1 stands at column 11. In the duplicate
  // case, column 47 is the closing quote of the second "add". A missing field is noticed only at
  // the closing brace, and empty input gives column 0.
  const Case cases[] = {
      {R"({"direct":1,"admins":[],"add":"Admins","find":"Nowhere","entry":"Admin"})",
       "invalid type: integer `1`, expected a boolean at line 1 column 11"},
      {R"({"direct":true,"admins":[],"add":"Admins","add":"Admins","find":"Nowhere","entry":"Admin"})",
       "duplicate field `add` at line 1 column 47"},
      {R"({"direct":true,"admins":[],"add":"Admins","find":"Nowhere"})", "missing field `entry` at line 1 column 59"},
      {R"({"direct":true,"admins":[],"add":"admins","find":"Nowhere","entry":"Admin"})",
       "unknown variant `admins`, expected `Admins` or `Everyone` at line 1 column 41"},
      {R"({"direct":true,"admins":[],"add":"Admins","find":"Nowhere","entry":"Closed"})",
       "unknown variant `Closed`, expected one of `Admin`, `Request`, `Open` at line 1 column 75"},
      {R"([true,[],"Admins","Nowhere"])", "invalid length 4, expected struct GroupState with 5 elements at line 1 column 28"},
      {R"([true,[],"Admins","Nowhere","Admin",1])", "trailing characters at line 1 column 37"},
      {R"({"direct":true,"admins":[],"add":{"Admins":1},"find":"Nowhere","entry":"Admin"})",
       "invalid type: integer `1`, expected unit variant at line 1 column 44"},
      {R"({"direct":true,"admins":[],"add":{"Bogus":null},"find":"Nowhere","entry":"Admin"})",
       "unknown variant `Bogus`, expected `Admins` or `Everyone` at line 1 column 41"},
      {R"({"direct":true,"admins":[7],"add":"Admins","find":"Nowhere","entry":"Admin"})",
       "invalid type: integer `7`, expected a string at line 1 column 26"},
      {"5", "invalid type: integer `5`, expected struct GroupState at line 1 column 1"},
      {R"({"direct":true,"admins":[],"add":"Admins","find":"Nowhere","entry":"Admin"} x)",
       "trailing characters at line 1 column 77"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = read(c.text);
    // error() may be read only when there is no value, so this has to stop the test before the
    // comparison.
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(GroupStateExtension, ReadsTheRulesAndWritesTwoEntries) {
  const GroupState r = rules(false, {"u1"});
  // The list is order-sensitive for this test: entry 0 holds the required capabilities and entry 1
  // the rules.
  auto list = rules_extensions(r).value();
  ASSERT_EQ(list.entries.size(), 2u);
  EXPECT_EQ(list.entries[0].extension_type, mls::extension_type::required_capabilities);
  auto required = mls::decode<mls::RequiredCapabilities>(list.entries[0].extension_data).value();
  // Exactly one extension type is required, the one that carries the rules, while proposal and
  // credential types stay empty.
  EXPECT_EQ(required.extension_types, std::vector<std::uint16_t>{kRulesExtensionType});
  EXPECT_TRUE(required.proposal_types.empty());
  EXPECT_TRUE(required.credential_types.empty());
  // The number is written out instead of using kRulesExtensionType, so changing the constant
  // cannot silently change what groups carry.
  EXPECT_EQ(list.entries[1].extension_type, 0xF0A1);
  EXPECT_EQ(group_state_read(list).value(), r);

  // No rules extension: an older kind of group, no rules.
  mls::ExtensionList none;
  none.entries.push_back(mls::Extension{mls::extension_type::application_id, bytes_of("x")});
  // Three outcomes are kept apart: rules, success with nullopt when no rules extension is present,
  // and an error when one is present but does not read.
  EXPECT_EQ(group_state_read(none).value(), std::nullopt);
  // A rules extension that does not read gives the reader's text.
  mls::ExtensionList bad;
  // An empty object fails on direct, the first field, at its closing brace in column 2.
  bad.entries.push_back(mls::Extension{kRulesExtensionType, bytes_of("{}")});
  EXPECT_EQ(group_state_read(bad).error(), "missing field `direct` at line 1 column 2");
}

TEST(RulesCheck, TestsInOrderFirstRefusalWins) {
  // The user "own" is the one acting in each case, and the sets are the members the group has.
  const UserSet own{"own"};
  const UserSet two{"own", "x"};
  const UserSet three{"own", "x", "y"};
  struct Case {
    const char* name;
    // nullopt means there are no rules yet, which is how a new group is checked.
    std::optional<GroupState> current;
    GroupState next;
    UserSet members;
    const char* refusal;  // nullptr: success
  };
  // Each refusal case is built to reach one particular check. In "direct of three", own is an
  // admin and both chats are direct, so only the member count refuses. In "admin who left but was
  // admin", gone is no member but stands in the current admins, so keeping that id passes, while
  // newly naming it is refused in the next case. A direct chat may name an admin who is no member.
  const Case cases[] = {
      {"new group", std::nullopt, rules(false, {"own"}), own, nullptr},
      {"new group, foreign admin", std::nullopt, rules(false, {"own", "other"}), own, texts::kAdminMustBeMember},
      {"new group, no admin", std::nullopt, rules(false, {}), own, texts::kGroupNeedsAdmin},
      {"new direct chat, other admin", std::nullopt, rules(true, {"other"}), own, nullptr},
      {"no members", std::nullopt, rules(false, {"own"}), UserSet{}, texts::kAdminMustBeMember},
      {"not an admin", rules(false, {"x"}), rules(false, {"x"}), two, texts::kOnlyAdminChangesRules},
      {"empty admins now", rules(false, {}), rules(false, {"own"}), two, texts::kOnlyAdminChangesRules},
      {"direct to group", rules(true, {"own"}), rules(false, {"own"}), two, texts::kDirectGroupChange},
      {"group to direct", rules(false, {"own"}), rules(true, {"own"}), two, texts::kDirectGroupChange},
      {"direct of three", rules(true, {"own"}), rules(true, {"own", "x"}), three, texts::kDirectHoldsTwo},
      {"admin who left but was admin", rules(false, {"own", "gone"}), rules(false, {"gone", "own"}), two, nullptr},
      {"admin who never was", rules(false, {"own"}), rules(false, {"own", "gone"}), two, texts::kAdminMustBeMember},
      {"drop all admins", rules(false, {"own"}), rules(false, {}), two, texts::kGroupNeedsAdmin},
      {"duplicates accepted", rules(false, {"own"}), rules(false, {"x", "x"}), two, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto verdict = rules_check(c.current, c.next, "own", c.members);
    if (c.refusal == nullptr) {
      // The text after << is evaluated only if the expectation fails, so error() is not read from
      // a successful verdict.
      EXPECT_TRUE(verdict.has_value()) << verdict.error();
    } else {
      ASSERT_FALSE(verdict.has_value());
      EXPECT_EQ(verdict.error(), c.refusal);
    }
  }
}

TEST(AddRights, DirectSizeThenAdmins) {
  // The last two arguments are the present size and the number being added: 2 + 1 = 3 is over the
  // limit of two for a direct chat, although "a" is an admin.
  EXPECT_EQ(add_rights_check(rules(true, {"a"}), "a", 2, 1).error(), texts::kDirectHoldsTwo);
  // 1 + 1 = 2 just fits.
  EXPECT_TRUE(add_rights_check(rules(true, {"a"}), "a", 1, 1).has_value());
  EXPECT_EQ(add_rights_check(rules(false, {"a"}), "b", 2, 1).error(), texts::kOnlyAdminAdds);
  // The same call by the non-admin "b" was refused above; AddRule::Everyone is the only
  // difference.
  EXPECT_TRUE(add_rights_check(rules(false, {"a"}, AddRule::Everyone), "b", 2, 1).has_value());
  // The direct test comes first, also for an admin.
  EXPECT_EQ(add_rights_check(rules(true, {"b"}, AddRule::Everyone), "b", 2, 2).error(), texts::kDirectHoldsTwo);
}

TEST(RemovalRights, PersonsMustKeepADeviceUnlessAdminOrOwn) {
  // Members: x has two devices, y one, the actor "me" two.
  const std::vector<std::string> members = {"me", "me", "x", "x", "y"};
  // boss is an admin without a device in members, so admin rights here depend on the admin list
  // alone.
  const std::vector<std::string> admins = {"boss"};
  // Runs the check with "me" as the actor, who is not an admin. Without a second argument nobody
  // arrives in the same commit.
  auto check = [&](std::vector<RemovalEntry> removals, const UserSet* arriving = nullptr) {
    return removal_rights_check(members, admins, "me", removals, arriving);
  };
  // The second value names who proposed the removal; nullopt leaves it unset.
  const RemovalEntry x{"x", std::nullopt};
  const RemovalEntry y{"y", std::nullopt};
  const RemovalEntry me{"me", std::nullopt};
  // x has two devices and loses one, so 2 - 1 = 1 remains and no admin is needed.
  EXPECT_TRUE(check({x}).has_value());
  // Both devices of x go, 2 - 2 = 0, which would take the person out of the group.
  EXPECT_EQ(check({x, x}).error(), texts::kOnlyAdminRemoves);
  EXPECT_EQ(check({y}).error(), texts::kOnlyAdminRemoves);
  // The actor may remove all of their own devices, even though none remains.
  EXPECT_TRUE(check({me, me}).has_value());
  // The person proposed every removal of their devices.
  EXPECT_TRUE(check({RemovalEntry{"y", "y"}}).has_value());
  // Both devices go, but x proposed only one of the two removals. The exception needs every
  // removal of that person to be their own proposal.
  EXPECT_EQ(check({RemovalEntry{"x", "x"}, x}).error(), texts::kOnlyAdminRemoves);
  // The person comes back in the same commit.
  const UserSet arriving{"y"};
  EXPECT_TRUE(check({y}, &arriving).has_value());
  // A person with no counted leaf stays only by arriving.
  EXPECT_EQ(check({RemovalEntry{"ghost", std::nullopt}}).error(), texts::kOnlyAdminRemoves);
  // An admin may take anybody out.
  EXPECT_TRUE(removal_rights_check(members, admins, "boss", std::vector<RemovalEntry>{y, x, x}, nullptr).has_value());
}

}  // namespace
