// The chat list's two rules: a filed message brings its chat's summary up to date (making the
// record when there is none), and the duress view shows only the chats listed for it.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "chat/chat_list.hpp"
#include "chat/own_lists/own_lists.hpp"

namespace chat = melvok_desktop::chat;
using chat::Json;
using List = std::vector<std::string>;
using namespace nlohmann::literals;

namespace {

// Three different ids, so that a wrong peer in a record shows whether it came from the sender, the
// joined entry or the chat itself.
const std::string kChat = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string kSender = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
const std::string kPeer = "16fd2706-8baf-433b-82eb-8c7fada847da";

// Builds a history whose only conversation is kChat's, with the given fields added to its id.
Json history_with(const Json& fields) {
  Json record = fields;
  record["id"] = kChat;
  return Json{{"conversations", Json::array({record})}};
}

}  // namespace

// The summary is taken without comparing times, while deskSeenAt and hiddenAt each follow their
// own rule. The whole record is compared, so a field added or dropped by mistake fails too.
TEST(ChatSummaryTouch, AKnownChatTakesTheMessage) {
  struct Case {
    const char* name;
    Json fields;
    bool own;
    Json want;  // the record after a message at 1000
  };
  // A received message at 1000 sets a missing or null deskSeenAt to 999, one before the message,
  // so the mark stays behind it; a value already there is kept, even a mistyped one. An integer
  // hiddenAt is cleared only when it is below the message's time: 999 is, 1000 is not. A hiddenAt
  // that is no integer is cleared whatever its size, as 5000.5 shows.
  const Case cases[] = {
      {"received, no deskSeenAt", Json::object(), false, R"({"deskSeenAt": 999})"_json},
      {"received, deskSeenAt null", R"({"deskSeenAt": null})"_json, false, R"({"deskSeenAt": 999})"_json},
      {"received, deskSeenAt set", R"({"deskSeenAt": 5})"_json, false, R"({"deskSeenAt": 5})"_json},
      {"received, deskSeenAt mistyped stays", R"({"deskSeenAt": "x"})"_json, false, R"({"deskSeenAt": "x"})"_json},
      {"own, no deskSeenAt", Json::object(), true, Json::object()},
      {"hidden at the message's time stays", R"({"deskSeenAt": 5, "hiddenAt": 1000})"_json, false,
       R"({"deskSeenAt": 5, "hiddenAt": 1000})"_json},
      {"hidden a millisecond earlier comes back", R"({"deskSeenAt": 5, "hiddenAt": 999})"_json, false,
       R"({"deskSeenAt": 5, "hiddenAt": null})"_json},
      {"hidden later stays", R"({"hiddenAt": 2000})"_json, true, R"({"hiddenAt": 2000})"_json},
      {"hidden by a text comes back", R"({"hiddenAt": "yes"})"_json, true, R"({"hiddenAt": null})"_json},
      {"hidden by a float comes back", R"({"hiddenAt": 5000.5})"_json, true, R"({"hiddenAt": null})"_json},
      {"not hidden", R"({"hiddenAt": null})"_json, true, R"({"hiddenAt": null})"_json},
  };
  for (const auto& c : cases) {
    Json h = history_with(c.fields);
    // The old summary is later than the message at 1000, so the expected "hi" proves that an older
    // message replaces it as well.
    h["conversations"][0]["lastText"] = "newer";
    h["conversations"][0]["lastAt"] = 5000;
    chat::chat_summary_touch(h, kChat, kSender, c.own, "hi", 1000);
    Json want = c.want;
    want["id"] = kChat;
    want["lastText"] = "hi";  // no comparison with the old summary
    want["lastAt"] = 1000;
    EXPECT_EQ(h["conversations"][0], want) << c.name;
    EXPECT_EQ(h["conversations"].size(), 1u) << c.name;
  }
}

// The new record's kind and peer come from two separate choices, each with its own fallback, and
// the table crosses them.
TEST(ChatSummaryTouch, AChatWithoutARecordGetsOneFromItsJoinedEntry) {
  struct Case {
    const char* name;
    // Stored in the history only when it is not null, so a null here means that the history has no
    // `joined` key at all.
    Json joined;  // the `joined` entry of the chat, null for none
    bool own;
    const char* kind;
    Json peer;
  };
  // Only the exact words "group" and "self" give those kinds; anything else becomes "direct". For
  // a direct chat a text peer wins over the sender, but it must be a UUID: "someone" ends as null
  // and does not fall back to kSender. With a peer that is missing or no text, the sender of a
  // received message is used, and an own message leaves null.
  const Case cases[] = {
      {"own message, no entry", nullptr, true, "direct", nullptr},
      {"received, no entry", nullptr, false, "direct", kSender},
      {"direct entry with its peer", Json{{"kind", "direct"}, {"peer", kPeer}}, false, "direct", kPeer},
      {"direct entry with its peer, own", Json{{"kind", "direct"}, {"peer", kPeer}}, true, "direct", kPeer},
      {"group whatever its peer", Json{{"kind", "group"}, {"peer", kPeer}}, false, "group", nullptr},
      {"self", Json{{"kind", "self"}}, true, "self", nullptr},
      {"another word", Json{{"kind", "Group"}, {"peer", kPeer}}, false, "direct", kPeer},
      {"kind not a text", Json{{"kind", 5}}, false, "direct", kSender},
      {"peer not a text", Json{{"kind", "direct"}, {"peer", 5}}, false, "direct", kSender},
      {"peer no UUID", Json{{"kind", "direct"}, {"peer", "someone"}}, false, "direct", nullptr},
      {"entry not an object", Json("group"), false, "direct", kSender},
  };
  for (const auto& c : cases) {
    // An object stands where the array belongs; it has to be replaced before a record can be
    // added.
    Json h = R"({"conversations": {"mistyped": true}})"_json;
    if (!c.joined.is_null()) h["joined"] = Json{{kChat, c.joined}};
    chat::chat_summary_touch(h, kChat, kSender, c.own, "hi", 1000);
    // An own message counts as seen at once, with deskSeenAt 1000, while a received one gets 999.
    // Unread starts at 0 in both cases.
    const Json want = {{"id", kChat},          {"kind", c.kind},  {"peerUserId", c.peer},
                       {"lastText", "hi"},     {"lastAt", 1000},  {"unread", 0},
                       {"deskSeenAt", c.own ? 1000 : 999}};
    ASSERT_EQ(h["conversations"].size(), 1u) << c.name;
    EXPECT_EQ(h["conversations"][0], want) << c.name;
  }
}

TEST(ChatSummaryTouch, EdgesOfTheNewRecord) {
  // A chat id that is no UUID text is not recorded.
  Json h = Json::object();
  // The collection is still created as an empty array; only the record is refused.
  chat::chat_summary_touch(h, "chat-1", kSender, false, "hi", 1000);
  EXPECT_EQ(h["conversations"], Json::array());
  // A sender that is no UUID text is not taken as the other person.
  chat::chat_summary_touch(h, kChat, "someone", false, "hi", 1000);
  EXPECT_TRUE(h["conversations"][0]["peerUserId"].is_null());
  // Just before the smallest time is that time.
  Json low = Json::object();
  // The mark for a received message is its time less one, which would overflow here, so it has to
  // stop at the smallest value.
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  chat::chat_summary_touch(low, kChat, kSender, false, "hi", kMin);
  EXPECT_EQ(low["conversations"][0]["deskSeenAt"], kMin);
}

// Entries that are no strings are skipped, and a list or parent of the wrong type reads as an
// empty list.
TEST(DuressVisibleRead, TheStringsOfTheList) {
  EXPECT_EQ(chat::duress_visible_read(R"({"own": {"duress_visible": ["a", 5, null, "b"]}})"_json), (List{"a", "b"}));
  EXPECT_EQ(chat::duress_visible_read(R"({"own": {"duress_visible": "a"}})"_json), List{});
  EXPECT_EQ(chat::duress_visible_read(R"({"own": []})"_json), List{});
  EXPECT_EQ(chat::duress_visible_read(Json::object()), List{});
}

// The duress view is state shared by the whole process. Leaving it in TearDown also covers a test
// that stops at a failed ASSERT, so the next test starts with the view closed.
class DuressHides : public ::testing::Test {
 protected:
  void TearDown() override { chat::duress_leave(); }
};

// While the view is closed nothing is hidden, not even an empty id, although the list of shown
// chats is empty too. That empty list means "hide everything" only once the view is open.
TEST_F(DuressHides, ClosedShowsEveryChat) {
  ASSERT_FALSE(chat::duress_active.load()) << "the duress view starts closed";
  EXPECT_FALSE(chat::duress_hides(kChat));
  EXPECT_FALSE(chat::duress_hides(""));
  EXPECT_EQ(chat::duress_shown(), List{});
}

TEST_F(DuressHides, OpenShowsOnlyTheKeptChats) {
  struct Case {
    const char* name;
    List visible;
    bool hidden;
  };
  // Ids match byte for byte: a different letter case, a trailing space or a prefix of 35
  // characters does not count as listed. An empty list hides the chat.
  const Case cases[] = {
      {"listed", List{"x", kChat}, false},
      {"not listed", List{"x"}, true},
      {"empty list", List{}, true},
      {"listed in another case", List{"0F8FAD5B-D9CB-469F-A165-70867728950E"}, true},
      {"listed with a space", List{kChat + " "}, true},
      {"a prefix listed", List{kChat.substr(0, 35)}, true},
  };
  for (const auto& c : cases) {
    // The view is entered again without leaving it first, so each list must replace the one
    // before; the first row lists kChat and the second expects it hidden.
    chat::duress_enter(c.visible);
    EXPECT_TRUE(chat::duress_active.load()) << c.name;
    EXPECT_EQ(chat::duress_hides(kChat), c.hidden) << c.name;
    EXPECT_EQ(chat::duress_shown(), c.visible) << c.name;
  }
  // An id with a zero byte inside compares as all its bytes.
  const std::string with_zero("ab\0cd", 5);
  chat::duress_enter({with_zero});
  EXPECT_FALSE(chat::duress_hides(with_zero));
  // A comparison that ended at the zero byte would take "ab" for the listed id.
  EXPECT_TRUE(chat::duress_hides(std::string_view("ab", 2)));
}

TEST_F(DuressHides, LeavingShowsEveryChatAgainAndForgetsTheList) {
  chat::duress_enter({kChat});
  // Proves that the view is really hiding chats; without this the checks after leaving would pass
  // even if entering had done nothing.
  ASSERT_TRUE(chat::duress_hides(kPeer));
  chat::duress_leave();
  EXPECT_FALSE(chat::duress_active.load());
  EXPECT_FALSE(chat::duress_hides(kPeer));
  EXPECT_EQ(chat::duress_shown(), List{});
  // Opened again with another list, the old one is gone.
  chat::duress_enter({kPeer});
  EXPECT_TRUE(chat::duress_hides(kChat));
  EXPECT_FALSE(chat::duress_hides(kPeer));
}

// The chats chosen for the duress view stay on this computer: the own lists this device sends
// to its other devices do not carry them, and a list received from one leaves them alone.
TEST(DuressVisibleList, TheOwnListsSyncNeitherSendsNorChangesIt) {
  namespace ol = chat::own_lists;
  // kChat stands only in the duress list, and the folder added next holds kPeer, so finding kChat
  // in a sent body can only mean that the duress list went along.
  Json h = Json{{"own", {{"duress_visible", Json::array({kChat})}, {"quick", Json::array({"On my way"})}}}};
  ol::own_list_edit(h, ol::OwnList::folders, Json::array({{{"name", "Work"}, {"chats", Json::array({kPeer})}}}));
  for (const auto list : {ol::OwnList::folders, ol::OwnList::quick}) {
    const std::string sent = ol::own_list_body(h, list).dump();
    // Searching the dumped text finds a leak at any depth and under any key.
    EXPECT_EQ(sent.find(kChat), std::string::npos) << sent;
    EXPECT_EQ(sent.find("duress"), std::string::npos) << sent;
  }
  // The duress_visible key rides along in an otherwise valid quick list. The list is taken, as the
  // true result shows, but the extra key must not replace the local choice.
  const Json received = {{"op", "quick"}, {"t", 4'000'000'000'000}, {"list", Json::array({"Later"})},
                         {"duress_visible", Json::array({kPeer})}};
  EXPECT_TRUE(ol::own_list_receive(h, received));
  EXPECT_EQ(chat::duress_visible_read(h), List{kChat});
}
