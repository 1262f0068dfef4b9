// Reactions: one person's state on one message replaced whole, older changes never winning,
// and the pruning after a chat went, on the wall clock.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "chat/reactions.hpp"

namespace md = melvok_desktop;
namespace chat = melvok_desktop::chat;
using chat::Json;
using List = std::vector<std::string>;
using namespace nlohmann::literals;

namespace {

const std::string kChat = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string kUser = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
const std::string kOther = "16fd2706-8baf-433b-82eb-8c7fada847da";
const std::string kMessage = "0f8fad5b-d9cb-469f-a165-70867728950e:1700000000000:96354";
const std::string kThumb = "\xF0\x9F\x91\x8D";   // 👍
const std::string kHeart = "\xE2\x9D\xA4";       // ❤

// Builds a stored record with the same fields that reactions_set writes, so that whole records can
// be compared.
Json reaction(const std::string& user, const std::string& emoji, std::int64_t at, const std::string& message = kMessage) {
  return Json{{"messageId", message}, {"userId", user}, {"conversationId", kChat}, {"emoji", emoji}, {"at", at}};
}

// The emoji of one person's records on the message, in array order.
List emoji_of(const Json& reactions, const std::string& user) {
  // Use this on arrays of objects only: value() throws on an element that is no object, such as
  // the "junk" text in a later test.
  List out;
  for (const Json& r : reactions) {
    if (r.value("userId", "") == user && r.value("messageId", "") == kMessage) out.push_back(r.value("emoji", ""));
  }
  return out;
}

}  // namespace

TEST(ReactionsSet, AnOlderChangeNeverOverwritesANewerOne) {
  Json reactions = Json::array({reaction(kUser, kThumb, 200)});
  const Json before = reactions;
  // Stamp 100 is older than the stored 200, so the whole change is refused: false comes back and
  // the array is unchanged.
  EXPECT_FALSE(chat::reactions_set(reactions, kMessage, kUser, kChat, {kHeart}, 100));
  EXPECT_EQ(reactions, before);
  // An equal stamp is taken.
  EXPECT_TRUE(chat::reactions_set(reactions, kMessage, kUser, kChat, {kHeart}, 200));
  // The list replaces the person's state, so the thumb, which it does not name, is gone.
  EXPECT_EQ(emoji_of(reactions, kUser), List{kHeart});
  // Another person's newer stamp does not hold this person back.
  reactions.push_back(reaction(kOther, kThumb, 900));
  // The 300 is measured against this person's own 200, not against the other's 900.
  EXPECT_TRUE(chat::reactions_set(reactions, kMessage, kUser, kChat, {kThumb}, 300));
}

TEST(ReactionsSet, KeepsListedEmojiWithTheirStampsAndDropsTheRest) {
  // The other person's heart stands between the two records of kUser, so the test also shows that
  // removing one's heart leaves the other's in place.
  Json reactions = Json::array({reaction(kUser, kThumb, 100), reaction(kOther, kHeart, 50), reaction(kUser, kHeart, 100)});
  EXPECT_TRUE(chat::reactions_set(reactions, kMessage, kUser, kChat, {kThumb}, 150));
  ASSERT_EQ(reactions.size(), 2u);
  EXPECT_EQ(reactions[0], reaction(kUser, kThumb, 100)) << "the kept record keeps its old stamp";
  EXPECT_EQ(reactions[1], reaction(kOther, kHeart, 50));
  // The result tells whether the array changed, not whether the stamp was acceptable: the same
  // list again gives false.
  EXPECT_FALSE(chat::reactions_set(reactions, kMessage, kUser, kChat, {kThumb}, 150));

  // New emoji are appended in list order, once each.
  EXPECT_TRUE(chat::reactions_set(reactions, kMessage, kUser, kChat, {kHeart, kThumb, "x", kHeart}, 160));
  // The thumb comes first although the list names the heart first, because a kept record holds its
  // place and new ones go to the end.
  EXPECT_EQ(emoji_of(reactions, kUser), (List{kThumb, kHeart, "x"}));
  // Only the added records carry the new stamp of 160.
  EXPECT_EQ(reactions.back(), reaction(kUser, "x", 160));

  // An empty list removes the person's reactions, nobody else's.
  EXPECT_TRUE(chat::reactions_set(reactions, kMessage, kUser, kChat, {}, 170));
  EXPECT_EQ(emoji_of(reactions, kUser), List{});
  EXPECT_EQ(reactions, Json::array({reaction(kOther, kHeart, 50)}));
  // Nothing of this person is left to remove, so the second empty list reports no change.
  EXPECT_FALSE(chat::reactions_set(reactions, kMessage, kUser, kChat, {}, 180));
}

TEST(ReactionsSet, ARepeatedStoredEmojiIsKeptOnceAndOtherRecordsStay) {
  // The newest stamp of this person on this message is 20, so the change at 30 is accepted. The
  // thumb at 10 is kept as the first copy and the one at 20 dropped. The record without an emoji
  // goes because the list does not name it. The plain text and the reaction to another message are
  // not touched.
  Json reactions = Json::array({reaction(kUser, kThumb, 10), "junk", reaction(kUser, kThumb, 20),
                                Json{{"messageId", kMessage}, {"userId", kUser}}, reaction(kUser, kThumb, 5, "other message")});
  EXPECT_TRUE(chat::reactions_set(reactions, kMessage, kUser, kChat, {kThumb}, 30));
  EXPECT_EQ(reactions, Json::array({reaction(kUser, kThumb, 10), "junk", reaction(kUser, kThumb, 5, "other message")}));
  // A record without an emoji reads as "" and answers to it.
  Json blank = Json::array({Json{{"messageId", kMessage}, {"userId", kUser}, {"at", 1}}});
  // The list asks for "" and the stored record already stands for it, so nothing changes.
  EXPECT_FALSE(chat::reactions_set(blank, kMessage, kUser, kChat, {""}, 2));
}

TEST(ReactionsSet, RecordsOnlyUuidUserAndChatIds) {
  Json reactions = Json::array();
  // A user or chat id that is no UUID is refused before anything is written.
  EXPECT_FALSE(chat::reactions_set(reactions, kMessage, "u1", kChat, {kThumb}, 1));
  EXPECT_FALSE(chat::reactions_set(reactions, kMessage, kUser, "c1", {kThumb}, 1));
  EXPECT_EQ(reactions, Json::array());
  // A value that is no array is replaced by one, and the reaction is then recorded in it.
  Json mistyped = Json::object();
  EXPECT_TRUE(chat::reactions_set(mistyped, kMessage, kUser, kChat, {kThumb}, 1));
  EXPECT_EQ(mistyped, Json::array({reaction(kUser, kThumb, 1)}));
}

TEST(ReactionsDrop, RemovesTheReactionsOfDeletedMessages) {
  // Only "a" and "d" have both a text id and the deleted status. A deleted message with no id, or
  // with the number 5, yields nothing to look reactions up by.
  const Json messages = R"([{"id": "a", "status": "deleted"}, {"id": "b", "status": "sent"}, {"id": "c"},
                            {"id": "d", "status": "deleted"}, {"status": "deleted"}, {"id": 5, "status": "deleted"}])"_json;
  const List gone = chat::deleted_message_ids(messages);
  EXPECT_EQ(gone, (List{"a", "d"}));
  // Records without a message id, or with one that is no text, match no deleted id and stay.
  Json reactions = R"([{"messageId": "a"}, {"messageId": "b"}, {"emoji": "x"}, {"messageId": "d"}, {"messageId": 7}])"_json;
  chat::reactions_drop_for(reactions, gone);
  EXPECT_EQ(reactions, R"([{"messageId": "b"}, {"emoji": "x"}, {"messageId": 7}])"_json);
}

// Pins the wall clock to kNow so that ages can be tested to the millisecond. SetUp also shifts the
// service clock by a day, which would move each age across the limit if the prune used it.
class ReactionsPrune : public ::testing::Test {
 protected:
  static constexpr std::int64_t kNow = 1'700'000'000'000;
  static constexpr std::int64_t kHour = 3'600'000;
  void SetUp() override {
    md::set_clock(std::make_shared<md::ManualClock>(kNow, 1000));
    // The service's offset is not the prune's clock: a day of it changes nothing.
    md::set_service_clock_offset(24 * kHour);
  }
  void TearDown() override {
    // Both settings outlive the test object, so they are undone here; later tests in the same
    // process would otherwise run with them.
    md::set_service_clock_offset(0);
    md::set_clock(nullptr);
  }
};

TEST_F(ReactionsPrune, KeepsLiveAndYoungReactionsOfChatsNotClearedSince) {
  struct Case {
    const char* name;
    Json reaction;
    bool kept;
  };
  auto r = [](const std::string& message, std::int64_t at, const std::string& chat = kChat) {
    return Json{{"messageId", message}, {"userId", kUser}, {"conversationId", chat}, {"emoji", "x"}, {"at", at}};
  };
  const std::string cleared_chat = "16fd2706-8baf-433b-82eb-8c7fada847da";
  // An empty or missing message id drops a reaction at once, and so does a clearing at or after
  // its stamp, even for a live message. Otherwise a live message keeps it at any age. A deleted or
  // unknown message keeps it for less than a day: an age of 86,399,999 ms stays, 86,400,000 goes.
  // A missing stamp counts as old.
  const Case cases[] = {
      {"unknown message, 25 hours old", r("nowhere", kNow - 25 * kHour), false},
      {"unknown message, one hour old", r("nowhere", kNow - kHour), true},
      {"unknown message, just under a day", r("nowhere", kNow - 24 * kHour + 1), true},
      {"unknown message, exactly a day", r("nowhere", kNow - 24 * kHour), false},
      {"empty message id, young", r("", kNow - kHour), false},
      {"live message, a year old", r("live", kNow - 365 * 24 * kHour), true},
      {"message without status, old", r("bare", 1), true},
      {"deleted message, old", r("gone", kNow - 25 * kHour), false},
      {"deleted message, young", r("gone", kNow - kHour), true},
      {"cleared at the reaction's time", r("live", 5000, cleared_chat), false},
      {"cleared after it", r("live", 4000, cleared_chat), false},
      {"reacted after the clearing", r("live", 5001, cleared_chat), true},
      {"no message id", Json{{"userId", kUser}, {"at", kNow}}, false},
      {"no stamp, unknown message", Json{{"messageId", "nowhere"}}, false},
  };
  Json h = Json::object();
  // "bare" has no status and counts as live; only the deleted status takes that away.
  h["messages"] = R"([{"id": "live", "status": "read"}, {"id": "bare"}, {"id": "gone", "status": "deleted"}])"_json;
  // The float 1.5 is no time, so kChat counts as never cleared. If it were read as a number, the
  // reaction to "bare" with stamp 1 would be dropped.
  h["conversations"] = Json::array({Json{{"id", cleared_chat}, {"clearedAt", 5000}}, Json{{"id", kChat}, {"clearedAt", 1.5}}});
  h["reactions"] = Json::array();
  for (const auto& c : cases) h["reactions"].push_back(c.reaction);
  chat::reactions_prune(h);
  // Built from the same table in the same order, so the comparison also catches reactions that
  // change places.
  Json want = Json::array();
  for (const auto& c : cases) {
    if (c.kept) want.push_back(c.reaction);
  }
  ASSERT_EQ(h["reactions"], want);
}

TEST_F(ReactionsPrune, CreatesNothing) {
  // The three shapes are no reactions at all, a mistyped value and an empty array. Each must come
  // back unchanged, without new keys and without the object being turned into an array.
  for (Json h : {R"({"messages": []})"_json, R"({"reactions": {}})"_json, R"({"reactions": []})"_json}) {
    const Json before = h;
    chat::reactions_prune(h);
    EXPECT_EQ(h, before);
  }
}

TEST(ReactionsPruneClock, AWallClockBeforeNineteenSeventyCountsAsZero) {
  // With the clock taken as 0, the stamp -86,400,000 is exactly a day old and goes. Measured from
  // -50,000 it would be 86,350,000 ms old and would stay.
  md::set_clock(std::make_shared<md::ManualClock>(-50'000, 1000));
  Json h = R"({"reactions": [{"messageId": "nowhere", "at": 0}, {"messageId": "nowhere", "at": -86400000}]})"_json;
  chat::reactions_prune(h);
  // This test has no fixture to restore the clock, so it does so itself, before the check.
  md::set_clock(nullptr);
  EXPECT_EQ(h["reactions"], R"([{"messageId": "nowhere", "at": 0}])"_json);
}
