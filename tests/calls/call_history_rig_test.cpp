// The calls tab between linked computers against the development service: Ann's computer
// rings Ben's and gives up while it still rings; Ben's computer lists the missed call, counts
// it until it is marked seen, and deletes it, which reaches Ben's other computer through his
// own chat. Ann's call session enters a room of the in-process hub.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "calls/call_end.hpp"
#include "calls/calls.hpp"
#include "calls/calls_state.hpp"
#include "chat/ids.hpp"
#include "chat/readers.hpp"
#include "chat/records.hpp"
#include "messages/history_file.hpp"
#include "messages/messenger.hpp"
#include "messages/tasks/outgoing_task.hpp"
#include "rtc/fake/hub.hpp"
#include "service/devservice_process.hpp"
#include "support/two_phones.hpp"
#include "support/waiting.hpp"

namespace md = melvok_desktop;
namespace mc = melvok_desktop::calls;
using nlohmann::json;

namespace {

class CallHistoryRig : public md::testing::TwoPhones {
 protected:
  CallHistoryRig() : TwoPhones("Ann", "Ben") {}

  void TearDown() override {
    // The call ends first, because its session still holds a room of hub_. ann_ is null in a test
    // that links no caller, and then there is nothing to end.
    if (ann_) mc::call_end_any(*ann_->state<mc::Calls>());
    if (!caller_.empty()) {
      // The session leaves its room in its own time, so the hub is watched until the caller has no
      // room open. An empty caller_ means that nobody entered one.
      EXPECT_TRUE(melvok_test::wait_until([&] { return hub_.open_rooms(caller_) == 0; }));
    }
    // Uninstalled before the fixture goes, because the connector belongs to hub_, which is
    // destroyed with it.
    md::rtc::connector_install(nullptr);
  }

  // Reads the stored history under the messenger's lock, so that no other holder of the lock
  // writes meanwhile. A failed load is reported and gives an empty object, which lets the caller
  // run on to its own checks.
  static json history_of(md::testing::Instance& pc) {
    auto messenger = pc.state<md::messages::Messenger>();
    auto held = md::messages::messenger_lock(*messenger);
    auto loaded = md::messages::history_load(pc.layout(), pc.keys(), messenger->history);
    EXPECT_TRUE(loaded) << loaded.error();
    return loaded ? *loaded : json::object();
  }
  static void history_put(md::testing::Instance& pc, const json& history) {
    auto messenger = pc.state<md::messages::Messenger>();
    auto held = md::messages::messenger_lock(*messenger);
    // An ASSERT in a helper leaves only the helper. The test itself goes on after a failed save.
    ASSERT_TRUE(md::messages::history_save(pc.layout(), pc.keys(), history, messenger->history));
  }
  // The phase of the running call, read under the calls' lock, or nothing when there is no call.
  static std::optional<mc::CallPhase> phase(md::testing::Instance& pc) {
    auto calls = pc.state<mc::Calls>();
    std::lock_guard lock(calls->shared->mutex);
    return calls->shared->call ? std::optional(calls->shared->call->phase) : std::nullopt;
  }
  // The computer's ended calls become call records, as its outgoing task's pass does them.
  static void calls_record(md::testing::Instance& pc) {
    auto calls = pc.state<mc::Calls>();
    std::vector<mc::EndedCall> ended;
    {
      std::lock_guard lock(calls->shared->mutex);
      // The list is taken and emptied in one step under the lock, so a second pass cannot record
      // the same call twice. The lock is released before the pass runs.
      ended = std::exchange(calls->shared->ended_calls, {});
    }
    const md::messages::TaskParts parts{pc.layout(), pc.keys(), pc.state<md::messages::Messenger>(), {}, {}, {}};
    auto done = md::messages::outgoing_pass(parts, std::move(ended));
    ASSERT_TRUE(done) << done.error();
  }
  // The encrypted messages posted to one chat, as the development service received them.
  std::vector<json> message_posts(const std::string& chat) {
    return rig_.service().requests_to("/api/v1/conversations/" + chat + "/mls/message");
  }
  static json list(md::testing::Instance& pc) {
    auto out = pc.call("calls_list");
    EXPECT_TRUE(out.ok()) << out.body;
    return out.value();
  }

  md::rtc::fake::Hub hub_;
  // Points at the computer that places the call, and stays null in a test without one.
  md::testing::Instance* ann_ = nullptr;
  std::string caller_;
};

// The fixture holds the answer as text inside a JSON field. That text is parsed with ordered_json,
// because the plain json type sorts its keys and would lose the order the page gets.
nlohmann::ordered_json fixture_row() {
  std::ifstream in(std::string(MELVOK_SOURCE_DIR) + "/tests/fixtures/page/calls_list.json");
  EXPECT_TRUE(in);
  return nlohmann::ordered_json::parse(json::parse(in).at("list").get<std::string>())["rows"][0];
}

// Names in their stored order, so comparing two results checks the order of the fields as well as
// their presence.
std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

TEST_F(CallHistoryRig, AMissedCallIsListedCountedAndDeletedOnEveryOwnComputer) {
  // The name under which the caller's session enters the hub. TearDown counts the open rooms by
  // the same name.
  caller_ = std::string(first_["userId"]) + ".pc";
  md::rtc::connector_install(hub_.connector(caller_));
  md::testing::Instance& ann = linked("ann-pc", first_);
  ann_ = &ann;
  md::testing::Instance& ben = linked("ben-pc", second_);
  md::testing::Instance& laptop = linked("ben-laptop", second_);
  // Ann's word in the chat gives it its record on Ben's computers (the tab lists the calls of
  // the chats there).
  sim(first_, "send", {{"chat", direct_}, {"text", "call you in a minute"}});
  rounds(ben, 2);
  rounds(laptop, 2);
  rounds(ann, 2);

  // Ben's first look at the tab marks now as seen.
  EXPECT_EQ(list(ben), json::parse(R"({"rows":[],"missed":0})"));
  // Only calls later than the seen mark count as missed, and times are in milliseconds. The pause
  // keeps the call off the very millisecond of the mark.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));

  // The service answers the request for a call token once, with a room named after the chat.
  rig_.service().script({{"path", "/api/v1/conversations/" + direct_ + "/call/token"},
                         {"status", 200},
                         {"body", {{"url", "wss://hub/rtc?room=call-" + direct_}, {"token", "tok"}, {"room", "call-" + direct_}}},
                         {"times", 1}});
  const auto started = ann.call("call_start", json{{"conversation", direct_}}.dump());
  ASSERT_TRUE(started.ok()) << started.error();
  rounds(ben, 2);
  // The ring has to be there before the caller gives up. Otherwise there would be no incoming call
  // for the cancel to end.
  ASSERT_EQ(phase(ben), mc::CallPhase::incoming);
  ASSERT_TRUE(ann.call("call_end").ok());
  rounds(ben, 2);
  ASSERT_EQ(phase(ben), std::nullopt) << "the cancel ended the ring";
  // Turns the ended ring into a call record. It has to run before the laptop's rounds, which bring
  // the record over there.
  calls_record(ben);
  rounds(laptop, 2);

  // The missed call is listed, counted until calls_seen, in the page's shape.
  const auto out = ben.call("calls_list");
  ASSERT_TRUE(out.ok()) << out.body;
  const auto answer = nlohmann::ordered_json::parse(out.body);
  ASSERT_EQ(answer["rows"].size(), 1u);
  const auto& row = answer["rows"][0];
  EXPECT_EQ(keys_of(answer), (std::vector<std::string>{"rows", "missed"}));
  // The names are compared with the fixture's, not the values, since the id and the time differ
  // from run to run.
  EXPECT_EQ(keys_of(row), keys_of(fixture_row()));
  const std::string id = row["id"];
  EXPECT_TRUE(id.starts_with("call:"));
  EXPECT_EQ(row["conversation"], direct_);
  EXPECT_EQ(row["title"], "Ann");
  EXPECT_EQ(row["peer"], first_["userId"]);
  EXPECT_EQ(row["status"], "call_missed");
  EXPECT_EQ(row["video"], false);
  EXPECT_EQ(row["seconds"], 0);
  EXPECT_EQ(answer["missed"], 1);
  // Listing again does not lower the count; only calls_seen does.
  EXPECT_EQ(list(ben)["missed"], 1);
  ASSERT_TRUE(ben.call("calls_seen").ok());
  EXPECT_EQ(list(ben)["missed"], 0);
  ASSERT_TRUE(md::chat::message_exists(history_of(laptop), id)) << "the laptop learnt of the call";

  // The deletion: one sync message into Ben's own chat, which the laptop files.
  const auto self = md::chat::self_chat_find(history_of(ben));
  ASSERT_TRUE(self);
  // The own chat may have carried messages before this, so the deletion is measured as a
  // difference.
  const std::size_t before = message_posts(*self).size();
  // The id given twice and the malformed "abc" between them still make one deletion, so the answer
  // is 1 and a single message goes out.
  const auto deleted = ben.call("calls_delete", json{{"ids", {id, "abc", id}}}.dump());
  ASSERT_TRUE(deleted.ok()) << deleted.error();
  EXPECT_EQ(deleted.value(), 1);
  const auto posts = message_posts(*self);
  ASSERT_EQ(posts.size(), before + 1);
  EXPECT_EQ(json::parse(posts.back()["body"].get<std::string>())["kind"], "sync");
  EXPECT_EQ(list(ben)["rows"], json::array());
  EXPECT_EQ(ben.call("calls_delete", json{{"ids", {id}}}.dump()).value(), 0) << "nothing left to delete";
  // A deletion that removes nothing sends nothing: the count stays at the one message of the first
  // deletion.
  EXPECT_EQ(message_posts(*self).size(), before + 1);

  rounds(laptop, 2);
  const json on_laptop = history_of(laptop);
  EXPECT_FALSE(md::chat::message_exists(on_laptop, id));
  // The record is gone on the laptop, but a stamp under "calldel:" and the id stays behind with
  // the time of the deletion.
  EXPECT_TRUE(on_laptop["syncStamps"]["calldel:" + id].is_number_integer());
  EXPECT_EQ(list(laptop)["rows"], json::array());
}

TEST_F(CallHistoryRig, WithoutAnOwnChatOrItsGroupTheDeletionIsOnlySaved) {
  md::testing::Instance& ben = linked("ben-pc", second_);
  json history = history_of(ben);
  const auto self = md::chat::self_chat_find(history);
  ASSERT_TRUE(self);
  // Counts the message posts to every chat, not just one, because one of the two histories below
  // has no own chat whose path could be watched.
  auto mls_posts = [&] {
    std::size_t n = 0;
    for (const json& r : rig_.service().requests()) n += std::string(r["path"]).ends_with("/mls/message");
    return n;
  };
  // Takes the history by value, so each case gets a copy with its own call record and the starting
  // history stays as it was.
  auto with_call = [&](json h, const std::string& id) {
    md::chat::messages_array(h).push_back(
        json{{"id", id}, {"conversationId", direct_}, {"status", "call_in"}, {"text", "audio:3"}, {"createdAt", 5}});
    return h;
  };

  // The own chat is one this computer holds no group of.
  json unknown = with_call(history, "call:unknown-group");
  for (json& chat : md::chat::conversations_array(unknown)) {
    // The chat stays the own chat by its kind but gets a fresh id, so it is still found while no
    // group belongs to it.
    if (chat.value("id", "") == *self) chat["id"] = *md::chat::random_uuid();
  }
  unknown.erase("joined");
  // No own chat at all.
  json none = with_call(history, "call:no-own-chat");
  auto& chats = md::chat::conversations_array(none);
  chats.erase(std::remove_if(chats.begin(), chats.end(), [](const json& c) { return c.value("kind", "") == "self"; }),
              chats.end());
  none.erase("joined");
  // Makes sure that the erase really left no own chat, or the second case would repeat an ordinary
  // deletion.
  ASSERT_FALSE(md::chat::self_chat_find(none));

  for (const auto& [h, id] : {std::pair{unknown, "call:unknown-group"}, std::pair{none, "call:no-own-chat"}}) {
    history_put(ben, h);
    // Counted after the history is stored and just before the command, so only posts made during
    // the deletion can change it.
    const std::size_t before = mls_posts();
    const auto deleted = ben.call("calls_delete", json{{"ids", {id}}}.dump());
    ASSERT_TRUE(deleted.ok()) << deleted.error();
    // The answer counts the calls removed here, and does not depend on whether the other computers
    // could be told.
    EXPECT_EQ(deleted.value(), 1) << id;
    EXPECT_EQ(mls_posts(), before) << id;
    const json saved = history_of(ben);
    EXPECT_FALSE(md::chat::message_exists(saved, id)) << id;
    // The stamp is kept even though no message left. The id is a plain C string here, so it has to
    // become a std::string before it can be joined to the literal.
    EXPECT_TRUE(saved["syncStamps"]["calldel:" + std::string(id)].is_number_integer()) << id;
  }
}

}  // namespace
