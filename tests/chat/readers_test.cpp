// The small readers of the history: the own chat, a chat's record or join entry, strangers'
// chats and requests, timers, group descriptions, lookups by id, profile keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chat/readers.hpp"

using namespace melvok_desktop::chat;
using nlohmann::json;

namespace {

constexpr const char* kChat = "11111111-1111-4111-8111-111111111111";
constexpr const char* kPeer = "22222222-2222-4222-8222-222222222222";

TEST(SelfChat, RecordFirstThenTheFirstJoinedEntry) {
  EXPECT_EQ(self_chat_find(json::object()), std::nullopt);
  // Two records of kind "self" and a join entry compete here. The first record with a text id
  // wins, so the answer is "s1", and the join entries do not come into play.
  History h = {{"conversations", json::array({{{"id", "a"}, {"kind", "direct"}},
                                              {{"id", 7}, {"kind", "self"}},  // an id that is no text is skipped
                                              {{"id", "s1"}, {"kind", "self"}},
                                              {{"id", "s2"}, {"kind", "self"}}})},
               {"joined", {{"j0", {{"kind", "self"}}}}}};
  EXPECT_EQ(self_chat_find(h), "s1");
  // Called without a chat id, conversation_find gives the same answer as self_chat_find.
  EXPECT_EQ(conversation_find(h), "s1");
  h["conversations"] = json::object();  // mistyped: read as empty
  // nlohmann's default object keeps its keys sorted, so "j1" comes before "j2" although it is
  // written after it. The null entry "a" and the group "j0" sort earlier still and are passed
  // over.
  h["joined"] = {{"j2", {{"kind", "self"}}}, {"j1", {{"kind", "self"}}}, {"j0", {{"kind", "group"}}}, {"a", nullptr}};
  EXPECT_EQ(self_chat_find(h), "j1");  // the first entry in key order
  h["joined"] = {{"j0", {{"kind", "group"}}}};
  EXPECT_EQ(self_chat_find(h), std::nullopt);
}

TEST(ChatFind, RecordElseJoinEntryWithItsKind) {
  // kChat has both a record and a join entry, with different kinds, so the checks show which of
  // the two was used.
  const History h = {{"conversations", json::array({{{"id", kChat}, {"kind", "group"}, {"title", "T"}}})},
                     {"joined", {{kChat, {{"kind", "direct"}}}, {"j", {{"kind", "direct"}, {"peer", kPeer}}}, {"n", nullptr}}}};
  const auto record = conversation_find(h, kChat);
  ASSERT_TRUE(record);
  // The joined flag tells a caller where the entry came from: false for a chat record, true for a
  // join entry.
  EXPECT_FALSE(record->joined);
  EXPECT_EQ(record->kind, "group");
  EXPECT_EQ(record->record.at("title"), "T");
  const auto joined = conversation_find(h, "j");
  ASSERT_TRUE(joined);
  EXPECT_TRUE(joined->joined);
  EXPECT_EQ(joined->kind, "direct");
  EXPECT_EQ(joined->record.at("peer"), kPeer);
  // A join entry of null counts as no entry, just like an id that is not there.
  EXPECT_FALSE(conversation_find(h, "n"));
  EXPECT_FALSE(conversation_find(h, "unknown"));
}

TEST(ChatBrief, ThePeerTheMutingAndTheTitle) {
  const History h = {{"conversations", json::array({{{"id", "a"}, {"peerUserId", kPeer}, {"mutedUntil", 99}, {"title", "Ann"}},
                                                    {{"id", "b"}, {"peerUserId", nullptr}, {"mutedUntil", 1.5e12}}})}};
  const auto a = chat_with_history(h, "a");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->peer_user_id, kPeer);
  EXPECT_EQ(a->muted_until, 99);
  EXPECT_EQ(a->title, "Ann");
  const auto b = chat_with_history(h, "b");
  ASSERT_TRUE(b);
  // A null peer reads as no peer rather than as an empty id, while the missing title reads as an
  // empty text.
  EXPECT_EQ(b->peer_user_id, std::nullopt);
  EXPECT_EQ(b->muted_until, 0);  // a float is no time
  EXPECT_EQ(b->title, "");
  EXPECT_FALSE(chat_with_history(h, "c"));
}

// `contact_record_read` (typing signs: a chat of two with a person who is not a contact) and
// `request_waiting` (a stranger's request still waiting) side by side.
TEST(StrangerChats, ContactRecordAndRequestWaiting) {
  struct Case {
    const char* what;
    json chat;     // the chat record, or null for none
    json joined;   // the join entry, or null for none
    json user;     // the peer's users entry, or null for none
    bool asked;    // the chat id is in requestAsked
    bool contact;  // contact_record_read
    bool request;  // request_waiting
  };
  const json direct = {{"id", kChat}, {"kind", "direct"}, {"peerUserId", kPeer}};
  const json peer_only = {{"id", kPeer}, {"displayName", "Somebody"}, {"username", "some"}};
  // Takes the entry by value, so the shared base records stay as they are for the next row.
  auto with = [](json entry, const char* key, json value) {
    entry[key] = std::move(value);
    return entry;
  };
  // The tests part in three ways. Only request_waiting needs the chat id in requestAsked. An alias
  // of blanks, the no-break space included, is a name for contact_record_read but none for
  // request_waiting. And a chat record's "peer" key is read by contact_record_read alone, so there
  // the alias "Ann" makes a contact while the request still waits. Groups and the self chat give
  // false for both.
  const std::vector<Case> cases = {
      {"unknown peer, asked", direct, nullptr, nullptr, true, true, true},
      {"unknown peer, not asked", direct, nullptr, nullptr, false, true, false},
      {"peer known by own names only", direct, nullptr, peer_only, true, true, true},
      {"peer with an alias", direct, nullptr, with(peer_only, "alias", "Ann"), true, false, false},
      {"peer with a contact name", direct, nullptr, with(peer_only, "contactName", "Ann"), true, false, false},
      {"peer with a book name", direct, nullptr, with(peer_only, "bookName", "Ann"), true, false, false},
      {"empty alias", direct, nullptr, with(peer_only, "alias", ""), true, true, true},
      {"alias of blanks", direct, nullptr, with(peer_only, "alias", " \u00A0 "), true, false, true},
      {"alias that is no text", direct, nullptr, with(peer_only, "alias", 5), true, true, true},
      {"no peer", with(direct, "peerUserId", nullptr), nullptr, nullptr, true, true, true},
      {"a record's `peer` is only the contact test's",
       {{"id", kChat}, {"kind", "direct"}, {"peer", kPeer}}, nullptr, with(peer_only, "alias", "Ann"), true, false, true},
      {"group", with(direct, "kind", "group"), nullptr, nullptr, true, false, false},
      {"self", with(direct, "kind", "self"), nullptr, nullptr, true, false, false},
      {"the record wins over the join entry", with(direct, "kind", "group"), {{"kind", "direct"}, {"peer", kPeer}}, nullptr,
       true, false, false},
      {"joined direct, unknown peer", nullptr, {{"kind", "direct"}, {"peer", kPeer}}, nullptr, true, true, true},
      {"joined direct, peer named", nullptr, {{"kind", "direct"}, {"peer", kPeer}}, with(peer_only, "bookName", "B"), true,
       false, false},
      {"joined direct, no peer", nullptr, {{"kind", "direct"}, {"peer", nullptr}}, with(peer_only, "alias", "A"), true, true,
       true},
      {"joined group", nullptr, {{"kind", "group"}, {"peer", nullptr}}, nullptr, true, false, false},
      {"unknown chat", nullptr, nullptr, nullptr, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    History h = json::object();
    // The collections are added only where the row has something for them, so the null rows also
    // cover histories that lack the key. The other chat comes first, so taking the first record
    // instead of the matching one would be noticed.
    if (!c.chat.is_null()) h["conversations"] = json::array({json{{"id", "other"}, {"kind", "direct"}}, c.chat});
    if (!c.joined.is_null()) h["joined"] = {{kChat, c.joined}};
    // The first user has an alias. A lookup that took the wrong entry would see a named contact in
    // rows that expect a stranger.
    if (!c.user.is_null()) h["users"] = json::array({json{{"id", "x"}, {"alias", "X"}}, c.user});
    // Both variants hold another id and a number, so the search must step over entries that do not
    // match or are no text.
    h["requestAsked"] = c.asked ? json::array({"other", 12, kChat}) : json::array({"other", 12});
    EXPECT_EQ(contact_record_read(h, kChat), c.contact);
    EXPECT_EQ(request_waiting(h, kChat), c.request);
  }
}

TEST(StrangerChats, RequestListMustHoldTheIdAsText) {
  // The chat's id is the text "7" but the list holds the number 7, and the two do not match.
  // contact_record_read is still true, as it does not look at that list.
  const History h = {{"conversations", json::array({{{"id", "7"}, {"kind", "direct"}}})}, {"requestAsked", json::array({7})}};
  EXPECT_FALSE(request_waiting(h, "7"));
  EXPECT_TRUE(contact_record_read(h, "7"));
  // A bare text is no list, even when it equals the id.
  EXPECT_FALSE(request_waiting({{"conversations", h["conversations"]}, {"requestAsked", "7"}}, "7"));
}

TEST(ChatTimer, SecondsOrZero) {
  const History h = {{"conversations", json::array({{{"id", "a"}, {"timerSec", 86400}},
                                                    {{"id", "b"}},
                                                    {{"id", "c"}, {"timerSec", "86400"}},
                                                    {{"id", "d"}, {"timerSec", 18446744073709551615ULL}},
                                                    {{"id", "a"}, {"timerSec", 60}}})}};
  EXPECT_EQ(timer_sec(h, "a"), 86400);  // the first record counts
  EXPECT_EQ(timer_sec(h, "b"), 0);
  EXPECT_EQ(timer_sec(h, "c"), 0);
  // The stored value is 2^64 - 1, beyond signed 64 bits. It reads as no timer instead of wrapping
  // round to -1.
  EXPECT_EQ(timer_sec(h, "d"), 0);
  EXPECT_EQ(timer_sec(h, "e"), 0);
  EXPECT_EQ(timer_sec(json::object(), "a"), 0);
}

TEST(GroupDescription, MetaPayloadOfANamedGroup) {
  // The blanks are trimmed before the cut: the 70 letters then give 64. Cutting first would leave
  // two blanks and 62 letters.
  const std::string long_title = "  " + std::string(70, 'T') + " ";
  // Each "é" takes two bytes in UTF-8, so the 500 that are kept make 1000 bytes; the limit counts
  // characters.
  std::string long_desc;
  for (int i = 0; i < 510; ++i) long_desc += "é";
  History h = {{"conversations", json::array({{{"id", "g"},
                                               {"kind", "group"},
                                               {"title", long_title},
                                               {"groupDescription", long_desc},
                                               {"avatarVer", 3},
                                               {"avatarKey", "k"}}})}};
  auto meta = group_description_read(h, "g");
  ASSERT_TRUE(meta);
  std::string cut_desc;
  for (int i = 0; i < 500; ++i) cut_desc += "é";
  EXPECT_EQ(*meta, (json{{"v", 1},
                         {"type", "meta"},
                         {"meta", {{"name", std::string(64, 'T')}, {"desc", cut_desc}, {"pv", 3}, {"pk", "k"}}}}));

  // A reference into the history, so each change below is seen by the next read. Adding a chat to
  // the array could move its elements and leave the reference dangling.
  auto& g = h["conversations"][0];
  g["title"] = " Friends ";
  g["groupDescription"] = "";
  g["avatarVer"] = 0;
  // An empty description is left out of the payload. Version 0 is sent as "pv", but without "pk",
  // although avatarKey still holds "k".
  EXPECT_EQ(group_description_read(h, "g")->at("meta"), (json{{"name", "Friends"}, {"pv", 0}}));
  g["avatarVer"] = -1;
  g.erase("groupDescription");
  // A negative version drops both picture fields, and a missing description is treated like an
  // empty one.
  EXPECT_EQ(group_description_read(h, "g")->at("meta"), (json{{"name", "Friends"}}));
  g["avatarVer"] = 2;
  g["avatarKey"] = nullptr;
  // A version above 0 is sent even when there is no key to go with it; only "pk" is left out.
  EXPECT_EQ(group_description_read(h, "g")->at("meta"), (json{{"name", "Friends"}, {"pv", 2}}));

  // A title of blanks is empty once trimmed, and a group without a name gives no payload. The same
  // holds for a chat that is no group and for an unknown id.
  g["title"] = " \t ";
  EXPECT_FALSE(group_description_read(h, "g"));
  g["title"] = "Friends";
  g["kind"] = "direct";
  EXPECT_FALSE(group_description_read(h, "g"));
  EXPECT_FALSE(group_description_read(h, "x"));
}

TEST(ChatKind, GroupByRecordElseByJoinEntry) {
  // "b" is a direct chat by its record and a group by its join entry, which tests the order of the
  // two sources.
  const History h = {{"conversations", json::array({{{"id", "a"}, {"kind", "group"}}, {{"id", "b"}, {"kind", "direct"}}})},
                     {"joined", {{"b", {{"kind", "group"}}}, {"c", {{"kind", "group"}}}, {"d", {{"kind", "direct"}}}}}};
  EXPECT_TRUE(chat_is_group(h, "a"));
  EXPECT_FALSE(chat_is_group(h, "b"));  // the record decides
  EXPECT_TRUE(chat_is_group(h, "c"));
  EXPECT_FALSE(chat_is_group(h, "d"));
  EXPECT_FALSE(chat_is_group(h, "e"));
}

TEST(FindById, FirstObjectWithThatTextId) {
  // The text, the number and the object with the number 1 as its id are all passed over. Of the
  // two entries with the id "1", the first is returned.
  const json list = json::array({"x", 4, {{"id", 1}}, {{"id", "1"}, {"n", 1}}, {{"id", "1"}, {"n", 2}}});
  const auto* found = json_find_by_id("1", list);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->at("n"), 1);
  EXPECT_EQ(json_find_by_id("2", list), nullptr);
  EXPECT_EQ(json_find_by_id("1", json{{"id", "1"}}), nullptr);  // no array
}

TEST(ProfileKeys, OnlyAFullKeyWithAVersion) {
  // A full key has exactly 44 characters; the rows with 43 and 45 are refused.
  const std::string key(44, 'k');
  struct Case {
    json entry;
    std::optional<ProfileKey> read;
  };
  // The version must be an integer above 0, so 3.0 is refused although its value is whole.
  const std::vector<Case> cases = {
      {{{"id", kPeer}, {"profileKey", key}, {"keyVersion", 3}}, ProfileKey{3, key}},
      {{{"id", kPeer}, {"profileKey", key}, {"keyVersion", 0}}, std::nullopt},
      {{{"id", kPeer}, {"profileKey", key}, {"keyVersion", -2}}, std::nullopt},
      {{{"id", kPeer}, {"profileKey", key}, {"keyVersion", 3.0}}, std::nullopt},
      {{{"id", kPeer}, {"profileKey", key}}, std::nullopt},
      {{{"id", kPeer}, {"profileKey", key.substr(1)}, {"keyVersion", 3}}, std::nullopt},
      {{{"id", kPeer}, {"profileKey", key + "k"}, {"keyVersion", 3}}, std::nullopt},
      {{{"id", kPeer}, {"profileKey", nullptr}, {"keyVersion", 3}}, std::nullopt},
      {{{"id", kPeer}, {"keyVersion", 3}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry.dump());
    // A second, valid entry for the same person follows each tested one. When the first entry is
    // unusable the answer is nothing, not version 9: the search stops at the first match.
    const History h = {{"users", json::array({c.entry, {{"id", kPeer}, {"profileKey", key}, {"keyVersion", 9}}})}};
    EXPECT_EQ(user_profile_key_read(h, kPeer), c.read);
  }
  EXPECT_EQ(user_profile_key_read(json::object(), kPeer), std::nullopt);
}

}  // namespace
