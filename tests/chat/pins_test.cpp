// Pinned messages: reading both stored forms, the 50-pin window, the reordering by a list and
// the writing of both keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chat/pins.hpp"

namespace chat = melvok_desktop::chat;
using chat::Json;
using List = std::vector<std::string>;
using namespace nlohmann::literals;

namespace {

// The UUID-shaped id that history_with gives to its one chat. A different id, such as "another
// chat" further down, therefore names a chat the history does not hold.
const std::string kChat = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Builds a history with a single chat out of the given fields. The id is set after the copy, so
// the chat answers to kChat whatever the fields say.
Json history_with(const Json& chat_fields) {
  Json record = chat_fields;
  record["id"] = kChat;
  return Json{{"conversations", Json::array({record})}};
}

// Both ends count: numbered(2, 51) gives the 50 ids m2 to m51.
List numbered(int from, int to) {
  List out;
  for (int i = from; i <= to; ++i) out.push_back("m" + std::to_string(i));
  return out;
}

}  // namespace

TEST(PinnedIdsRead, BothStoredForms) {
  struct Case {
    const char* name;
    Json fields;
    List want;
  };
  // The list text is split at line feeds: "a\n\nb" gives three pieces, and the empty middle one is
  // dropped. An empty text is still a list, one of no pins, so it hides "m1" in the older key. The
  // number 5 is no list, so there "m1" is read.
  const Case cases[] = {
      {"line feeds, empty pieces skipped", R"({"pinnedIds": "a\n\nb"})"_json, {"a", "b"}},
      {"leading and trailing line feeds", R"({"pinnedIds": "\na\n"})"_json, {"a"}},
      {"only the older key", R"({"pinnedMessageId": "m1"})"_json, {"m1"}},
      {"the list wins over the older key", R"({"pinnedIds": "", "pinnedMessageId": "m1"})"_json, {}},
      {"a mistyped list falls back", R"({"pinnedIds": 5, "pinnedMessageId": "m1"})"_json, {"m1"}},
      {"an empty older key", R"({"pinnedMessageId": ""})"_json, {}},
      {"a null older key", R"({"pinnedMessageId": null})"_json, {}},
      {"neither", Json::object(), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(chat::pinned_ids_read(history_with(c.fields), kChat), c.want) << c.name;

  // A chat that is not found and a history without conversations both read as no pins, not as an
  // error.
  const Json unknown = history_with(R"({"pinnedIds": "a"})"_json);
  EXPECT_EQ(chat::pinned_ids_read(unknown, "another chat"), List{});
  const Json empty = Json::object();
  EXPECT_EQ(chat::pinned_ids_read(empty, kChat), List{});
  EXPECT_EQ(empty, Json::object());
}

TEST(PinnedIdsUpdate, KeepsTheNewestFiftyAndMovesARepinToTheEnd) {
  const List fifty = numbered(1, 50);
  // The 51st pin makes the list one too long, so the oldest id at the front, m1, gives way.
  const List with51 = chat::pinned_ids_update(fifty, "m51", true);
  EXPECT_EQ(with51, numbered(2, 51));

  // Pinning m1 again moves it from front to end. The count stays at 50, so m2 is not pushed out.
  List moved = numbered(2, 50);
  moved.push_back("m1");
  EXPECT_EQ(chat::pinned_ids_update(fifty, "m1", true), moved);

  // Unpinning takes out each copy of a repeated id, and pinning leaves one copy at the end. An id
  // that is not in the list changes nothing.
  EXPECT_EQ(chat::pinned_ids_update({"a", "b", "a", "c"}, "a", false), (List{"b", "c"}));
  EXPECT_EQ(chat::pinned_ids_update({"a", "b", "a"}, "a", true), (List{"b", "a"}));
  EXPECT_EQ(chat::pinned_ids_update({"a"}, "z", false), List{"a"});
}

TEST(PinnedIdsOrder, TheOrderFirstThenTheRestThenTheNewestFifty) {
  struct Case {
    const char* name;
    List pinned, order, want;
  };
  // "x" is pinned nowhere, yet its 200 repeats use up the window. If only matching or distinct
  // entries were counted, "b" would be reached and the result would be b, a.
  List late_order(200, "x");
  late_order.push_back("b");  // the 201st entry is not looked at
  const Case cases[] = {
      {"reordered", {"a", "b", "c"}, {"c", "a", "b"}, {"c", "a", "b"}},
      {"unlisted pins follow in their order", {"a", "b", "c", "d"}, {"c"}, {"c", "a", "b", "d"}},
      {"unknown and repeated entries skipped", {"a", "b"}, {"z", "b", "b", "a"}, {"b", "a"}},
      {"only the first 200 entries count", {"a", "b"}, late_order, {"a", "b"}},
      {"empty order", {"a", "b"}, {}, {"a", "b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(chat::pinned_ids_order(c.pinned, c.order), c.want) << c.name;

  // More than 50 ids in: the last 50 of the result stay.
  const List sixty = numbered(1, 60);
  // With this order the full result is m60, m1, m2 up to m59. Cutting it to the last 50 drops the
  // first ten, m60 and m1 to m9, so even ids named by the order can fall out.
  List order = {"m60", "m1"};
  const List got = chat::pinned_ids_order(sixty, order);
  ASSERT_EQ(got.size(), 50u);
  EXPECT_EQ(got.front(), "m10");
  EXPECT_EQ(got.back(), "m59");
}

TEST(PinnedIdsWrite, WritesBothKeysAndLeavesUnknownChats) {
  Json h = history_with(Json::object());
  chat::pinned_ids_write(h, kChat, {"a", "b"});
  // The list key joins the ids with a line feed, while the older key holds the last id alone, the
  // newest pin.
  EXPECT_EQ(h["conversations"][0]["pinnedIds"], "a\nb");
  EXPECT_EQ(h["conversations"][0]["pinnedMessageId"], "b");
  EXPECT_EQ(chat::pinned_ids_read(h, kChat), (List{"a", "b"}));

  const List after = chat::pinned_ids_update(chat::pinned_ids_update(chat::pinned_ids_read(h, kChat), "a", false), "b", false);
  chat::pinned_ids_write(h, kChat, after);
  // No pins are stored as an empty text rather than by removing the key, and the older key becomes
  // null. The next read then finds a list and does not fall back.
  EXPECT_EQ(h["conversations"][0]["pinnedIds"], "");
  EXPECT_TRUE(h["conversations"][0]["pinnedMessageId"].is_null());
  EXPECT_EQ(chat::pinned_ids_read(h, kChat), List{});

  const Json before = h;
  chat::pinned_ids_write(h, "another chat", {"a"});
  EXPECT_EQ(h, before);
}

TEST(StringLists, ReadSkipsNonStringsAndCompareIsExact) {
  // The nested array is skipped whole, so its "c" is not lifted into the result. A document that
  // is no array gives an empty list even if its values are texts.
  EXPECT_EQ(chat::string_list_read(R"(["a", 1, null, "b", ["c"]])"_json), (List{"a", "b"}));
  EXPECT_EQ(chat::string_list_read(R"({"a": "b"})"_json), List{});
  EXPECT_TRUE(chat::string_lists_equal({"a", "b"}, {"a", "b"}));
  // Order and length both count: the same ids in another order differ, and so does a list that
  // merely begins like the other.
  EXPECT_FALSE(chat::string_lists_equal({"a", "b"}, {"b", "a"}));
  EXPECT_FALSE(chat::string_lists_equal({"a"}, {"a", "a"}));
  EXPECT_TRUE(chat::string_lists_equal({}, {}));
}
