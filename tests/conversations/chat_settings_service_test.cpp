// Blocks, message requests and chat settings against the development service: two accounts'
// computers (each a program backend linked through its own simulated phone, commands through
// the real dispatcher) block and unblock, accept a request, mute, set a timer the other side
// receives, and clear; and a pin set on one own device reaches the other, which takes it only
// when its stamp is newer than the one it holds.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.hpp"
#include "chat/records.hpp"
#include "conversations/chat_settings.hpp"
#include "live/ports.hpp"
#include "messages/history_file.hpp"
#include "messages/messenger.hpp"
#include "messages/own_device.hpp"
#include "messages/posting_support.hpp"
#include "support/instance_rig.hpp"
#include "support/two_phones.hpp"

namespace md = melvok_desktop;
namespace mm = melvok_desktop::messages;
using namespace posting_test;

namespace {

// The helpers below open an instance's history directly, beside its commands, so a test can check
// what was stored and not only what a command answered.
class TwoComputers : public md::testing::TwoPhones {
 protected:
  TwoComputers() : TwoPhones("Sam", "Ada") {}

  static md::chat::History history(md::testing::Instance& pc) {
    auto m = pc.state<mm::Messenger>();
    // Held until the function returns, so that the instance's own work can't change the history
    // during the load. The result is a copy and does not follow later changes.
    auto held = mm::messenger_lock(*m);
    auto loaded = mm::history_load(pc.layout(), pc.keys(), m->history);
    EXPECT_TRUE(loaded) << loaded.error();
    return loaded ? *loaded : md::chat::History::object();
  }

  // Replaces the whole history: pass a copy just taken with history() and changed, or the other
  // records are lost.
  static void save(md::testing::Instance& pc, const md::chat::History& h) {
    auto m = pc.state<mm::Messenger>();
    auto held = mm::messenger_lock(*m);
    ASSERT_TRUE(mm::history_save(pc.layout(), pc.keys(), h, m->history));
  }

  // Returns a copy because callers often pass a temporary history, and a pointer into it would
  // dangle after the call. An unknown chat gives null.
  static json chat_of(const md::chat::History& h, const std::string& id) {
    const json* record = md::chat::chat_record(h, id);
    return record ? *record : json();
  }

  // Returns the command's value, which is JSON null for commands that have nothing to tell. On
  // failure it returns the text "failed", so comparing with false, true or nullptr fails as well
  // and the test can go on.
  static json call_ok(md::testing::Instance& pc, const std::string& command, const json& args) {
    auto outcome = pc.call(command, args.dump());
    EXPECT_TRUE(outcome.ok()) << pc.name() << " " << command << ": " << outcome.body;
    return outcome.ok() ? outcome.value() : json("failed");
  }

  // Counts requests since the service started, so tests take the number before a step and compare
  // it afterwards.
  std::size_t requests_to(const std::string& path) { return rig_.service().requests_to("/api/v1" + path).size(); }

  json& sam_ = first_;
  json& ada_ = second_;
};

TEST_F(TwoComputers, ABlockIsSetListedAndLiftedOnTheService) {
  md::testing::Instance& a = linked("sams-pc", sam_);
  const std::string ada = ada_["userId"];
  EXPECT_EQ(call_ok(a, "blocked", {{"user", ada}}), false);
  EXPECT_EQ(call_ok(a, "block_set", {{"user", ada}, {"on", true}}), nullptr);
  EXPECT_EQ(call_ok(a, "blocked", {{"user", ada}}), true);
  EXPECT_EQ(call_ok(a, "block_set", {{"user", ada}, {"on", false}}), nullptr);
  EXPECT_EQ(call_ok(a, "blocked", {{"user", ada}}), false);

  // A malformed id asks nothing.
  const std::size_t asked = requests_to("/blocks");
  std::string upper = ada;
  // Dropping the last character makes the id malformed. `blocked` simply answers false for it,
  // while `block_set` reports an error; the unchanged count shows that neither reached the
  // service.
  upper.pop_back();
  EXPECT_EQ(call_ok(a, "blocked", {{"user", upper}}), false);
  EXPECT_EQ(a.call("block_set", json{{"user", upper + "/x"}, {"on", true}}.dump()).error(), "no_such_person");
  EXPECT_EQ(requests_to("/blocks"), asked);
}

TEST_F(TwoComputers, ARequestIsMarkedByTheRefreshAndAcceptedOnTheService) {
  md::testing::Instance& a = linked("sams-pc", sam_);
  // Ada wrote first; Sam has not answered yet.
  const json body{{"kind", "direct"}, {"memberIds", {ada_["userId"], sam_["userId"]}}, {"request", true}};
  // Created through the service's test control, so Sam's computer knows nothing of the chat until
  // it refreshes.
  const std::string asked = rig_.service().control("POST", "/_test/conversations", body)["id"];

  // `chats_refresh` answers whether the refresh changed anything, and `now` skips the five-minute
  // wait. The later calls rely on both.
  EXPECT_EQ(call_ok(a, "chats_refresh", {{"now", true}}), true);
  EXPECT_EQ(history(a)["requestAsked"], json::array({asked}));
  // Without `now`, within five minutes of the last refresh, nothing is asked.
  const std::size_t lists = requests_to("/conversations");
  EXPECT_EQ(call_ok(a, "chats_refresh", json::object()), false);
  EXPECT_EQ(requests_to("/conversations"), lists);

  EXPECT_EQ(call_ok(a, "request_accept", {{"conversation", asked}}), nullptr);
  // With the last waiting request accepted, the member itself is removed; an empty list left
  // behind would fail here.
  EXPECT_FALSE(history(a).contains("requestAsked"));
  // The service no longer marks it: a refresh changes nothing.
  EXPECT_EQ(call_ok(a, "chats_refresh", {{"now", true}}), false);
  // Accepting a chat that is not a waiting request asks the service and sends no receipt.
  const std::size_t posts = requests_to("/conversations/" + direct_ + "/mls/message");
  EXPECT_EQ(call_ok(a, "request_accept", {{"conversation", direct_}}), nullptr);
  // The accept reaches the service once, while the count of messages posted to the chat stays as
  // it was: a receipt goes out only for a real request.
  EXPECT_EQ(requests_to("/conversations/" + direct_ + "/accept"), 1u);
  EXPECT_EQ(requests_to("/conversations/" + direct_ + "/mls/message"), posts);
}

TEST_F(TwoComputers, AMuteIsKeptByTheServiceAndTheRefreshBringsItBack) {
  md::testing::Instance& a = linked("sams-pc", sam_);
  // The instance runs on the real clock, so the end of the mute can't be known exactly. Taking the
  // time before and after the call bounds it: one hour is 3,600,000 ms on top of either.
  const std::int64_t before = md::clock().wall_ms();
  EXPECT_EQ(call_ok(a, "chat_mute", {{"conversation", direct_}, {"hours", 1}}), nullptr);
  const json muted = chat_of(history(a), direct_)["mutedUntil"];
  // Stops the test here if there is no number, since the typed reads below would throw on anything
  // else.
  ASSERT_TRUE(muted.is_number_integer()) << muted;
  EXPECT_GE(muted.get<std::int64_t>(), before + 3'600'000);
  EXPECT_LE(muted.get<std::int64_t>(), md::clock().wall_ms() + 3'600'000);

  // The local value is lost; the service's comes back.
  md::chat::History h = history(a);
  // Erases the mute on this computer only. The refresh must then report a change and restore the
  // very same time, which proves that the service kept it.
  md::chat::history_chat(h, direct_)->erase("mutedUntil");
  save(a, h);
  EXPECT_EQ(call_ok(a, "chats_refresh", {{"now", true}}), true);
  EXPECT_EQ(chat_of(history(a), direct_)["mutedUntil"], muted);

  // Zero hours lifts the mute, here and on the service. The refresh after it would bring the old
  // time back if the service still held one.
  EXPECT_EQ(call_ok(a, "chat_mute", {{"conversation", direct_}, {"hours", 0}}), nullptr);
  EXPECT_TRUE(chat_of(history(a), direct_)["mutedUntil"].is_null());
  EXPECT_EQ(call_ok(a, "chats_refresh", {{"now", true}}), false) << "the service holds no mute either";

  // A refused mute leaves the record as it was.
  rig_.service().script({{"path", "/api/v1/conversations/" + direct_ + "/mute"}, {"status", 403}});
  EXPECT_EQ(a.call("chat_mute", json{{"conversation", direct_}}.dump()).error(), "the server did not take it (403)");
  EXPECT_TRUE(chat_of(history(a), direct_)["mutedUntil"].is_null());
}

TEST_F(TwoComputers, ATimerReachesTheOtherComputerAndClearingStaysLocal) {
  md::testing::Instance& a = linked("sams-pc", sam_);
  md::testing::Instance& b = linked("adas-pc", ada_);
  rounds(a, 2);
  // Collects the texts of the direct chat in stored order. Timer notices are left out, so that
  // setting a timer does not disturb the counts the test waits for.
  auto texts_of = [&](md::testing::Instance& pc) {
    std::vector<std::string> texts;
    // Kept in a local because the loop works with pointers into it; a temporary would be gone too
    // early.
    const md::chat::History h = history(pc);
    for (const json& m : md::chat::records_of(md::chat::object_get(h, "messages"))) {
      if (md::chat::text_or(m, "conversationId") != direct_ || md::chat::text_or(m, "status") == "timer") continue;
      if (const std::string* text = md::chat::text_at(m, "text")) texts.push_back(*text);
    }
    return texts;
  };
  auto timer_notices = [&](md::testing::Instance& pc) {
    int n = 0;
    const md::chat::History h = history(pc);
    for (const json& m : md::chat::records_of(md::chat::object_get(h, "messages"))) {
      n += md::chat::text_or(m, "conversationId") == direct_ && md::chat::text_or(m, "status") == "timer";
    }
    return n;
  };
  // Rounds of the instance until `done` holds (the other side's posts are on the service by then).
  auto until = [](md::testing::Instance& pc, const std::function<bool()>& done) {
    for (int i = 0; i < 10 && !done(); ++i) {
      rounds(pc, 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
  };

  // The first text brings Ada's computer into the chat's group.
  ASSERT_TRUE(a.call("chat_send", json{{"conversation", direct_}, {"text", "before the timer"}}.dump()).ok());
  ASSERT_TRUE(until(b, [&] { return texts_of(b).size() == 1; })) << history(b).dump();

  // 86400 seconds are one day.
  EXPECT_EQ(call_ok(a, "chat_timer", {{"conversation", direct_}, {"seconds", 86400}}), nullptr);
  EXPECT_EQ(a.call("chat_timer", json{{"conversation", direct_}, {"seconds", 86400}}.dump()).error(), "unchanged");
  // 3600 differs from the timer in force and is still answered with "unchanged". The checks that
  // follow show that the day-long timer stays and that a single notice was filed.
  EXPECT_EQ(a.call("chat_timer", json{{"conversation", direct_}, {"seconds", 3600}}.dump()).error(), "unchanged");
  EXPECT_EQ(call_ok(a, "chat_open", {{"conversation", direct_}})["timer"], 86400);
  EXPECT_EQ(timer_notices(a), 1);
  EXPECT_TRUE(until(b, [&] { return timer_notices(b) == 1; })) << "the other computer files the timer's notice";
  EXPECT_EQ(call_ok(b, "chat_open", {{"conversation", direct_}})["timer"], 86400);

  ASSERT_TRUE(a.call("chat_send", json{{"conversation", direct_}, {"text", "before the clearing"}}.dump()).ok());
  ASSERT_TRUE(until(b, [&] { return texts_of(b).size() == 2; })) << history(b).dump();
  // Without `delete`, only the messages on Ada's computer go. Sam's still has both texts, so
  // clearing is not passed on to the other side.
  EXPECT_EQ(call_ok(b, "chat_clear", {{"conversation", direct_}, {"delete", false}}), nullptr);
  EXPECT_TRUE(texts_of(b).empty());
  EXPECT_EQ(texts_of(a), (std::vector<std::string>{"before the timer", "before the clearing"}))
      << "the other side keeps its messages";

  // Deleting the chat of two leaves it out of the list.
  EXPECT_EQ(call_ok(b, "chat_clear", {{"conversation", direct_}, {"delete", true}}), nullptr);
  const json listed = call_ok(b, "home", json::object());
  for (const json& row : listed["chats"]) EXPECT_NE(row["id"], direct_);
}

// Two devices of one account that share the self chat's group.
class PinBetweenOwnDevices : public ::testing::Test {
 protected:
  // The order matters: the second device needs the account's identity and published key packages
  // before the first one can bring it into the group. Both then start from the same history, so a
  // later difference can only come from a synced item.
  void SetUp() override {
    const json account = service_.control("POST", "/_test/accounts", {{"displayName", "Sam"}, {"device", {{"name", "Phone"}}}});
    self_ = account["selfConversationId"];
    json laptop = service_.control("POST", "/_test/devices", {{"userId", account["userId"]}, {"name", "Laptop"}});
    // The laptop's description is given the user id because OwnDevice is built from it just as
    // from the account's.
    laptop["userId"] = account["userId"];
    a_ = std::make_unique<OwnDevice>(service_, account);
    b_ = std::make_unique<OwnDevice>(service_, laptop);
    // Done before the key packages are made, so that they are created under the identity both
    // devices share.
    ok(mc::identity_import(b_->crypto(), ok(mc::identity_export(a_->crypto()), "export")), "import");
    auto packages = ok(mc::key_packages_make(b_->crypto(), 2, false), "packages");
    json upload{{"keyPackages", {b64(packages[0]), b64(packages[1])}}, {"lastResort", nullptr}};
    // The packages must be on the service before the mls_send below, which is what adds the laptop
    // to the group.
    ASSERT_EQ(md::service::api_call(b_->ctx().data_dir, b_->ctx().keys, "POST", "/mls/key-packages", &upload)->status, 200);
    ok(mc::group_create(a_->crypto(), self_, admin_rules(a_->session().user_id)), "create");
    const md::chat::History start{
        {"conversations", {{{"id", self_}, {"kind", "self"}}, {{"id", kChat}, {"kind", "direct"}}}}};
    a_->save(start);
    b_->save(start);
    ASSERT_TRUE(mm::mls_send(a_->ctx(), a_->crypto(), a_->session(), start, self_));
    // Takes the welcome off the queue, so that the tests can expect exactly one "sync" from their
    // first take().
    ASSERT_EQ(b_->take(), (std::vector<std::string>{"welcome"}));
  }

  // Null means not pinned. The chat must exist, as the pointer is used unchecked; the history is a
  // temporary that lives until the value has been copied out.
  json pinned_on_b() { return md::chat::object_get(*md::chat::chat_record(b_->history(), kChat), "pinnedAt"); }

  const std::string kChat = "11111111-0000-4000-8000-000000000001";
  // Declared before the devices that are built on it, so it is destroyed after them.
  Service service_;
  std::string self_;
  std::unique_ptr<OwnDevice> a_;
  std::unique_ptr<OwnDevice> b_;
};

TEST_F(PinBetweenOwnDevices, APinReachesTheOtherDeviceAndAnOlderStampIsPassedOver) {
  ASSERT_TRUE(md::conversations::chat_mark(a_->messenger(), a_->layout(), a_->keys(), kChat, "pin", true));
  const std::int64_t pinned_at = md::chat::int_or(*md::chat::chat_record(a_->history(), kChat), "pinnedAt");
  EXPECT_EQ(b_->take(), (std::vector<std::string>{"sync"}));
  EXPECT_EQ(pinned_on_b(), pinned_at);
  // The receiver keeps the stamp of the change under "pin:" and the chat id. Later items for the
  // same pin are measured against it.
  EXPECT_EQ(b_->history()["syncStamps"]["pin:" + kChat], pinned_at);

  // The other device changed the pin later than the next change here is stamped.
  md::chat::History h = b_->history();
  // A minute ahead of now, so the unpin that follows carries an older stamp. It still arrives as a
  // "sync", which shows that the item is dropped on its stamp and not lost on the way.
  h["syncStamps"]["pin:" + kChat] = md::now_ms() + 60'000;
  b_->save(h);
  ASSERT_TRUE(md::conversations::chat_mark(a_->messenger(), a_->layout(), a_->keys(), kChat, "pin", false));
  EXPECT_EQ(b_->take(), (std::vector<std::string>{"sync"}));
  EXPECT_EQ(pinned_on_b(), pinned_at) << "an item whose stamp is not newer changes nothing";

  // A newer one is taken.
  h = b_->history();
  // Any current time is above 1, so the next item counts as newer.
  h["syncStamps"]["pin:" + kChat] = 1;
  b_->save(h);
  // The first device has already removed its pin, but marking it again still sends an item. This
  // time the second device takes it and its pin goes.
  ASSERT_TRUE(md::conversations::chat_mark(a_->messenger(), a_->layout(), a_->keys(), kChat, "pin", false));
  EXPECT_EQ(b_->take(), (std::vector<std::string>{"sync"}));
  EXPECT_TRUE(pinned_on_b().is_null());
}

}  // namespace
