// The walkie-talkie's pure rules: reading a floor claim, the chat's talk limit from the
// service's answer, and who is on air in a room.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "calls/radio.hpp"
#include "radio_test_room.hpp"

namespace mc = melvok_desktop::calls;
using nlohmann::json;

// The prefix must match to the letter, case included, and all that follows must be one decimal
// number. A single plus sign may lead it. Anything left over spoils the whole payload, so
// claim:12a is no claim at all and does not read as 12.
TEST(RadioClaimRead, TakesSigned64BitTimesAboveZeroOnly) {
  struct Case {
    std::string payload;
    std::optional<std::int64_t> at;
  };
  const Case cases[] = {
      {"claim:1700000000123", 1700000000123},
      {"claim:+1700000000123", 1700000000123},
      {"claim:1", 1},
      {"claim:9223372036854775807", 9223372036854775807},
      {"claim:9223372036854775808", std::nullopt},  // one beyond the signed range
      {"claim:-5", std::nullopt},
      {"claim:0", std::nullopt},
      {"claim:+0", std::nullopt},
      {"claim:", std::nullopt},
      {"claim:+", std::nullopt},
      {"claim:+-5", std::nullopt},
      {"claim:++5", std::nullopt},
      {"claim:12a", std::nullopt},
      {"claim: 12", std::nullopt},
      {"claim:12 ", std::nullopt},
      {"claim:0x10", std::nullopt},
      {"claim:1.5", std::nullopt},
      {"Claim:12", std::nullopt},
      {"release", std::nullopt},
      {"12", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(mc::radio_claim_read(c.payload), c.at) << c.payload;
}

// The limit must be a JSON integer: 60.0 and "60" give 30 although 60 is allowed. 0 is a limit of
// its own and must not be taken for a missing one. Answers of the wrong shape, such as an array or
// null, must also give 30 and not throw.
TEST(RadioLimitRead, AllowedLimitsPassAndEverythingElseIsThirty) {
  struct Case {
    json answer;
    std::uint64_t limit;
  };
  const Case cases[] = {
      {json::parse(R"({"permissions":{"pttLimit":0}})"), 0},
      {json::parse(R"({"permissions":{"pttLimit":30}})"), 30},
      {json::parse(R"({"permissions":{"pttLimit":60}})"), 60},
      {json::parse(R"({"permissions":{"pttLimit":90}})"), 90},
      {json::parse(R"({"permissions":{"pttLimit":120}})"), 30},
      {json::parse(R"({"permissions":{"pttLimit":45}})"), 30},
      {json::parse(R"({"permissions":{"pttLimit":-30}})"), 30},
      {json::parse(R"({"permissions":{"pttLimit":60.0}})"), 30},
      {json::parse(R"({"permissions":{"pttLimit":"60"}})"), 30},
      {json::parse(R"({"permissions":{"pttLimit":null}})"), 30},
      {json::parse(R"({"permissions":{}})"), 30},
      {json::parse(R"({"permissions":[60]})"), 30},
      {json::parse(R"({"kind":"group"})"), 30},
      {json::parse(R"([1,2])"), 30},
      {json(nullptr), 30},
  };
  for (const Case& c : cases) EXPECT_EQ(mc::radio_limit_read(c.answer), c.limit) << c.answer.dump();
}

TEST(RoomOnAir, OthersWithALiveAudioTrackSortedOnce) {
  radio_test::ScriptRoom room("me.desk");
  // The joining order is not alphabetical, so a sorted result cannot come about by chance.
  for (const char* who : {"zed.a", "ann.a", "ann.b", "me.phone", "bob.a", "cat", "dan.a"}) room.join(who);
  room.publish_audio("zed.a", false);
  room.publish_audio("ann.a", false);
  room.publish_audio("ann.b", false);
  room.publish_audio("me.phone", false);  // this account's other device
  room.publish_audio("bob.a", true);      // muted
  room.publish_audio("cat", false);       // an identity without a device part
  // dan.a publishes nothing.
  EXPECT_EQ(mc::room_on_air(room, "me"), (std::vector<std::string>{"ann", "cat", "zed"}));
  // Only mute flags change here, and zed and bob trade places in the answer. It follows the flags
  // as they are now, not as they were when the tracks were published.
  room.mute("zed.a", true);
  room.mute("bob.a", false);
  EXPECT_EQ(mc::room_on_air(room, "me"), (std::vector<std::string>{"ann", "bob", "cat"}));
}
