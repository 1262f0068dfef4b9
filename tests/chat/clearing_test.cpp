// Whole-chat changes: forgetting, clearing up to a time, seen marks, call summaries, removed
// gone groups, and the tests on message ids.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "chat/clearing.hpp"

namespace md = melvok_desktop;
namespace chat = melvok_desktop::chat;
using chat::Json;
using List = std::vector<std::string>;
using namespace nlohmann::literals;

namespace {

const std::string kChat = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string kOther = "16fd2706-8baf-433b-82eb-8c7fada847da";
const std::string kUser = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// A null time leaves createdAt out of the record altogether, which is how the tests build a
// message without a time. The parameter is a Json so that floats can be passed as well.
Json message(const std::string& id, const std::string& chat, Json created, const std::string& status = "received") {
  Json m = {{"id", id}, {"conversationId", chat}, {"status", status}};
  if (!created.is_null()) m["createdAt"] = std::move(created);
  return m;
}

// An entry without a text id, or one that is no object, shows as "?", so stray entries stay
// visible in the expected lists.
List ids_of(const Json& records) {
  List out;
  for (const Json& r : records) out.push_back(chat::text_or(r, "id", "?"));
  return out;
}

}  // namespace

TEST(ChatForget, RemovesTheChatAndNothingOfOthers) {
  // Which reactions go depends on their age, so the clock is fixed and their times are given
  // relative to it.
  constexpr std::int64_t kNow = 1'700'000'000'000;
  md::set_clock(std::make_shared<md::ManualClock>(kNow, 1000));
  Json h = Json::object();
  // The stray text belongs to no chat and must survive the removal.
  h["messages"] = Json::array({message("a1", kChat, 1), message("b1", kOther, 2), message("a2", kChat, 3), "junk"});
  // Two records share the forgotten id, and both must go, not just the first.
  h["conversations"] = Json::array({Json{{"id", kOther}}, Json{{"id", kChat}}, Json{{"id", kChat}, {"copy", true}}});
  h["joined"] = Json{{kChat, {{"kind", "direct"}}}, {kOther, {{"kind", "group"}}}};
  // The first reaction is one hour old and the second 25 hours, both on messages that are being
  // forgotten. The third is very old, but its message remains, so age alone does not remove a
  // reaction.
  h["reactions"] = Json::array({
      Json{{"messageId", "a1"}, {"conversationId", kChat}, {"at", kNow - 3'600'000}},
      Json{{"messageId", "a2"}, {"conversationId", kChat}, {"at", kNow - 90'000'000}},
      Json{{"messageId", "b1"}, {"conversationId", kOther}, {"at", 1}},
  });
  h["unknownKey"] = "kept";
  chat::chat_forget(h, kChat);
  // Put back before the checks, because a failed ASSERT returns at once and would leave the fixed
  // clock to later tests.
  md::set_clock(nullptr);
  EXPECT_EQ(ids_of(h["messages"]), (List{"b1", "?"}));
  EXPECT_EQ(h["conversations"], Json::array({Json{{"id", kOther}}}));
  EXPECT_EQ(h["joined"], (Json{{kOther, {{"kind", "group"}}}}));
  // The young reaction on a forgotten message stays until a later prune; the day-old one goes.
  ASSERT_EQ(h["reactions"].size(), 2u);
  EXPECT_EQ(h["reactions"][0]["messageId"], "a1");
  EXPECT_EQ(h["reactions"][1]["messageId"], "b1");
  EXPECT_EQ(h["unknownKey"], "kept");
}

// Messages and conversations become empty arrays whatever they held, while a `joined` that is no
// object is left as it was. The comparison covers the whole history, so no reactions key may
// appear either.
TEST(ChatForget, MistypedCollectionsAreReplacedAndJoinedLeftWhenNoObject) {
  Json h = R"({"messages": {"x": 1}, "conversations": 3, "joined": ["a"]})"_json;
  chat::chat_forget(h, kChat);
  EXPECT_EQ(h, R"({"messages": [], "conversations": [], "joined": ["a"]})"_json);
}

TEST(ChatHistoryClear, RemovesUpToAndIncludingTheTime) {
  Json h = Json::object();
  // With a limit of 100, the message at 100 goes and the one at 101 stays. A message without an
  // integer time goes as well, even though 1.5e12 is far above the limit.
  h["messages"] = Json::array({message("at-t", kChat, 100), message("after", kChat, 101), message("before", kChat, 99),
                               message("no time", kChat, nullptr), message("float time", kChat, 1.5e12),
                               message("other chat", kOther, 50)});
  h["conversations"] = Json::array({Json{{"id", kChat}, {"lastText", "hi"}, {"lastAt", 100}}});
  chat::chat_history_clear(h, kChat, 100);
  EXPECT_EQ(ids_of(h["messages"]), (List{"after", "other chat"}));
  // Only the text of the summary is emptied; lastAt keeps its value, and clearedAt records the
  // limit.
  EXPECT_EQ(h["conversations"][0], (Json{{"id", kChat}, {"lastText", ""}, {"lastAt", 100}, {"clearedAt", 100}}));
}

TEST(ChatHistoryClear, TheSummaryStaysWhenNewerAndUnknownChatsOnlyLoseMessages) {
  struct Case {
    const char* name;
    Json record;
    Json want;
  };
  // The text stays only when lastAt is an integer above the limit, as 101 is above 100. A missing
  // or float lastAt reads as 0, so even 500.5 does not protect the text, and the float itself is
  // left unchanged in the record. clearedAt is set in each case.
  const Case cases[] = {
      {"newer summary", Json{{"id", kChat}, {"lastText", "hi"}, {"lastAt", 101}},
       Json{{"id", kChat}, {"lastText", "hi"}, {"lastAt", 101}, {"clearedAt", 100}}},
      {"no lastAt reads 0", Json{{"id", kChat}, {"lastText", "hi"}},
       Json{{"id", kChat}, {"lastText", ""}, {"clearedAt", 100}}},
      {"lastAt a float reads 0", Json{{"id", kChat}, {"lastText", "hi"}, {"lastAt", 500.5}},
       Json{{"id", kChat}, {"lastText", ""}, {"lastAt", 500.5}, {"clearedAt", 100}}},
  };
  for (const auto& c : cases) {
    Json h = {{"conversations", Json::array({c.record})}};
    chat::chat_history_clear(h, kChat, 100);
    EXPECT_EQ(h["conversations"][0], c.want) << c.name;
    // The history had no messages key, so clearing also creates the empty collection.
    EXPECT_EQ(h["messages"], Json::array()) << c.name;
  }
  // The chat has a message but no record: the message goes, and no record is made just to hold
  // clearedAt.
  Json h = {{"messages", Json::array({message("m", kChat, 5)})}};
  chat::chat_history_clear(h, kChat, 10);
  EXPECT_EQ(h["messages"], Json::array());
  EXPECT_EQ(h["conversations"], Json::array());
}

// The mark becomes the later of the given time and 500, the time of the chat's newest message: 300
// gives 500, and 800 stays 800. It can also move back, from 900 to 500. The result is true when
// the mark or the unread flag had to change.
TEST(ChatSeenMark, SeenUpToTheLaterOfTheTimeAndTheNewestMessage) {
  struct Case {
    const char* name;
    Json record;
    std::int64_t t;
    bool changed;
    Json desk_seen;
    bool marked_unread_after;
  };
  // The chat's newest message is at 500.
  const Case cases[] = {
      {"first mark", Json{{"id", kChat}}, 300, true, 500, false},
      {"time past the newest", Json{{"id", kChat}}, 800, true, 800, false},
      {"already right", Json{{"id", kChat}, {"deskSeenAt", 500}}, 300, false, 500, false},
      {"marked unread, mark already right", Json{{"id", kChat}, {"deskSeenAt", 500}, {"markedUnread", true}}, 300, true, 500,
       false},
      {"a later mark is lowered to the newest", Json{{"id", kChat}, {"deskSeenAt", 900}}, 300, true, 500, false},
      {"a float mark is rewritten", Json{{"id", kChat}, {"deskSeenAt", 500.0}}, 300, true, 500, false},
      {"markedUnread not a boolean stays", Json{{"id", kChat}, {"deskSeenAt", 500}, {"markedUnread", "yes"}}, 300, false, 500,
       false},
  };
  for (const auto& c : cases) {
    Json h = Json::object();
    // Two decoys are later than 500: a message of another chat at 9,000 and one of this chat with
    // the float time 7,000.5. Neither may count as the newest.
    h["messages"] = Json::array({message("m1", kChat, 500), message("m2", kChat, 400), message("o", kOther, 9'000),
                                 message("f", kChat, 7'000.5)});
    h["conversations"] = Json::array({c.record});
    EXPECT_EQ(chat::chat_seen_mark(h, kChat, c.t), c.changed) << c.name;
    const Json& chat_after = h["conversations"][0];
    EXPECT_EQ(chat_after["deskSeenAt"], c.desk_seen) << c.name;
    // The JSON library treats 500.0 and 500 as equal, so the comparison above would pass for a
    // float; the type has to be checked separately.
    EXPECT_TRUE(chat_after["deskSeenAt"].is_number_integer()) << c.name;
    // Some rows have no markedUnread, and reading a missing key through a const reference is not
    // allowed, so `contains` comes first. The row with "yes" is left out here because its flag is
    // no boolean.
    if (chat_after.contains("markedUnread") && chat_after["markedUnread"].is_boolean()) {
      EXPECT_EQ(chat_after["markedUnread"], c.marked_unread_after) << c.name;
    }
  }
}

TEST(ChatSeenMark, TwiceWithTheSameTimeChangesOnceAndUnknownChatsNever) {
  // There are no messages, so the given time alone sets the mark.
  Json h = {{"conversations", Json::array({Json{{"id", kChat}, {"markedUnread", true}}})}};
  EXPECT_TRUE(chat::chat_seen_mark(h, kChat, 40));
  EXPECT_EQ(h["conversations"][0], (Json{{"id", kChat}, {"markedUnread", false}, {"deskSeenAt", 40}}));
  // A second identical call reports no change, since the mark is already right and the unread flag
  // already cleared.
  EXPECT_FALSE(chat::chat_seen_mark(h, kChat, 40));
  EXPECT_FALSE(chat::chat_seen_mark(h, kOther, 40));
  // Marking an unknown chat must not add a record for it.
  EXPECT_EQ(h["conversations"].size(), 1u);
}

// Text and time are decided separately: the time never goes back, while the text is kept only if
// it is a non-empty text with a later time than the call.
TEST(ChatCallSummary, ANewerSummaryStays) {
  struct Case {
    const char* name;
    Json record;
    const char* status;
    std::int64_t at;
    Json want_text, want_at;
  };
  const std::string missed(chat::kMissedCallSummary), call(chat::kCallSummary);
  // A missed call at 100 meeting an empty summary at 200 writes its text but leaves the time at
  // 200. At equal times the call wins. Only the exact status "call_missed" gives the missed-call
  // text; "call_missedx" is treated as an ordinary call.
  const Case cases[] = {
      {"missed call older than a summary", Json{{"id", kChat}, {"lastText", "hello"}, {"lastAt", 200}}, "call_missed", 100,
       "hello", 200},
      {"missed call older than an empty summary", Json{{"id", kChat}, {"lastText", ""}, {"lastAt", 200}}, "call_missed", 100,
       missed, 200},
      {"call newer than a summary", Json{{"id", kChat}, {"lastText", "hello"}, {"lastAt", 200}}, "call_in", 300, call, 300},
      {"call at the summary's time", Json{{"id", kChat}, {"lastText", "hello"}, {"lastAt", 200}}, "call_out", 200, call, 200},
      {"no summary yet", Json{{"id", kChat}}, "call_missed", 100, missed, 100},
      {"summary not a text", Json{{"id", kChat}, {"lastText", 5}, {"lastAt", 200}}, "call_in", 100, call, 200},
      {"any other word is a call", Json{{"id", kChat}}, "call_missedx", 10, call, 10},
  };
  for (const auto& c : cases) {
    Json h = {{"conversations", Json::array({c.record})}};
    chat::chat_call_summary(h, kChat, c.status, c.at);
    EXPECT_EQ(h["conversations"][0]["lastText"], c.want_text) << c.name;
    EXPECT_EQ(h["conversations"][0]["lastAt"], c.want_at) << c.name;
  }
  // A call in a chat without a record creates none.
  Json h = {{"conversations", Json::array()}};
  chat::chat_call_summary(h, kChat, "call_in", 1);
  EXPECT_EQ(h["conversations"], Json::array());
}

TEST(CallEventRecord, HoldsItsEightKeys) {
  const Json r = chat::call_event_record("call-1", kChat, kUser, "call_missed", "{\"v\":1}", 1'700, false);
  // The whole object is compared, so an extra key fails as much as a missing one. senderDeviceId
  // is present but empty.
  EXPECT_EQ(r, (Json{{"id", "call-1"},
                     {"conversationId", kChat},
                     {"senderUserId", kUser},
                     {"senderDeviceId", ""},
                     {"text", "{\"v\":1}"},
                     {"createdAt", 1'700},
                     {"outgoing", false},
                     {"status", "call_missed"}}));
  // Needed besides the comparison above, in which a float 1700.0 would count as equal.
  EXPECT_TRUE(r["createdAt"].is_number_integer());
}

// The list acts as a queue of at most 500 different ids: a new one goes to the end, and the oldest
// drops from the front.
TEST(GoneRemoved, KeepsTheNewestFiveHundredOnce) {
  auto uuid = [](int i) {
    // Room for the 36 characters of a UUID and the closing zero.
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", i);
    return std::string(text);
  };
  // The mistyped value must be replaced by a list when the first id is added.
  Json h = R"({"goneRemoved": "mistyped"})"_json;
  for (int i = 0; i < 500; ++i) chat::gone_removed_add(h, uuid(i));
  ASSERT_EQ(h["goneRemoved"].size(), 500u);
  chat::gone_removed_add(h, uuid(7));
  EXPECT_EQ(h["goneRemoved"].size(), 500u);
  // Adding an id that is already listed does not move it. Had it gone to the end, uuid(8) would
  // stand at this place.
  EXPECT_EQ(h["goneRemoved"][7], uuid(7));
  chat::gone_removed_add(h, uuid(500));
  ASSERT_EQ(h["goneRemoved"].size(), 500u);
  // The 501st different id pushes out uuid(0), so the list now runs from uuid(1) to uuid(500).
  EXPECT_EQ(h["goneRemoved"].front(), uuid(1));
  EXPECT_EQ(h["goneRemoved"].back(), uuid(500));

  Json small = Json::object();
  chat::gone_removed_add(small, "not-a-uuid");
  // An id that is no UUID is refused before the list is created, so the history stays without the
  // key.
  EXPECT_EQ(small, Json::object());
  chat::gone_removed_add(small, kChat);
  EXPECT_EQ(small["goneRemoved"], Json::array({kChat}));
}

TEST(MessageIdTests, TakenDeletedAndNewest) {
  // "twice" has a live record followed by a deleted one, which separates a test that stops at the
  // first match from one that looks at them all.
  const Json messages = Json::array({
      message("here", kChat, 10),
      message("elsewhere", kOther, 20),
      message("tomb", kChat, 30, "deleted"),
      message("twice", kChat, 40),
      message("twice", kChat, 41, "deleted"),
      Json{{"id", "no chat"}},
  });
  struct Case {
    const char* id;
    bool taken, deleted;
  };
  // An id is taken when a record with it belongs to another chat or is deleted; a live record in
  // the same chat does not take it. For "twice" the later deleted record makes it taken, but the
  // first record decides the deleted test, which says no. A record without a chat counts as
  // belonging to another one.
  const Case cases[] = {
      {"here", false, false},      {"elsewhere", true, false}, {"tomb", true, true},
      {"twice", true, false},      {"absent", false, false},   {"no chat", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chat::message_id_taken(messages, c.id, kChat), c.taken) << c.id;
    EXPECT_EQ(chat::message_is_deleted(messages, c.id, kChat), c.deleted) << c.id;
  }
  EXPECT_FALSE(chat::message_id_taken(Json::object(), "here", kChat));
  // The same id asked for in another chat is not deleted: the chat has to match too.
  EXPECT_FALSE(chat::message_is_deleted(messages, "tomb", kOther));

  // The records carry rising traps: "c" has the latest time of this chat but is outgoing, "d" has
  // the text "true" where a boolean belongs, and the last two have no text id.
  Json incoming = Json::array({
      message("a", kChat, 100),
      message("b", kChat, 300),
      Json{{"id", "c"}, {"conversationId", kChat}, {"createdAt", 900}, {"outgoing", true}},
      Json{{"id", "d"}, {"conversationId", kChat}, {"createdAt", 800}, {"outgoing", "true"}},
      message("e", kChat, 1'000.5),
      message("f", kOther, 5'000),
      Json{{"conversationId", kChat}, {"createdAt", 700}},
      Json{{"id", 9}, {"conversationId", kChat}, {"createdAt", 600}},
  });
  struct Newest {
    const char* name;
    List ids;
    std::optional<std::int64_t> want;
  };
  // Only the boolean true marks a record as outgoing, so "d" still counts, with 800. The empty id
  // matches both the record without an id and the one whose id is the number 9, and the later of
  // their times, 700 and 600, is returned. When nothing usable matches, the result is empty, not
  // zero.
  const Newest newest[] = {
      {"the newer of two", {"a", "b"}, 300},
      {"outgoing skipped", {"a", "c"}, 100},
      {"outgoing only when the boolean true", {"d"}, 800},
      {"a float time is skipped", {"e"}, std::nullopt},
      {"another chat's record", {"f"}, std::nullopt},
      {"records without a string id answer to \"\"", {""}, 700},
      {"nothing listed", {}, std::nullopt},
  };
  for (const auto& c : newest) EXPECT_EQ(chat::incoming_newest_at(incoming, kChat, c.ids), c.want) << c.name;
}
