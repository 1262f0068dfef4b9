// Posting and the MLS repair against the running development service, with a second person's
// device made by the crypto library: the Welcome it gets opens what is posted next, a person
// taken off the conversation is committed out, and a Commit the service refuses leaves the
// group where it was.
#include <gtest/gtest.h>

#include <algorithm>

#include "messages/posting.hpp"
#include "posting_support.hpp"

using namespace melvok_desktop;
using namespace posting_test;
using melvok_desktop::messages::message_post;
using melvok_desktop::messages::mls_send;

namespace {

// Two devices on one development service exercise mls_send, which brings a conversation's MLS
// group in line with its member list, and message_post, which seals a body for that group.
// group_of_two makes the conversation and a local group holding `me_` alone; repair then calls
// mls_send, and joined_group goes on until `other_` has joined by its Welcome. Results are read
// from three sides: the epoch and members in `me_`'s crypto store, the epoch at the service, and
// the envelopes queued for `other_`. The service and a group move separately, so a refused Commit
// shows as a difference between their epochs.
class Posting : public ::testing::Test {
 protected:
  // A group of `me` (its admin) and `other` at the service, and `me`'s MLS group of its own
  // device alone.
  std::string group_of_two() {
    // The conversation comes first because the id the service gives it also names the MLS group.
    // `me_` is admin in both places, in the service's roles and in the group's own rules.
    const std::string chat = make_chat(service_, "group", {me_.user(), other_.user()}, {{me_.user(), "admin"}});
    ok(mc::group_create(me_.crypto(), chat, admin_rules(me_.user())), "create");
    return chat;
  }

  // `must` lists the user ids that were picked on this device. The history is an empty object, so
  // mls_send learns nothing from it about the conversation's kind or peer.
  Status repair(const std::string& chat, std::vector<std::string> must = {}) {
    return mls_send(me_.ctx(), me_.crypto(), me_.session(), chat::History::object(), chat, must);
  }

  // `me`'s group now holds `other`, which joined by its Welcome.
  std::string joined_group() {
    // The packages have to be at the service before the repair, which claims one for each device
    // it adds.
    other_.upload_key_packages(2);
    const std::string chat = group_of_two();
    auto done = repair(chat, {other_.user()});
    if (!done) throw std::runtime_error("repair: " + done.error());
    auto queue = other_.envelopes();
    // The Welcome is expected as the newest envelope. A failure is thrown because the gtest ASSERT
    // macros cannot be used in a function that returns a value.
    if (queue.empty() || queue.back()["kind"] != "welcome") throw std::runtime_error("no welcome");
    ok(mc::group_join(other_.crypto(), unb64(queue.back()["payload"])), "join");
    return chat;
  }

  // The devices are built with service_, so it has to be declared before them; it is then also
  // destroyed after them.
  Service service_;
  Device me_{service_, "Ada"};
  Device other_{service_, "Ben"};
};

}  // namespace

TEST_F(Posting, ListedDeviceMissingFromTheGroupJoinsByWelcomeAndReadsTheNextPost) {
  other_.upload_key_packages(2);
  const std::string chat = group_of_two();

  ASSERT_TRUE(repair(chat, {other_.user()})) << "repair";
  EXPECT_EQ(me_.member_devices(chat), (std::vector<std::string>{me_.device(), other_.device()}));
  // A new group starts at epoch 0 and the Commit that adds `other_` takes it to 1. Both sides are
  // checked, since the local group could move without the service or the other way round.
  EXPECT_EQ(mls_state(me_, chat)["epoch"], 1);
  EXPECT_EQ(ok(mc::group_epoch(me_.crypto(), chat), "epoch"), 1u);
  EXPECT_EQ(other_.call("GET", "/mls/key-packages/count").second["count"], 1) << "one package was claimed";

  auto queue = other_.envelopes();
  ASSERT_EQ(queue.size(), 1u);
  EXPECT_EQ(queue[0]["kind"], "welcome");
  EXPECT_EQ(queue[0]["conversationId"], chat);
  EXPECT_EQ(queue[0]["senderDeviceId"], me_.device());
  EXPECT_EQ(ok(mc::group_join(other_.crypto(), unb64(queue[0]["payload"])), "join"), chat);

  const json body{{"v", 1}, {"type", "sync"}, {"sync", {{"op", "unread"}, {"id", chat}}}};
  ASSERT_TRUE(message_post(me_.ctx(), me_.crypto(), chat, body, "sync"));
  // envelopes() gives the whole queue again, not just what is new, so the Welcome stays at index 0
  // and the post follows at index 1.
  queue = other_.envelopes();
  ASSERT_EQ(queue.size(), 2u);
  EXPECT_EQ(queue[1]["kind"], "sync");
  EXPECT_EQ(queue[1]["senderUserId"], me_.user());
  const std::string message_id = queue[1]["messageId"];
  EXPECT_EQ(message_id.size(), 32u);
  EXPECT_EQ(message_id.find_first_not_of("0123456789abcdef"), std::string::npos);

  auto processed = ok(mc::message_process(other_.crypto(), unb64(queue[1]["payload"])), "process");
  // message_process returns a variant, and get_if gives null when the envelope opened as something
  // other than an application message.
  auto* app = std::get_if<mc::ProcessedApplication>(&processed);
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app->sender.device_id, me_.device());
  const std::string text(app->content.begin(), app->content.end());
  const json got = json::parse(text);
  EXPECT_TRUE(got["sentAt"].is_number_integer());
  json expected = body;
  // The time of sending is added by message_post and cannot be known beforehand, so it is copied
  // over and the comparison covers the remaining fields. The dump below then fixes the exact text,
  // with the keys in the order sentAt, sync, type, v.
  expected["sentAt"] = got["sentAt"];
  EXPECT_EQ(got, expected);
  EXPECT_EQ(text, expected.dump()) << "compact, keys in byte order";

  // In line now: another repair commits nothing.
  ASSERT_TRUE(repair(chat, {other_.user()}));
  EXPECT_EQ(mls_state(me_, chat)["epoch"], 1);
  EXPECT_EQ(other_.envelopes().size(), 2u);
}

TEST_F(Posting, MemberNoLongerListedIsCommittedOut) {
  const std::string chat = joined_group();
  // The new list holds `me_` alone, while the MLS group still has both devices. That difference is
  // what the next repair has to settle.
  service_.control("POST", "/_test/conversations/" + chat + "/members",
                   {{"memberIds", {me_.user()}}, {"roles", {{me_.user(), "admin"}}}});

  ASSERT_TRUE(repair(chat));
  EXPECT_EQ(me_.member_devices(chat), (std::vector<std::string>{me_.device()}));
  // Creation leaves epoch 0, adding `other_` makes it 1 and the removal makes it 2.
  EXPECT_EQ(mls_state(me_, chat)["epoch"], 2);
  EXPECT_EQ(other_.envelopes().size(), 1u) << "someone off the conversation gets nothing more";
  ASSERT_TRUE(message_post(me_.ctx(), me_.crypto(), chat, json{{"v", 1}, {"type", "sync"}}, "sync"));
  // The single envelope is still the Welcome from joined_group; neither the removal nor the later
  // post reached this queue.
  EXPECT_EQ(other_.envelopes().size(), 1u);
}

TEST_F(Posting, CommitAtAStaleEpochGivesTryAgainAndLeavesTheGroupAtItsEpoch) {
  other_.upload_key_packages(2);
  const std::string chat = group_of_two();
  // Another member's Commit is taken first.
  json commit{{"epoch", 0}, {"commit", b64(mc::Bytes{1, 2, 3})}, {"welcome", nullptr}, {"addedDeviceIds", nullptr}};
  // The service takes these three bytes as a Commit for epoch 0 and moves on to 1, while `me_`'s
  // group stays at 0. The Commit made by the repair below is therefore one epoch behind.
  ASSERT_EQ(other_.call("POST", "/conversations/" + chat + "/mls/commit", &commit).first, 200);

  auto outcome = repair(chat, {other_.user()});
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "try_again");
  EXPECT_EQ(ok(mc::group_epoch(me_.crypto(), chat), "epoch"), 0u);
  EXPECT_EQ(me_.member_devices(chat), (std::vector<std::string>{me_.device()}));
  EXPECT_EQ(mls_state(me_, chat)["epoch"], 1);
  EXPECT_TRUE(other_.envelopes().empty()) << "no Welcome for a refused Commit";
  // Nothing stays pending: the group seals again.
  EXPECT_TRUE(mc::message_encrypt(me_.crypto(), chat, mc::Bytes{1}));
}

TEST_F(Posting, RefusedCommitIsDiscardedAndAnsweredByItsWord) {
  struct Case {
    int status;
    json body;
    std::string word;
  };
  // A 409 passes on the code off_line and turns an unfamiliar code into try_again. The 403 gives
  // its own code, and a 500 without a body becomes not_done.
  const std::vector<Case> cases = {
      {409, {{"code", "off_line"}}, "off_line"},
      {409, {{"code", "anything"}}, "try_again"},
      {403, {{"code", "not_allowed"}}, "not_allowed"},
      {500, nullptr, "not_done"},
  };
  // Every attempt needs a package to claim for `other_`: four refused Commits and the one that
  // succeeds at the end make five.
  other_.upload_key_packages(static_cast<std::uint32_t>(cases.size() + 1));
  const std::string chat = group_of_two();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    json script{{"path", "/api/v1/conversations/" + chat + "/mls/commit"}, {"status", c.status}};
    // A null body is left out of the script altogether, so the 500 case answers without a code to
    // read.
    if (!c.body.is_null()) script["body"] = c.body;
    service_.script(script);
    auto outcome = repair(chat, {other_.user()});
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), c.word);
    // Each refusal has to leave the group at epoch 0 with nothing pending, since the next case
    // starts from the same group.
    EXPECT_EQ(ok(mc::group_epoch(me_.crypto(), chat), "epoch"), 0u);
    EXPECT_TRUE(mc::message_encrypt(me_.crypto(), chat, mc::Bytes{1})) << "the Commit was discarded";
  }
  ASSERT_TRUE(repair(chat, {other_.user()})) << "the service takes it once unscripted";
  EXPECT_EQ(me_.member_devices(chat).size(), 2u);
}

TEST_F(Posting, NobodyIsBroughtInUnchosenAndAnUnreachableMustUserIsLeftOut) {
  // One package is enough because the first repair must not claim it; it is still there when the
  // second conversation needs it.
  other_.upload_key_packages(1);
  const std::string chat = group_of_two();
  // Listed by the service, but nobody on this device picked them: not added.
  ASSERT_TRUE(repair(chat));
  EXPECT_EQ(me_.member_devices(chat), (std::vector<std::string>{me_.device()}));
  EXPECT_EQ(mls_state(me_, chat)["epoch"], 0);

  // Picked, but without a key package to claim.
  Device third{service_, "Cy"};
  const std::string trio =
      make_chat(service_, "group", {me_.user(), other_.user(), third.user()}, {{me_.user(), "admin"}});
  ok(mc::group_create(me_.crypto(), trio, admin_rules(me_.user())), "create");
  auto outcome = repair(trio, {other_.user(), third.user()});
  ASSERT_FALSE(outcome);
  // An error here does not mean that nothing changed. `other_` was committed in, and left_out
  // reports that a picked user, the one without a package, is still missing.
  EXPECT_EQ(outcome.error(), "left_out");
  EXPECT_EQ(me_.member_devices(trio), (std::vector<std::string>{me_.device(), other_.device()}));
}

TEST_F(Posting, OwnOtherDeviceAndTheDirectPeerJoinWithoutBeingNamed) {
  auto second = service_.control("POST", "/_test/devices", {{"userId", me_.user()}, {"name", "Laptop"}});
  // The own second device shares the account's identity, as a linked device does.
  melvok_test::TempDir store;
  mc::StoreOpenOptions options;
  options.user_id = me_.user();
  options.device_id = second["deviceId"];
  auto laptop = ok(mc::crypto_store_open(store.path(), mc::Bytes(32, 9), options), "laptop store");
  // The identity is imported before the key packages are made, so that they are made under the
  // account's identity and not one of the laptop's own.
  ok(mc::identity_import(laptop, ok(mc::identity_export(me_.crypto()), "export")), "import");
  auto packages = ok(mc::key_packages_make(laptop, 1, false), "laptop packages");
  json upload{{"keyPackages", {b64(packages[0])}}, {"lastResort", nullptr}};
  melvok_test::FakeKeyStore laptop_keys;
  laptop_keys.put(kEntrySession, service::session_to_json({me_.user(), second["deviceId"], second["accessToken"],
                                                          second["refreshToken"]}));
  melvok_test::TempDir laptop_data;
  // The upload goes out with the laptop's own session, so the service files the package under that
  // device and not under `me_`'s first one.
  ASSERT_EQ(service::api_call(laptop_data.path(), laptop_keys.keys(), "POST", "/mls/key-packages", &upload)->status, 200);
  other_.upload_key_packages(1);

  const std::string chat = make_chat(service_, "direct", {me_.user(), other_.user()},
                                     {{me_.user(), "admin"}, {other_.user(), "admin"}});
  mc::GroupState rules;
  rules.direct = true;
  rules.admins = {me_.user(), other_.user()};
  ok(mc::group_create(me_.crypto(), chat, rules), "create");
  // No user is picked in this repair, so the peer can be known only from this history entry, by
  // its direct kind and peerUserId.
  chat::History history{{"conversations", {{{"id", chat}, {"kind", "direct"}, {"peerUserId", other_.user()}}}}};
  ASSERT_TRUE(mls_send(me_.ctx(), me_.crypto(), me_.session(), history, chat));
  auto devices = me_.member_devices(chat);
  // The order in which the two devices were added is not part of what is tested, so both lists are
  // sorted before they are compared.
  std::sort(devices.begin(), devices.end());
  std::vector<std::string> want{me_.device(), other_.device(), second["deviceId"]};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(devices, want);
}

TEST_F(Posting, PostRefusalsAndIdsThatCannotBeAPathSegment) {
  const std::string chat = joined_group();
  service_.script({{"path", "/api/v1/conversations/" + chat + "/mls/message"}, {"status", 500}});
  auto refused = message_post(me_.ctx(), me_.crypto(), chat, json{{"v", 1}}, "sync");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the server did not take the message (500)");

  // This time the read of the group's state fails, before any Commit, and the error has different
  // words from a refused post while still carrying the status.
  service_.script({{"path", "/api/v1/conversations/" + chat + "/mls/state"}, {"status", 502}});
  auto unanswered = repair(chat);
  ASSERT_FALSE(unanswered);
  EXPECT_EQ(unanswered.error(), "the server did not answer (502)");

  for (const std::string id : {"", ".", ".."}) {
    EXPECT_EQ(message_post(me_.ctx(), me_.crypto(), id, json{{"v", 1}}, "sync").error(), "bad_id");
    EXPECT_EQ(repair(id).error(), "bad_id");
  }
  // The id is good here and the body is what gets refused: the time of sending is added as a
  // field, and an array has no fields.
  EXPECT_FALSE(message_post(me_.ctx(), me_.crypto(), chat, json::array(), "sync"));
}
