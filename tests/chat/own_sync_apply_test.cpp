// Filing own-device sync items: every op once and again, stamps and their cap, and the
// messages that are not honoured.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "chat/own_sync/sync_apply.hpp"
#include "chat/records.hpp"
#include "chat/time.hpp"
#include "own_sync_support.hpp"

namespace chat = melvok_desktop::chat;
using chat::SyncOutcome;
using nlohmann::json;
using namespace own_sync_test;

namespace {

const std::string kSelf = "99999999-0000-4000-8000-000000000000";
const std::string kChat = "aaaaaaaa-0000-4000-8000-000000000001";
// The group carrying `goneAt` in base_history; the gonedel items name it, while the other chat
// items name kChat.
const std::string kGone = "aaaaaaaa-0000-4000-8000-000000000002";
const std::string kOtherDevice = "00000000-0000-4000-8000-0000000000d2";

// A fresh history for each caller. The order of the conversations matters: tests read kChat as
// `conversations[1]` and drop the self chat with `erase(0)`, so a new conversation belongs at the
// end. The message times matter too: m1 at 1000 and m2 at 5000 lie on either side of the `at` of
// 2000 that the clear and delchat items use, and call:2 starts as missed so that a later item can
// answer it.
chat::History base_history() {
  return json{
      {"conversations",
       json::array({json{{"id", kSelf}, {"kind", "self"}},
                    json{{"id", kChat}, {"kind", "direct"}, {"markedUnread", true}},
                    json{{"id", kGone}, {"kind", "group"}, {"goneAt", 5}}})},
      {"messages", json::array({json{{"id", "m1"}, {"conversationId", kChat}, {"createdAt", 1000}, {"text", "old"}},
                                json{{"id", "m2"}, {"conversationId", kChat}, {"createdAt", 5000}, {"text", "new"}},
                                json{{"id", "call:2"}, {"conversationId", kChat}, {"createdAt", 10}, {"status", "call_missed"},
                                     {"text", "audio:0"}}})}};
}

// The message that passes the sender checks: own account, self chat, another own device. Tests
// that need a refusal copy it and change one field, so the refusal can only come from that field.
chat::SyncMessage from_other() {
  return chat::SyncMessage{kSelf, kOwnUser, kOtherDevice, kOwnUser, kOwnDevice, 7000};
}

// Rules as their features have them: the test's stand-ins write one marker each.
chat::SyncRules rules() {
  chat::SyncRules r;
  auto mark = [](chat::History& h, const std::string& key, const json& value) {
    // On a history without the key, `h[key]` adds it as null, which differs from the values used
    // here, so the first call writes and returns true. The second call finds the same value and
    // leaves the history as it was.
    if (h[key] == value) return false;
    h[key] = value;
    return true;
  };
  r.names = [mark](chat::History& h, const json& item, const chat::SyncMessage&, chat::UserIndex&) {
    return mark(h, "namesSeen", item["id"]);
  };
  r.own_lists = [mark](chat::History& h, const json& item, const chat::SyncMessage&) {
    return mark(h, "listsSeen", item["op"]);
  };
  r.profile_keys = [mark](chat::History& h, const json& item, const chat::SyncMessage&) { return mark(h, "keysSeen", item["keys"]); };
  return r;
}

}  // namespace

// Some rows count as a change although the fixture has nothing to undo or remove: unpin meets a
// chat without a pin, and one calldel names call:9, which has no record. The deletion is kept all
// the same, under `syncStamps`, so that the call stays out if its item arrives later.
TEST(SyncApply, EveryOpOnceThenAgainChangesNothingMore) {
  struct Case {
    const char* what;
    json item;
    // What the first application returns; the expected result of the second is worked out from it
    // in the loop.
    SyncOutcome first;
  } cases[] = {
      {"pin", {{"op", "pin"}, {"id", kChat}, {"t", 100}, {"at", 90}}, SyncOutcome::changed},
      {"unpin", {{"op", "pin"}, {"id", kChat}, {"t", 100}}, SyncOutcome::changed},
      {"archive", {{"op", "archive"}, {"id", kChat}, {"t", 100}, {"at", 90}}, SyncOutcome::changed},
      {"unread", {{"op", "unread"}, {"id", kChat}, {"t", 100}, {"at", 90}}, SyncOutcome::changed},
      {"seen", {{"op", "unread"}, {"id", kChat}, {"t", 100}}, SyncOutcome::changed},
      {"clear", {{"op", "clear"}, {"id", kChat}, {"t", 100}, {"at", 2000}}, SyncOutcome::changed},
      {"delchat", {{"op", "delchat"}, {"id", kChat}, {"t", 100}, {"at", 2000}}, SyncOutcome::changed},
      {"read", {{"op", "read"}, {"id", kChat}, {"t", 100}, {"at", 6000}}, SyncOutcome::changed},
      {"name", {{"op", "name"}, {"id", person(1)}, {"t", 100}, {"name", "Bo"}}, SyncOutcome::changed},
      {"book", {{"op", "book"}, {"id", person(1)}, {"t", 100}, {"name", "Bo"}}, SyncOutcome::changed},
      {"folders", {{"op", "folders"}, {"t", 100}}, SyncOutcome::changed},
      {"quick", {{"op", "quick"}, {"t", 100}}, SyncOutcome::changed},
      {"call new", {{"op", "call"}, {"id", "call:1"}, {"t", 100},
                    {"call", {{"cid", kChat}, {"status", "call_in"}, {"text", "video:12:" + person(3)}}}},
       SyncOutcome::changed},
      {"call missed answered", {{"op", "call"}, {"id", "call:2"}, {"t", 100},
                                {"call", {{"cid", kChat}, {"status", "call_out"}, {"text", "audio:30"}}}},
       SyncOutcome::changed},
      {"calldel", {{"op", "calldel"}, {"id", "call:2"}, {"t", 100}}, SyncOutcome::changed},
      {"calldel of no record", {{"op", "calldel"}, {"id", "call:9"}, {"t", 100}}, SyncOutcome::changed},
      {"gonedel", {{"op", "gonedel"}, {"id", kGone}, {"t", 100}}, SyncOutcome::changed},
      {"keys", {{"op", "keys"}, {"id", ""}, {"t", 100}, {"keys", json::array({1})}}, SyncOutcome::changed},
      {"wipe naming this device", {{"op", "wipe"}, {"id", kOwnDevice}, {"t", 100}}, SyncOutcome::wipe},
      {"snapshot", {{"op", "snapshot"}, {"items", {{{"op", "pin"}, {"id", kChat}, {"t", 5}, {"at", 1}},
                                                   {{"op", "calldel"}, {"id", "call:2"}, {"t", 5}}}}},
       SyncOutcome::changed},
      {"snapshot with a wipe", {{"op", "snapshot"}, {"items", {{{"op", "pin"}, {"id", kChat}, {"t", 5}, {"at", 1}},
                                                               {{"op", "wipe"}, {"id", kOwnDevice}}}}},
       SyncOutcome::wipe},
      {"unknown op", {{"op", "dance"}, {"id", kChat}, {"t", 100}}, SyncOutcome::unchanged},
  };
  for (const auto& c : cases) {
    // Built anew for each row, since many rows share kChat or call:2 and a stamp left by one could
    // make the next one stale.
    auto history = base_history();
    EXPECT_EQ(chat::sync_item_apply(history, c.item, from_other(), rules()), c.first) << c.what;
    const std::string after_first = history.dump();
    // A repeated wipe is still a wipe, even with the same `t` of 100, whereas for the other ops
    // the second application changes nothing.
    const SyncOutcome again = c.first == SyncOutcome::wipe ? SyncOutcome::wipe : SyncOutcome::unchanged;
    EXPECT_EQ(chat::sync_item_apply(history, c.item, from_other(), rules()), again) << c.what;
    // Comparing the whole dump also catches a write that the outcome does not report, such as a
    // stamp moved by an item that was called unchanged.
    EXPECT_EQ(history.dump(), after_first) << c.what;
  }
}

// Both a pin and a wipe are tried because they show in different ways: an accepted pin would alter
// the history, an accepted wipe would show in the outcome. One history serves all the refused
// items, so the single comparison of dumps covers them together.
TEST(SyncApply, OnlyTheOwnAccountInTheSelfChat) {
  // There is no `t` here, and the last check of this test still expects a wipe from it: a wipe
  // needs no stamp to be honoured.
  const json wipe{{"op", "wipe"}, {"id", kOwnDevice}};
  const json pin{{"op", "pin"}, {"id", kChat}, {"t", 100}, {"at", 90}};
  auto history = base_history();
  const std::string before = history.dump();
  auto stranger = from_other();
  stranger.sender_user_id = person(5);
  auto elsewhere = from_other();
  elsewhere.chat_id = kChat;
  auto this_device = from_other();
  this_device.sender_device_id = kOwnDevice;
  for (const auto& message : {stranger, elsewhere}) {
    EXPECT_EQ(chat::sync_item_apply(history, pin, message, rules()), SyncOutcome::unchanged);
    EXPECT_EQ(chat::sync_item_apply(history, wipe, message, rules()), SyncOutcome::unchanged);
  }
  // The item names this very device and comes from the own account in the self chat, yet it is
  // ignored because this device sent it.
  EXPECT_EQ(chat::sync_item_apply(history, wipe, this_device, rules()), SyncOutcome::unchanged);
  EXPECT_EQ(history.dump(), before);
  // A self chat known only from `joined` counts too.
  chat::History joined = base_history();
  // Removes the self chat, which base_history puts first, so that `joined` is the only place left
  // that tells its kind.
  joined["conversations"].erase(0);
  joined["joined"] = {{kSelf, {{"kind", "self"}}}};
  EXPECT_EQ(chat::sync_item_apply(joined, wipe, from_other(), rules()), SyncOutcome::wipe);
}

// The sending device is what decides here: the table above has these same ops changing the history
// when they come from the other device.
TEST(SyncApply, FromThisDeviceSomeOpsAreIgnored) {
  auto this_device = from_other();
  this_device.sender_device_id = kOwnDevice;
  const json items[] = {
      {{"op", "read"}, {"id", kChat}, {"t", 100}, {"at", 6000}},
      {{"op", "folders"}, {"t", 100}},
      {{"op", "quick"}, {"t", 100}},
      {{"op", "book"}, {"id", person(1)}, {"t", 100}},
      {{"op", "gonedel"}, {"id", kGone}, {"t", 100}},
      {{"op", "keys"}, {"keys", json::array({1})}},
  };
  for (const auto& item : items) {
    auto history = base_history();
    EXPECT_EQ(chat::sync_item_apply(history, item, this_device, rules()), SyncOutcome::unchanged) << item.dump();
  }
  auto history = base_history();
  // The sender is the other device again, so the refusal has another cause: a book item may not
  // name the own user.
  EXPECT_EQ(chat::sync_item_apply(history, {{"op", "book"}, {"id", kOwnUser}, {"t", 1}}, from_other(), rules()),
            SyncOutcome::unchanged);
}

TEST(SyncApply, StampsTiesLoseAndTheFutureIsCapped) {
  auto history = base_history();
  // Captures the history by reference, so the calls below build on one another and their order is
  // part of the test. `t` decides whether an item is taken, `at` is the value it brings.
  auto pin = [&](json t, std::int64_t at) {
    return chat::sync_item_apply(history, {{"op", "pin"}, {"id", kChat}, {"t", t}, {"at", at}}, from_other(), rules());
  };
  EXPECT_EQ(pin(0, 1), SyncOutcome::changed);    // t 0 with no stamp yet
  EXPECT_EQ(pin(0, 2), SyncOutcome::unchanged);  // t 0 once a stamp exists
  EXPECT_EQ(pin(100, 3), SyncOutcome::changed);
  EXPECT_EQ(pin(100, 4), SyncOutcome::unchanged);  // a tie
  EXPECT_EQ(pin(-5, 4), SyncOutcome::unchanged);
  EXPECT_EQ(pin(101, 5), SyncOutcome::changed);
  // The accepted calls brought `at` 1, 3 and 5, so the last of them is what remains.
  EXPECT_EQ(history["conversations"][1]["pinnedAt"], 5);

  // 100,000,000 ms is nearly 28 hours ahead, well past the cap of 120,000 ms. The item is still
  // taken, because the capped stamp is later than the 101 stored before it.
  const std::int64_t far = chat::now_ms() + 100'000'000;
  EXPECT_EQ(pin(far, 6), SyncOutcome::changed);
  // Stamps are kept by op and id together. That is why the delchat below is accepted with a `t` of
  // 5 although the pin of the same chat already has a far later stamp.
  const std::int64_t stored = history["syncStamps"]["pin:" + kChat].get<std::int64_t>();
  // The clock may move between the call and this line, so the stamp is held between bounds instead
  // of being compared with an exact value.
  EXPECT_LE(stored, chat::now_ms() + 120'000);
  EXPECT_GT(stored, chat::now_ms());

  // delchat in the far future clears up to two minutes after now and hides the chat.
  history["messages"].push_back(json{{"id", "m3"}, {"conversationId", kChat}, {"createdAt", chat::now_ms() + 60'000}});
  ASSERT_EQ(chat::sync_item_apply(history, {{"op", "delchat"}, {"id", kChat}, {"t", 5}, {"at", far}}, from_other(),
                                  rules()),
            SyncOutcome::changed);
  const std::int64_t hidden = history["conversations"][1]["hiddenAt"].get<std::int64_t>();
  EXPECT_LE(hidden, chat::now_ms() + 120'000);
  // m3 lies about one minute ahead, inside the two-minute cap, so the cut has to reach past it; a
  // cut at the present moment would leave m3 in the chat.
  EXPECT_GT(hidden, chat::now_ms() + 60'000);
  for (const auto& m : history["messages"]) EXPECT_NE(m["conversationId"], kChat) << m.dump();
}

TEST(SyncApply, CallsAfterDeletionAndCallTexts) {
  auto history = base_history();
  // The `t` is 50 for each call and the history is shared, so only the id, status and text vary
  // between checks.
  auto call = [&](const std::string& id, const std::string& status, const std::string& text) {
    return chat::sync_item_apply(
        history, {{"op", "call"}, {"id", id}, {"t", 50}, {"call", {{"cid", kChat}, {"status", status}, {"text", text}}}},
        from_other(), rules());
  };
  ASSERT_EQ(chat::sync_item_apply(history, {{"op", "calldel"}, {"id", "call:5"}, {"t", 10}}, from_other(), rules()),
            SyncOutcome::changed);
  // The call's `t` of 50 is later than the deletion's 10 and it still loses: a newer stamp does
  // not bring a deleted call back.
  EXPECT_EQ(call("call:5", "call_in", "audio:3"), SyncOutcome::unchanged);  // deleted earlier

  // Accepted texts are `audio` or `video` in lower case, a colon and a number, then optionally
  // another colon and user ids parted by commas. Six digits pass and seven do not, and a separator
  // with nothing after it is refused.
  struct TextCase {
    std::string text;
    SyncOutcome want;
  } texts[] = {
      {"audio:1", SyncOutcome::changed},
      {"video:123456", SyncOutcome::changed},
      {"video:1:" + person(1) + "," + person(2), SyncOutcome::changed},
      {"screen:1", SyncOutcome::unchanged},
      {"Audio:1", SyncOutcome::unchanged},
      {"audio:", SyncOutcome::unchanged},
      {"audio:1234567", SyncOutcome::unchanged},
      {"audio:1x", SyncOutcome::unchanged},
      {"audio:1:", SyncOutcome::unchanged},
      {"audio:1:" + person(1) + ",", SyncOutcome::unchanged},
      {"audio:1:nobody", SyncOutcome::unchanged},
  };
  // A new id for each text, so that a row is never refused merely because an earlier one filed the
  // same call.
  int n = 100;
  for (const auto& c : texts) EXPECT_EQ(call("call:" + std::to_string(n++), "call_in", c.text), c.want) << c.text;
  // The text is valid in these three, which leaves one fault in each: an unknown status, an id
  // without the `call:` prefix, and an id of 85 characters.
  EXPECT_EQ(call("call:300", "call_answered", "audio:1"), SyncOutcome::unchanged);
  EXPECT_EQ(call("nocall:1", "call_in", "audio:1"), SyncOutcome::unchanged);
  EXPECT_EQ(call("call:" + std::string(80, 'x'), "call_in", "audio:1"), SyncOutcome::unchanged);

  // A missed call answered elsewhere takes the received status, text and direction.
  ASSERT_EQ(call("call:2", "call_in", "audio:30"), SyncOutcome::changed);
  auto run = chat::records_of(history["messages"]);
  const json* record = chat::find_by_id(run, "call:2");
  ASSERT_NE(record, nullptr);
  EXPECT_EQ((*record)["status"], "call_in");
  EXPECT_EQ((*record)["text"], "audio:30");
  // The direction follows from the status: `call_in` gives false.
  EXPECT_EQ((*record)["outgoing"], false);
  EXPECT_EQ(call("call:2", "call_out", "audio:31"), SyncOutcome::unchanged);  // no longer missed
}

TEST(SyncApply, SnapshotTakesTheFirstTwoThousand) {
  auto history = base_history();
  json items = json::array();
  for (int i = 0; i < 2000; ++i) items.push_back(json{{"op", "calldel"}, {"id", "call:" + std::to_string(i)}, {"t", 1}});
  // Were this item looked at, the outcome would be wipe, as in the table's snapshot with a wipe;
  // getting `changed` instead shows that the list was cut before it.
  items.push_back(json{{"op", "wipe"}, {"id", kOwnDevice}});  // the 2,001st
  EXPECT_EQ(chat::sync_item_apply(history, {{"op", "snapshot"}, {"items", items}}, from_other(), rules()),
            SyncOutcome::changed);
  // Each calldel has its own id and leaves one stamp, so the count proves that all of the first
  // 2,000 were applied.
  EXPECT_EQ(history["syncStamps"].size(), 2000u);
  EXPECT_EQ(chat::sync_item_apply(history, {{"op", "snapshot"}, {"items", "x"}}, from_other(), rules()),
            SyncOutcome::unchanged);
}

// The items run in order on one history, so whatever is looked up for one of them must be current
// for the next. With a stale view of the messages, the second `call` could be taken for a record
// that the clear has already removed.
TEST(SyncApply, ItemsOfOneSnapshotSeeEachOthersChanges) {
  auto history = base_history();
  history["messages"].push_back(json{{"id", "m9"}, {"conversationId", kChat}, {"createdAt", 9000}});
  const json call{{"op", "call"}, {"id", "call:7"}, {"t", 8000},
                  {"call", {{"cid", kChat}, {"status", "call_missed"}, {"text", "audio:0"}}}};
  const json answered{{"op", "call"}, {"id", "call:7"}, {"t", 8000},
                      {"call", {{"cid", kChat}, {"status", "call_in"}, {"text", "audio:4"}}}};
  json items = json::array({call, answered,
                            {{"op", "clear"}, {"id", kChat}, {"t", 1}, {"at", 8500}},  // takes call:7 and m9 stays
                            {{"op", "unread"}, {"id", kChat}, {"t", 1}},               // seen up to m9
                            call,                                                    // filed again after the clear
                            {{"op", "calldel"}, {"id", "call:7"}, {"t", 2}},
                            answered});                                              // deleted: stays out
  ASSERT_EQ(chat::sync_item_apply(history, {{"op", "snapshot"}, {"items", items}}, from_other(), rules()),
            SyncOutcome::changed);
  for (const auto& m : history["messages"]) EXPECT_NE(m["id"], "call:7");
  // The unread item has no `at`, so it marks the chat as seen up to its newest message. That is m9
  // at 9000, which the clear at 8500 left in place.
  EXPECT_EQ(history["conversations"][1]["deskSeenAt"], 9000);
  EXPECT_EQ(history["conversations"][1]["markedUnread"], false);
}
