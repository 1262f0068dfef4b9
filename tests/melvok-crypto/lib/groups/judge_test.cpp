// The judgement of other members' commits, over the facts message processing gathers.
#include <gtest/gtest.h>

#include "melvok-crypto/lib/error.hpp"
#include "melvok-crypto/lib/groups/commit_judge.hpp"

namespace {

using namespace melvok_crypto;

// The add right defaults to admins, so a row that wants others to add has to say so.
GroupState rules(bool direct, std::vector<std::string> admins, AddRule add = AddRule::Admins) {
  GroupState r;
  r.direct = direct;
  r.admins = std::move(admins);
  r.add = add;
  return r;
}

CertifiedDevice device(std::string user, std::string id, Bytes key) {
  return CertifiedDevice{std::move(user), std::move(id), std::string(), std::move(key)};
}

AppState me() {
  AppState app;
  app.user_id = "me";
  app.device_id = "me-1";
  // The own identity key is 32 bytes of 1. A device of "me" with any other key is a foreign one.
  app.uik.public_key = Bytes(32, 1);
  return app;
}

// A group of me (admin) and x, committed by x.
CommitFacts base() {
  CommitFacts f;
  // current_rules has three states: an error text if the rules could not be read, an empty
  // optional if the group has none, and the rules. The explicit std::optional keeps the last two
  // apart from the first.
  f.current_rules = std::optional<GroupState>(rules(false, {"me"}));
  // x is a member but no admin. Rows that are not about rights make "me" the committer or make x
  // an admin. committer_trusted keeps its default, which counts as trusted.
  f.committer = "x";
  f.member_users = {"me", "x"};
  f.users_after = {"me", "x"};
  return f;
}

TEST(CommitJudge, RefusalsInOrder) {
  // Each row starts from base() and changes as little as it needs, so the refusal can be put down
  // to that change. commit_judge gets facts alone: no group, storage or keys are set up here.
  const AppState app = me();
  struct Case {
    const char* name;
    CommitFacts facts;
    const char* refusal;  // nullptr: accepted
  };
  std::vector<Case> cases;
  cases.push_back({"plain commit of a member", base(), nullptr});
  {
    CommitFacts f = base();
    // The first size is the right one and the second is not, so looking at just the first package
    // would let this row pass.
    f.added_init_key_sizes = {1216, 1184};
    f.committer = "me";
    cases.push_back({"an init key of 1184 bytes", f, texts::kHybridKeyLength});
  }
  {
    CommitFacts f = base();
    f.committer = "me";
    // Key 9 against the own key 1. The committer is the admin, so the right to add cannot be what
    // fails.
    f.added = {device("me", "me-2", Bytes(32, 9))};
    cases.push_back({"own account, foreign key", f, texts::kDeviceClaimsAccount});
  }
  {
    CommitFacts f = base();
    f.leaf_identity_changed = true;
    cases.push_back({"a leaf names another device", f, kLeafIdentityChanged});
  }
  {
    CommitFacts f = base();
    // The reader's own error text is passed on unchanged as the refusal.
    f.current_rules = std::unexpected(std::string("missing field `direct` at line 1 column 2"));
    cases.push_back({"current rules unreadable", f, "missing field `direct` at line 1 column 2"});
  }
  {
    CommitFacts f = base();
    f.committer = "me";
    f.changes_extensions = true;
    // With changes_extensions set, an empty optional means that the new extensions carry no rules.
    // Being an admin does not help.
    f.new_rules = std::optional<GroupState>{};
    cases.push_back({"rules removed, even by an admin", f, texts::kRulesRemoved});
  }
  {
    CommitFacts f = base();
    // In a group without rules an unknown committer is accepted as long as the commit leaves the
    // extensions alone; a later row brings rules from outside and is refused.
    f.current_rules = std::optional<GroupState>{};
    f.committer.reset();
    cases.push_back({"no rules, no change, no member committer", f, nullptr});
  }
  {
    CommitFacts f = base();
    f.committer.reset();
    cases.push_back({"from outside a group with rules", f, texts::kCommitFromOutside});
  }
  {
    CommitFacts f = base();
    f.current_rules = std::optional<GroupState>{};
    f.committer.reset();
    f.changes_extensions = true;
    f.new_rules = std::optional<GroupState>(rules(false, {"x"}));
    cases.push_back({"from outside, bringing rules", f, texts::kCommitFromOutside});
  }
  {
    CommitFacts f = base();
    f.changes_extensions = true;
    f.new_rules = std::optional<GroupState>(rules(false, {"x"}));
    cases.push_back({"rules change by a member who is no admin", f, texts::kOnlyAdminChangesRules});
  }
  {
    CommitFacts f = base();
    f.current_rules = std::optional<GroupState>(rules(false, {"me", "x"}));
    f.changes_extensions = true;
    // users_after holds "me" and "x", so "stranger" would be an admin without being in the group.
    // x is an admin here, which leaves membership as the sole fault.
    f.new_rules = std::optional<GroupState>(rules(false, {"x", "stranger"}));
    cases.push_back({"an admin who is no member", f, texts::kAdminMustBeMember});
  }
  {
    CommitFacts f = base();
    f.current_rules = std::optional<GroupState>(rules(false, {"me", "x"}));
    f.changes_extensions = true;
    // x takes the admin's right from "me", which one admin may do to another as long as a member
    // remains admin.
    f.new_rules = std::optional<GroupState>(rules(false, {"x"}));
    cases.push_back({"an admin changes the rules", f, nullptr});
  }
  {
    CommitFacts f = base();
    f.current_rules = std::optional<GroupState>(rules(false, {"me", "x"}));
    // The same facts as the accepted row above except for this flag, so an untrusted key alone
    // turns an admin into an ordinary member.
    f.committer_trusted = false;
    f.changes_extensions = true;
    f.new_rules = std::optional<GroupState>(rules(false, {"x"}));
    cases.push_back({"an admin whose key is not trusted", f, texts::kOnlyAdminChangesRules});
  }
  {
    CommitFacts f = base();
    f.current_rules = std::optional<GroupState>{};
    f.changes_extensions = true;
    f.new_rules = std::optional<GroupState>(rules(true, {"x"}));
    // With no rules so far there is no admin to ask for, so the commit gets as far as counting the
    // people it would leave: three.
    f.users_after = {"me", "x", "y"};
    cases.push_back({"first rules make a direct chat of three", f, texts::kDirectHoldsTwo});
  }
  {
    CommitFacts f = base();
    f.added = {device("y", "y-1", Bytes(32, 3))};
    cases.push_back({"adding by a member who is no admin", f, texts::kOnlyAdminAdds});
  }
  {
    CommitFacts f = base();
    // Here x is the admin, so the refusal rests on the key not being trusted.
    f.current_rules = std::optional<GroupState>(rules(false, {"x"}));
    f.committer_trusted = false;
    f.added = {device("y", "y-1", Bytes(32, 3))};
    cases.push_back({"adding by an admin whose key is not trusted", f, texts::kOnlyAdminAdds});
  }
  {
    CommitFacts f = base();
    // x is in member_users already, so this is no new person, and the admins-only add rule does
    // not apply.
    f.added = {device("x", "x-2", Bytes(32, 4))};
    cases.push_back({"another device of a member needs no rights", f, nullptr});
  }
  {
    CommitFacts f = base();
    // Everybody may add and both are admins, so the limit of two is what refuses. users_after
    // still names two people; the third is known from the added device.
    f.current_rules = std::optional<GroupState>(rules(true, {"me", "x"}, AddRule::Everyone));
    f.added = {device("y", "y-1", Bytes(32, 3))};
    cases.push_back({"a third person in a direct chat", f, texts::kDirectHoldsTwo});
  }
  {
    CommitFacts f = base();
    // The first value is the person taken out, the second the one who asked for it. Here x wants
    // "me" out and is no admin.
    f.removals = {RemovalEntry{"me", std::string("x")}};
    cases.push_back({"taking a whole person out", f, texts::kOnlyAdminRemoves});
  }
  {
    CommitFacts f = base();
    // x commits, but "me" asked to go. The right is judged by who asked, so a member without admin
    // rights can carry out another's leave.
    f.removals = {RemovalEntry{"me", std::string("me")}};
    cases.push_back({"committing a person's own leave", f, nullptr});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto verdict = commit_judge(app, c.facts);
    if (c.refusal == nullptr) {
      // The streamed error is evaluated only if the expectation fails, so an accepted verdict is
      // not asked for its error.
      EXPECT_TRUE(verdict.has_value()) << verdict.error();
    } else {
      // Fatal, because an accepted verdict has no error to compare. It ends the whole test, so the
      // rows after it do not run.
      ASSERT_FALSE(verdict.has_value());
      EXPECT_EQ(verdict.error(), c.refusal);
    }
  }
}

}  // namespace
