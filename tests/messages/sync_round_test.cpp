// The first tier of the sync round: linked or not, and the clock-fix duties that the live
// line's first greeting raises, each taken by exactly one round.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.hpp"
#include "base/secrets.hpp"
#include "live/frames.hpp"
#include "live/live.hpp"
#include "service/rest.hpp"
#include "messages/history_file.hpp"
#include "messages/messenger.hpp"
#include "messages/sync_round.hpp"
#include "service/fake_key_store.hpp"
#include "service/session.hpp"
#include "service/settings.hpp"
#include "support/temp_dir.hpp"

namespace md = melvok_desktop;
using nlohmann::json;

namespace {

// A fixed time, so that bounds can be compared exactly. In UTC it is 2023-11-14T22:13:20Z, the
// text iso() makes of it.
constexpr std::int64_t kNow = 1'700'000'000'000;

// Writes a time in UTC with whole seconds; the integer division drops the milliseconds. kNow ends
// in three zeros, so nothing is lost for the greeting.
std::string iso(std::int64_t ms) {
  const std::time_t s = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&s, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// The clock, the service offset, the clock-fix flags and the API address belong to the process and
// not to this object. SetUp sets them and TearDown puts them back, or one test's greeting or
// manual time would reach the next.
class SyncRoundTier0 : public ::testing::Test {
 protected:
  void SetUp() override {
    md::set_clock(std::make_shared<md::ManualClock>(kNow, 1));
    md::set_service_clock_offset(0);
    md::live::test_hooks::clock_flags_reset();
    store_.put(md::kEntryStorageKey, std::string(64, 'a'));
    parts_ = {md::DataLayout(dir_.path()), store_.keys(), std::make_shared<md::messages::Messenger>()};
    // No service here: a linked round's fetch fails at once, after the duties before it.
    md::service::test_hooks::set_api_base("https://127.0.0.1:1/api/v1");
  }
  void TearDown() override {
    md::service::test_hooks::set_api_base("");
    md::live::test_hooks::clock_flags_reset();
    md::set_service_clock_offset(0);
    md::set_clock(nullptr);
  }
  // The live line's first greeting of the run: raises both flags.
  void greet() {
    // The Live object ends with this method, but the flags it raised stay: the take functions need
    // no Live, so a later round still finds them.
    md::live::Live live;
    md::Ports ports;
    md::live::live_text_receive(live, ports, json{{"type", "hello"}, {"serverTime", iso(kNow)}}.dump());
  }
  void link() {
    store_.put(md::kEntrySession, md::service::session_to_json({"u", "d", "access", "refresh"}));
  }

  melvok_test::TempDir dir_;
  melvok_test::FakeKeyStore store_;
  md::messages::RoundParts parts_;
};

TEST_F(SyncRoundTier0, NotLinkedWithoutASessionAndTheServiceAskedWithOne) {
  auto none = md::messages::sync_round(parts_);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "not linked");
  link();
  auto linked = md::messages::sync_round(parts_);
  ASSERT_FALSE(linked);
  EXPECT_NE(linked.error(), "not linked");
}

TEST_F(SyncRoundTier0, TimesInTheFutureAreLoweredOnceAndSaved) {
  const std::int64_t bound = kNow + md::messages::kClockFixMarginMs;
  // Each entry tests one edge. lastAt lies far ahead and is lowered; hiddenAt equals now and
  // stays; deskSeenAt is one millisecond over the bound and falls to it; c2 sits exactly on the
  // bound and stays. "other" holds a future lastAt outside the known places.
  const json before = {
      {"conversations", json::array({{{"id", "c1"}, {"lastAt", kNow + 9'000'000}, {"hiddenAt", kNow}, {"clearedAt", 1.5e15},
                                      {"deskSeenAt", bound + 1}},
                                     {{"id", "c2"}, {"lastAt", bound}}})},
      {"syncStamps", {{"a", kNow + 500'000}, {"b", 5}}},
      {"other", {{"lastAt", kNow + 9'000'000}}}};
  ASSERT_TRUE(md::messages::history_save(parts_.layout, parts_.keys, before));
  ASSERT_TRUE(md::service::settings_change(dir_.path(), [&](md::service::Settings& s) {
    s.calls_seen_at = kNow + 3'600'000;
    return true;
  }));
  link();
  greet();

  // Several rounds at once: the flags are taken by exactly one of them.
  std::vector<std::thread> rounds;
  // The results are dropped because each round ends in an error at its fetch. What counts is that
  // the duties before the fetch ran, and that four rounds sharing one Messenger left one
  // consistent history.
  for (int i = 0; i < 4; ++i) rounds.emplace_back([&] { (void)md::messages::sync_round(parts_); });
  for (auto& t : rounds) t.join();
  // Taking a flag also clears it, so false here means that one of the rounds has already taken it.
  EXPECT_FALSE(md::live::clock_fix_history_take());
  EXPECT_FALSE(md::live::clock_fix_settings_take());

  auto after = md::messages::history_load(parts_.layout, parts_.keys);
  ASSERT_TRUE(after) << after.error();
  const auto& chats = (*after)["conversations"];
  EXPECT_EQ(chats[0]["lastAt"], bound);
  EXPECT_EQ(chats[0]["hiddenAt"], kNow);
  EXPECT_EQ(chats[0]["clearedAt"], 1.5e15) << "a float is no time and stays as it is";
  EXPECT_EQ(chats[0]["deskSeenAt"], bound);
  EXPECT_EQ(chats[1]["lastAt"], bound);
  EXPECT_EQ((*after)["syncStamps"]["a"], bound);
  EXPECT_EQ((*after)["syncStamps"]["b"], 5);
  EXPECT_EQ((*after)["other"], before["other"]) << "keys no rule names are carried through";
  EXPECT_EQ(md::service::settings_load(dir_.path()).calls_seen_at, bound);

  // A later future time is not touched again: the flags were taken.
  json later = *after;
  // The value lies 2.5 hours ahead and would be lowered if the duty ran again. No new greeting
  // comes before the next round, so it has to survive.
  later["conversations"][1]["lastAt"] = kNow + 9'000'000;
  ASSERT_TRUE(md::messages::history_save(parts_.layout, parts_.keys, later));
  (void)md::messages::sync_round(parts_);
  EXPECT_EQ((*md::messages::history_load(parts_.layout, parts_.keys))["conversations"][1]["lastAt"], kNow + 9'000'000);
}

TEST_F(SyncRoundTier0, NothingToLowerSavesNothing) {
  const json h = {{"conversations", json::array({{{"id", "c1"}, {"lastAt", kNow}}})}};
  ASSERT_TRUE(md::messages::history_save(parts_.layout, parts_.keys, h));
  const auto first = std::filesystem::last_write_time(parts_.layout.history());
  // Without the pause a rewrite could fall into the same tick of the file's time and go unnoticed
  // by the comparison below.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  greet();
  (void)md::messages::sync_round(parts_);
  EXPECT_EQ(std::filesystem::last_write_time(parts_.layout.history()), first);
}

}  // namespace
