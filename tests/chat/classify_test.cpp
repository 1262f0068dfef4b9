// The message classifier, the message key and the small tests applied to incoming bodies.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "chat/classify.hpp"

namespace md = melvok_desktop;
namespace chat = melvok_desktop::chat;
using chat::Json;
using List = std::vector<std::string>;
using namespace nlohmann::literals;

namespace {

const std::string kDevice = "0f8fad5b-d9cb-469f-a165-70867728950e";
// A complete message key: a device id of 36 characters, a time and a signed hash, joined by
// colons.
const std::string kKey = kDevice + ":1700000000000:-96354";

}  // namespace

// The status is judged first and can settle the answer either way; the id counts only for a status
// in neither group of words.
TEST(RecordIsMessage, StatusWordsFirstThenTheShapeOfTheId) {
  struct Case {
    std::string status, id;
    bool want;
  };
  // The first rows pass with an empty id because their status alone is enough. The next ones fail
  // despite a valid key, and so does anything beginning with "call_"; "call" and "calls" lack the
  // underscore and go by the id. In an id the first part needs 36 characters that are hex digits
  // or hyphens, in any position, so 36 hyphens pass. The time must be digits without a sign. The
  // hash may carry a sign but must fit 32 bits: 2147483647 passes, 2147483648 does not.
  const Case cases[] = {
      {"received", "", true},
      {"received", "anything", true},
      {"sending", "", true},
      {"sent", "", true},
      {"delivered", "", true},
      {"read", "", true},
      {"seen", "", true},
      {"failed", "", true},
      {"scheduled", "", true},
      {"uploading", "", true},
      {"read_local", "", true},
      {"nearby", "", true},
      {"timer", kKey, false},
      {"direct", kKey, false},
      {"deleted", kKey, false},
      {"capture", kKey, false},
      {"members", kKey, false},
      {"new_device", kKey, false},
      {"rules_changed", kKey, false},
      {"number_changed", kKey, false},
      {"commit_refused", kKey, false},
      {"identity_changed", kKey, false},
      {"call_missed", kKey, false},
      {"call_", kKey, false},
      {"call", kKey, true},
      {"calls", kKey, true},
      {"calls", "", false},
      {"Received", "", false},
      {"", kKey, true},
      {"", kKey + ":x", false},
      {"", kDevice + ":1700000000000:", false},
      {"", kDevice + ":1700000000000:2147483648", false},
      {"", kDevice + ":1700000000000:2147483647", true},
      {"", kDevice + ":1700000000000:-2147483648", true},
      {"", kDevice + ":1700000000000:-2147483649", false},
      {"", kDevice + ":1700000000000:+7", true},
      {"", kDevice + ":1700000000000:-", false},
      {"", kDevice + ":1700000000000:99999999999999999999", false},
      {"", kDevice + ":1700000000000:1 ", false},
      {"", kDevice + "::5", false},
      {"", kDevice + ":-1:5", false},
      {"", kDevice + ":17a:5", false},
      {"", std::string(36, '-') + ":1:5", true},
      {"", std::string(35, '-') + ":1:5", false},
      {"", std::string(37, '-') + ":1:5", false},
      {"", "0F8FAD5B-D9CB-469F-A165-70867728950E:1:5", true},
      {"", "0f8fad5b-d9cb-469f-a165-70867728950g:1:5", false},
      {"", kDevice, false},
      {"", kDevice + ":5", false},
      {"", "", false},
  };
  // The status is printed in quotes so that an empty one can be seen in a failure.
  for (const auto& c : cases) EXPECT_EQ(chat::record_is_message(c.status, c.id), c.want) << '"' << c.status << "\" " << c.id;
}

// A number as status reads as empty, so the id decides: a valid key passes, and with an id that is
// a number too nothing is left to pass.
TEST(RecordIsMessage, AMistypedStatusOrIdReadsEmpty) {
  EXPECT_TRUE(chat::record_is_message(Json{{"status", 5}, {"id", kKey}}));
  EXPECT_FALSE(chat::record_is_message(Json{{"status", 5}, {"id", 5}}));
  EXPECT_TRUE(chat::record_is_message(Json{{"status", "received"}}));
  EXPECT_FALSE(chat::record_is_message(Json{{"status", "deleted"}, {"id", kKey}}));
}

// The hash agrees with multiplying by 31 and adding each UTF-16 unit, wrapped to a signed 32-bit
// number. For "abc": 97 * 31 + 98 = 3105, then 3105 * 31 + 99 = 96354.
TEST(MessageKey, DeviceTimeAndTheTextsHash) {
  struct Case {
    std::string device;
    std::int64_t sent;
    std::string text, want;
  };
  // The time is written as it is, sign included, though the classifier above refuses an id with a
  // negative time. The emoji counts as two units, 55357 * 31 + 56832 = 1772899; hashing its four
  // UTF-8 bytes would give another number. In the same way é is the single unit 233.
  const Case cases[] = {
      {"d", 1'700'000'000'000, "abc", "d:1700000000000:96354"},
      {"d", 0, "", "d:0:0"},
      {"d", -5, "a", "d:-5:97"},
      {"d", 1, "hello world", "d:1:1794106052"},
      // The hash wraps to the smallest 32-bit value.
      {"d", 1, "polygenelubricants", "d:1:-2147483648"},
      // Outside the Basic Multilingual Plane: two UTF-16 units (D83D, DE00).
      {"d", 1, "\xF0\x9F\x98\x80", "d:1:1772899"},
      {"d", 1, "\xC3\xA9", "d:1:233"},
  };
  for (const auto& c : cases) EXPECT_EQ(chat::message_key(c.device, c.sent, c.text), c.want) << c.text;
  // The key of a device id in its UUID form is what the classifier knows.
  EXPECT_TRUE(chat::record_is_message("", chat::message_key(kDevice, 1'700'000'000'000, "polygenelubricants")));
  EXPECT_EQ(chat::text_hash("abc"), 96354);
}

// Both readers pass over unsuitable entries, and their limit counts only what is taken.
TEST(BodyLists, UuidAndStringListsSkipOthersWithoutCounting) {
  // The entry with an underscore has the right length but the wrong separator. The upper-case id
  // is valid and comes back with its case unchanged.
  const Json ids = R"(["0F8FAD5B-D9CB-469F-A165-70867728950E", "x", 5, "16fd2706-8baf-433b-82eb-8c7fada847da",
                       "16fd2706_8baf-433b-82eb-8c7fada847da", "7c9e6679-7425-40de-944b-e07fc1f90ae7"])"_json;
  EXPECT_EQ(chat::uuid_list_take(ids, 500),
            (List{"0F8FAD5B-D9CB-469F-A165-70867728950E", "16fd2706-8baf-433b-82eb-8c7fada847da",
                  "7c9e6679-7425-40de-944b-e07fc1f90ae7"}));
  // "x" and 5 stand between the first two valid ids, so a limit that counted skipped entries would
  // return only one id here.
  EXPECT_EQ(chat::uuid_list_take(ids, 2), (List{"0F8FAD5B-D9CB-469F-A165-70867728950E", "16fd2706-8baf-433b-82eb-8c7fada847da"}));
  EXPECT_EQ(chat::uuid_list_take(ids, 0), List{});
  EXPECT_EQ(chat::uuid_list_take(Json("x"), 5), List{});

  // 1,200 entries, numbers and texts in turn. The 500th text, "s499", is the 1,000th entry, so the
  // expected end shows that the numbers used up none of the limit.
  Json many = Json::array();
  for (int i = 0; i < 600; ++i) {
    many.push_back(7);
    many.push_back("s" + std::to_string(i));
  }
  const List taken = chat::string_list_take(many);
  ASSERT_EQ(taken.size(), 500u);
  EXPECT_EQ(taken.front(), "s0");
  EXPECT_EQ(taken.back(), "s499");
}

// Words match exactly, with no change of case and no trimming, and an accepted word is returned as
// it is. The two vocabularies stay apart: "rec" is a capture but no group operation.
TEST(Words, GroupOpsAndCaptures) {
  for (const char* w : {"add", "join", "leave", "admin", "perms", "create", "remove", "unadmin"}) {
    EXPECT_EQ(chat::group_op_word(w), w);
    EXPECT_EQ(chat::capture_word(w), std::nullopt) << w;
  }
  for (const char* w : {"Add", "add ", "", "kick", "rec"}) EXPECT_EQ(chat::group_op_word(w), std::nullopt) << w;
  EXPECT_EQ(chat::capture_word("rec"), "rec");
  EXPECT_EQ(chat::capture_word("shot"), "shot");
  for (const char* w : {"Shot", "screenshot", ""}) EXPECT_EQ(chat::capture_word(w), std::nullopt) << w;
}

TEST(ChatKinds, SelfAndGroupTests) {
  // The id "a" appears twice with different kinds to fix which record wins, and the last kind is
  // an array to show that only a text is accepted.
  const Json chats = R"([{"id": "a", "kind": "direct"}, {"id": "s", "kind": "self"}, {"id": "a", "kind": "self"},
                         {"id": "g", "kind": "group"}, {"id": "x", "kind": ["group"]}])"_json;
  EXPECT_TRUE(chat::chat_is_self(chats, "s"));
  EXPECT_FALSE(chat::chat_is_self(chats, "a")) << "the first record with the id decides";
  EXPECT_FALSE(chat::chat_is_self(chats, "g"));
  EXPECT_FALSE(chat::chat_is_self(chats, "none"));
  EXPECT_FALSE(chat::chat_is_self(Json::object(), "s"));
  EXPECT_TRUE(chat::chat_record_is_group(chats[3]));
  EXPECT_FALSE(chat::chat_record_is_group(chats[4]));
  EXPECT_FALSE(chat::chat_record_is_group(Json("group")));
  // The result is the pointer passed in, not a copy, so it is valid only as long as the record it
  // points to.
  EXPECT_EQ(chat::as_group_record(&chats[3]), &chats[3]);
  EXPECT_EQ(chat::as_group_record(&chats[1]), nullptr);
  // The cast gives the null pointer its type; a null record gives null back.
  EXPECT_EQ(chat::as_group_record(static_cast<const Json*>(nullptr)), nullptr);
}

// The clock and the service offset are shared by the whole process. Each test starts from a fixed
// time, and both are put back afterwards so that no other test inherits them.
class ReportedTimes : public ::testing::Test {
 protected:
  void SetUp() override { md::set_clock(std::make_shared<md::ManualClock>(1'700'000'000'000, 1000)); }
  void TearDown() override {
    md::set_service_clock_offset(0);
    md::set_clock(nullptr);
  }
};

// The cap is the local time plus the service offset plus 120,000 ms, and it stops at the largest
// 64-bit value where the sum would overflow.
TEST_F(ReportedTimes, TheCapRunsTwoMinutesAheadOfTheServiceClockAndSaturates) {
  md::set_service_clock_offset(1'500);
  EXPECT_EQ(chat::time_cap_ms(), 1'700'000'000'000 + 1'500 + 120'000);
  // Clock and offset together still fit, with 60,000 ms to spare, so it is the added two minutes
  // that pass the limit.
  md::set_service_clock_offset(std::numeric_limits<std::int64_t>::max() - 1'700'000'000'000 - 60'000);
  EXPECT_EQ(chat::time_cap_ms(), std::numeric_limits<std::int64_t>::max());
  // Here the clock and the offset alone already pass the limit, before the two minutes are added.
  md::set_service_clock_offset(std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(chat::time_cap_ms(), std::numeric_limits<std::int64_t>::max());
}

TEST_F(ReportedTimes, StampsAreIntegersAboveZeroCappedAndTGivenReadsIntegers) {
  struct Case {
    const char* name;
    Json body;
    std::optional<std::int64_t> want;
  };
  // A time above the cap is lowered to it, 5000 becoming 1000, and is not refused. Zero, negative,
  // fractional and text values give nothing. 9223372036854775808 is one more than a signed 64-bit
  // number holds, so it is refused and must not wrap to a negative time.
  const Case cases[] = {
      {"within the cap", R"({"at": 500})"_json, 500},
      {"above the cap", R"({"at": 5000})"_json, 1000},
      {"at the cap", R"({"at": 1000})"_json, 1000},
      {"zero", R"({"at": 0})"_json, std::nullopt},
      {"negative", R"({"at": -5})"_json, std::nullopt},
      {"float", R"({"at": 2.5})"_json, std::nullopt},
      {"beyond 64 bits", R"({"at": 9223372036854775808})"_json, std::nullopt},
      {"text", R"({"at": "500"})"_json, std::nullopt},
      {"absent", Json::object(), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(chat::stamp_capped(c.body, 1000), c.want) << c.name;

  // A true first argument is enough without any t in the body. Otherwise t must be an integer that
  // fits a signed 64-bit number; its sign does not matter, so -3 counts here though a stamp would
  // refuse it.
  EXPECT_TRUE(chat::t_given(true, Json::object()));
  EXPECT_TRUE(chat::t_given(false, R"({"t": -3})"_json));
  EXPECT_FALSE(chat::t_given(false, R"({"t": 3.5})"_json));
  EXPECT_FALSE(chat::t_given(false, R"({"t": "3"})"_json));
  EXPECT_FALSE(chat::t_given(false, R"({"t": 18446744073709551615})"_json));
}
