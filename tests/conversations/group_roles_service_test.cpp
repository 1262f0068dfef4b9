// Group roles, removal, leaving and closing against the development service, with three
// accounts' computers (A, B, C) whose histories the real sync round fills: rights held against
// a member change nothing anywhere, a Commit crafted against the rules is taken by the service
// but refused by every other member, and the admin hand-over, removal, leaving and closing go
// through on both faces of the group.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "conversations/group_info.hpp"
#include "conversations/group_leave.hpp"
#include "conversations/group_roles.hpp"
#include "conversations/group_start.hpp"
#include "melvok-crypto/lib/groups/group_test_hooks.hpp"
#include "messages/own_device.hpp"
#include "messages/sync_round.hpp"

namespace md = melvok_desktop;
namespace cv = melvok_desktop::conversations;
using namespace posting_test;

namespace {

// Success becomes the text null, so every command result can be compared as one word.
std::string word(const md::Status& s) { return s ? "null" : s.error(); }

// Three linked devices share one development service, and a device learns of the others' changes
// only when a test runs its round. Tests use that gap to look at a member before and after
// syncing. They compare three views that can differ for a while: the service's conversation, each
// device's MLS group and the chat list in its history.
class GroupRoles : public ::testing::Test {
 protected:
  void SetUp() override {
    a_ = person("Ann");
    b_ = person("Bob");
    c_ = person("Cid");
  }

  // Brings a new account to the point where others can add it to a group: account and device on
  // the service, a history with the self chat, the self group in the crypto store, and uploaded
  // key packages. Without the packages a group could not take this device in, as MLS adds a member
  // by means of its key package.
  std::unique_ptr<OwnDevice> person(const std::string& name) {
    const json account = service_.control("POST", "/_test/accounts", {{"displayName", name}, {"device", {{"name", name}}}});
    auto device = std::make_unique<OwnDevice>(service_, account);
    const md::chat::History start{{"conversations", {{{"id", account["selfConversationId"]}, {"kind", "self"}}}}};
    device->save(start);
    ok(mc::group_create(device->crypto(), account["selfConversationId"].get<std::string>(),
                        admin_rules(account["userId"])),
       "self group");
    // An MLS key package is meant for one join, so several are uploaded.
    auto packages = ok(mc::key_packages_make(device->crypto(), 4, false), "packages");
    json upload{{"keyPackages", json::array()}, {"lastResort", nullptr}};
    for (const auto& p : packages) upload["keyPackages"].push_back(b64(p));
    auto answer = md::service::api_call(device->ctx().data_dir, device->ctx().keys, "POST", "/mls/key-packages", &upload);
    EXPECT_TRUE(answer && answer->status == 200);
    return device;
  }

  // One real sync round of the device.
  void round(OwnDevice& d) {
    md::messages::RoundParts parts{d.layout(), d.keys(), d.messenger_ptr()};
    auto outcome = md::messages::sync_round(parts);
    // A failed ASSERT ends only this helper. The calling test goes on, but is already marked as
    // failed.
    ASSERT_TRUE(outcome) << outcome.error();
  }

  // The group is made by A in every case, which makes A its first admin. A failure gives an empty
  // id, which the tests check before they go on.
  std::string make_group(const std::vector<std::string>& users, const std::string& name) {
    auto made = cv::group_make(a_->messenger(), a_->layout(), a_->keys(), users, name);
    EXPECT_TRUE(made) << (made ? "" : made.error());
    return made ? (*made)["id"].get<std::string>() : std::string();
  }

  cv::GroupCtx ctx(OwnDevice& d) {
    // The callback runs a real round on the same device, so a command that has to sync and retry
    // can do so. It keeps references to the fixture and the device, and the context must not
    // outlive either.
    return {d.messenger(), d.layout(), d.keys(), [this, &d] { round(d); }};
  }

  json conversation(OwnDevice& as, const std::string& id) {
    auto answer = md::service::api_call(as.ctx().data_dir, as.ctx().keys, "GET", "/conversations/" + id);
    EXPECT_TRUE(answer && answer->status == 200) << id;
    return answer ? answer->body : json();
  }
  // Who is in the group according to this device's own crypto state, without asking the service.
  // Several devices of one user collapse into a single id.
  std::set<std::string> mls_users(OwnDevice& d, const std::string& id) {
    std::set<std::string> out;
    for (const auto& m : ok(mc::group_members(d.crypto(), id), "members")) out.insert(m.user_id);
    return out;
  }
  // Gives one state or none. With a vector the tests can write at(0), which throws when the group
  // has no rules, where reading an empty optional would be undefined.
  std::vector<mc::GroupState> rules(OwnDevice& d, const std::string& id) {
    auto r = ok(mc::group_rules_get(d.crypto(), id), "rules");
    return r ? std::vector<mc::GroupState>{*r} : std::vector<mc::GroupState>{};
  }
  std::string title(OwnDevice& d, const std::string& id) {
    const md::chat::History h = d.history();
    for (const json& c : h["conversations"]) {
      // An untitled chat gives an empty text, so a missing record needs the separate marker
      // returned below.
      if (c["id"] == id) return c.value("title", "");
    }
    return "<none>";
  }
  // A member's chat list learns a new group from the service's list; here it is written in.
  void listed(OwnDevice& d, const std::string& id, const std::string& name) {
    md::chat::History h = d.history();
    for (const json& c : h["conversations"]) {
      // An existing record is left as it is, so a group that the round has already listed is not
      // entered twice.
      if (c["id"] == id) return;
    }
    h["conversations"].push_back({{"id", id}, {"kind", "group"}, {"title", name}});
    d.save(h);
  }
  // The group made by A with the people, each member's round run and its chat listed.
  std::string group_of(const std::vector<OwnDevice*>& members, const std::string& name) {
    std::vector<std::string> users;
    for (OwnDevice* d : members) users.push_back(d->session().user_id);
    const std::string id = make_group(users, name);
    // The round comes first because it brings the Welcome through which the device joins; the chat
    // record is added after that. A is not among the members passed in.
    for (OwnDevice* d : members) {
      round(*d);
      listed(*d, id, name);
    }
    return id;
  }
  // The members as the group page shows them. This list can be ahead of mls_users: someone who
  // left is gone here while their devices are still in the MLS group.
  std::set<std::string> info_members(OwnDevice& d, const std::string& id) {
    auto info = cv::group_info(d.messenger(), d.layout(), d.keys(), id);
    EXPECT_TRUE(info) << (info ? "" : info.error());
    std::set<std::string> out;
    if (info) {
      for (const auto& row : (*info)["members"]) out.insert(row["id"].get<std::string>());
    }
    return out;
  }

  // Declared before the devices, which are built on it, and so destroyed after them.
  Service service_;
  std::unique_ptr<OwnDevice> a_, b_, c_;
};

TEST_F(GroupRoles, RightsHeldAgainstAMemberChangeNothingAnywhere) {
  const std::string id = group_of({b_.get(), c_.get()}, "Club");
  ASSERT_FALSE(id.empty());
  // Limits info to admins; without this a plain member may rename the group, and the rename
  // refusal below would not happen.
  service_.control("POST", "/_test/conversations/" + id + "/permissions", {{"permissions", {{"info", "admins"}}}});
  // The state before the attempts, taken from the service and from A's crypto store, to be
  // compared once B's three commands have been refused.
  const json before = conversation(*a_, id);
  const auto a_users = mls_users(*a_, id);
  const auto epoch = ok(mc::group_epoch(a_->crypto(), id), "epoch");
  ASSERT_EQ(a_users.size(), 3u);
  ASSERT_EQ(title(*b_, id), "Club");

  auto g = ctx(*b_);
  EXPECT_EQ(word(cv::group_remove(g, id, c_->session().user_id)), "admin_only");
  EXPECT_EQ(word(cv::group_admin(g, id, b_->session().user_id, true)), "not_allowed");
  EXPECT_EQ(word(cv::group_rename(g, id, "Mine now")), "admin_only");

  EXPECT_EQ(conversation(*a_, id)["members"], before["members"]);
  // A and C sync before they are compared, so that a Commit or notice sent by B in spite of the
  // refusal would have reached them by then.
  round(*a_);
  round(*c_);
  EXPECT_EQ(mls_users(*a_, id), a_users);
  EXPECT_EQ(mls_users(*c_, id), a_users);
  // An MLS group's epoch goes up with each Commit applied, so an equal number shows that there was
  // none, even one that left the members the same.
  EXPECT_EQ(ok(mc::group_epoch(a_->crypto(), id), "epoch"), epoch);
  EXPECT_EQ(rules(*b_, id).at(0).admins, std::vector<std::string>{a_->session().user_id});
  EXPECT_EQ(title(*b_, id), "Club");
  EXPECT_EQ(title(*a_, id), "Club");
}

TEST_F(GroupRoles, ACommitRemovingTheAdminIsTakenByTheServiceButRefusedByTheMembers) {
  const std::string id = group_of({b_.get(), c_.get()}, "Club");
  ASSERT_FALSE(id.empty());
  const auto users = mls_users(*a_, id);
  const auto epoch = ok(mc::group_epoch(a_->crypto(), id), "epoch");

  // The raw hook lets C, a plain member, build the Commit that removes A's device, which the
  // group's rules do not allow.
  mc::test_hooks::RawCommit raw;
  raw.remove_devices = {a_->session().device_id};
  const mc::CommitOut out = ok(mc::test_hooks::commit_raw(c_->crypto(), id, raw), "crafted commit");
  // Posted directly to the service, past the group commands, with the epoch that the crafted
  // Commit was made for.
  const json post{{"epoch", out.epoch}, {"commit", b64(out.commit)}, {"welcome", nullptr}, {"addedDeviceIds", nullptr}};
  auto taken = md::service::api_call(c_->ctx().data_dir, c_->ctx().keys, "POST", "/conversations/" + id + "/mls/commit", &post);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->status, 200) << "the service does not read the rules";

  for (OwnDevice* d : {a_.get(), b_.get()}) {
    // The queued envelopes are read and processed by hand in place of a round, so that the result
    // of message_process can be checked for the Commit itself. Other kinds are skipped.
    const json queued = service_.control("GET", "/_test/envelopes?deviceId=" + d->session().device_id);
    for (const json& envelope : queued["envelopes"]) {
      if (envelope["kind"] != "commit") continue;
      EXPECT_FALSE(mc::message_process(d->crypto(), unb64(envelope["payload"]))) << "the member's judge took it";
    }
    EXPECT_EQ(mls_users(*d, id), users);
    // A refused Commit must leave nothing behind: the members, epoch and admins are all as they
    // were before it.
    EXPECT_EQ(ok(mc::group_epoch(d->crypto(), id), "epoch"), epoch);
    EXPECT_EQ(rules(*d, id).at(0).admins, std::vector<std::string>{a_->session().user_id});
  }
}

TEST_F(GroupRoles, HandOverRemoveAndLeave) {
  // A fourth member is needed so that A and Dan still form a group after C is removed and B has
  // left.
  auto d_ = person("Dan");
  const std::string a = a_->session().user_id, b = b_->session().user_id, c = c_->session().user_id;
  const std::string d = d_->session().user_id;
  const std::string id = group_of({b_.get(), c_.get(), d_.get()}, "Club");
  ASSERT_FALSE(id.empty());

  // A makes B an admin: the rules first, then the service's role.
  auto ga = ctx(*a_);
  ASSERT_EQ(word(cv::group_admin(ga, id, b, true)), "null");
  // The new admin is appended, so the order is A and then B; the vectors are compared with their
  // order.
  EXPECT_EQ(rules(*a_, id).at(0).admins, (std::vector<std::string>{a, b}));
  EXPECT_EQ(cv::member_role_of(conversation(*a_, id), b), "admin");
  // Again: no Commit, only the role once more.
  const auto epoch = ok(mc::group_epoch(a_->crypto(), id), "epoch");
  ASSERT_EQ(word(cv::group_admin(ga, id, b, true)), "null");
  EXPECT_EQ(ok(mc::group_epoch(a_->crypto(), id), "epoch"), epoch);
  // B has to take in the Commit with the new rules before acting as an admin below.
  round(*b_);
  round(*c_);
  EXPECT_EQ(rules(*b_, id).at(0).admins, (std::vector<std::string>{a, b}));

  // B removes C: off the service's list and out of every remaining member's MLS group.
  auto gb = ctx(*b_);
  ASSERT_EQ(word(cv::group_remove(gb, id, c)), "null");
  // B's own group changes at once, while A and Dan need a round to receive the Commit.
  EXPECT_EQ(mls_users(*b_, id), (std::set<std::string>{a, b, d}));
  round(*a_);
  round(*d_);
  EXPECT_EQ(mls_users(*a_, id), (std::set<std::string>{a, b, d}));
  EXPECT_EQ(mls_users(*d_, id), (std::set<std::string>{a, b, d}));
  EXPECT_EQ(info_members(*a_, id), (std::set<std::string>{a, b, d}));

  // B leaves: gone from B; A's page no longer lists B; B's devices go at A's next commit.
  ASSERT_EQ(word(cv::group_leave(b_->messenger(), b_->layout(), b_->keys(), id)), "null");
  EXPECT_EQ(title(*b_, id), "<none>");
  EXPECT_FALSE(mc::conversation_known(b_->crypto(), id));
  // Checked before A's round: the page already leaves B out, while the MLS group changes only at
  // the send further down.
  EXPECT_EQ(info_members(*a_, id), (std::set<std::string>{a, d}));
  round(*a_);
  EXPECT_EQ(mls_users(*a_, id), (std::set<std::string>{a, b, d})) << "B's devices stay until A's next commit";
  // Sending makes A commit first, and that Commit takes out B's devices: the set goes from A, B
  // and Dan to A and Dan.
  ASSERT_TRUE(md::messages::mls_send(a_->ctx(), a_->crypto(), a_->session(), a_->history(), id));
  EXPECT_EQ(mls_users(*a_, id), (std::set<std::string>{a, d}));

  // A is now the only admin.
  EXPECT_EQ(word(cv::group_leave(a_->messenger(), a_->layout(), a_->keys(), id)), "sole_admin");
  EXPECT_EQ(title(*a_, id), "Club");
}

TEST_F(GroupRoles, AClosedGroupLeavesAGoneLineThatItsMemberRemoves) {
  const std::string id = group_of({b_.get()}, "Pair");
  ASSERT_FALSE(id.empty());
  // Tried while the group is open and B is a plain member, so it is the role that refuses and not
  // a closed state.
  EXPECT_EQ(word(cv::group_close(b_->messenger(), b_->layout(), b_->keys(), id)), "admin_only");

  ASSERT_EQ(word(cv::group_close(a_->messenger(), a_->layout(), a_->keys(), id)), "null");
  EXPECT_EQ(title(*a_, id), "<none>");
  round(*b_);
  bool gone = false;
  const md::chat::History on_b = b_->history();
  for (const json& record : on_b["conversations"]) {
    // The record has to be present with a goneAt that is not null; a key holding null does not
    // count as a gone line.
    if (record["id"] == id) gone = record.contains("goneAt") && !record["goneAt"].is_null();
  }
  ASSERT_TRUE(gone) << on_b.dump();
  ASSERT_EQ(word(cv::group_gone_remove(b_->messenger(), b_->layout(), b_->keys(), id)), "null");
  EXPECT_EQ(title(*b_, id), "<none>");
  // The removed id is kept in the history after the line itself has been deleted, and a second
  // removal finds nothing and answers gone.
  EXPECT_EQ(b_->history()["goneRemoved"], json::array({id}));
  EXPECT_EQ(word(cv::group_gone_remove(b_->messenger(), b_->layout(), b_->keys(), id)), "gone");
}

}  // namespace
