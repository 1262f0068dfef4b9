// The privacy rule for receipts and typing signs against the development service: the rule as
// GET /me gives it, its time window in the person's zone around a change of the clocks, the
// hidden-from list, the 20 seconds of a refused fetch and one fetch for many callers.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/clock.hpp"
#include "live/live.hpp"
#include "messages/sending/privacy.hpp"
#include "posting_support.hpp"

using namespace melvok_desktop;
using namespace posting_test;
namespace mm = melvok_desktop::messages;

namespace {

// Both ids have the full 36-character form, because the hidden-from list keeps only well-formed
// ids. kOther is the one the tests hide.
const std::string kPeer = "0b8c1d2e-0000-4000-8000-00000000a11a";
const std::string kOther = "0b8c1d2e-0000-4000-8000-00000000b22b";

class Privacy : public ::testing::Test {
 protected:
  // The held rule belongs to the process, not to the fixture, so it is dropped before and after
  // each test. Otherwise one test's rule could answer the next test's first question without a
  // fetch.
  Privacy() {
    set_clock(clock_);
    live::stealth_rule_forget();
  }
  ~Privacy() override {
    live::stealth_rule_forget();
    set_clock(nullptr);
  }

  // Changes the rule at the service first and then drops the held copy. The next stealth_rule call
  // therefore has to fetch; without the second step the old rule would go on answering for up to
  // 600 seconds.
  void rule(const json& hidden_from, const json& schedule) {
    service_.control("POST", "/_test/me", {{"userId", me_.user()}, {"hiddenFrom", hidden_from}, {"schedule", schedule}});
    live::stealth_rule_forget();
  }
  // How many GET /me reached the service.
  int me_requests() {
    // Counts on the service's side, so an answer given from the held rule adds nothing.
    int n = 0;
    const json log = service_.control("GET", "/_test/requests");
    for (const auto& r : log["requests"]) {
      if (r["method"] == "GET" && r["path"] == "/api/v1/me") ++n;
    }
    return n;
  }

  // The wall clock starts at 2024-03-31 04:59 UTC, which is 06:59 in Berlin, one minute before the
  // test window ends.
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(1'711'861'140'000, 1);
  Service service_;
  // Declared after service_ because it keeps a reference to it and makes its account through it
  // while being constructed.
  Device me_{service_, "Ada"};
};

}  // namespace

TEST_F(Privacy, WindowAndHiddenFromDecide) {
  struct Case {
    const char* what;
    // Kept as JSON and not as a string, so that one case can send a number.
    json schedule;
    std::int64_t at;  // Unix ms
    // No value stands for a group, which the hidden-from list cannot match but the time window
    // still covers.
    std::optional<std::string> peer;
    bool allowed;
  };
  // The window runs over midnight: 23:30 and 06:59 lie inside, 21:59 and 07:00 outside. The start
  // minute belongs to a window and the end minute does not.
  const std::string berlin = "22:00-07:00@Europe/Berlin";
  // The offset has to be the one in force at the given moment. 07:00 CEST is 05:00 UTC; with the
  // winter offset it would read 06:00 and be refused. 06:59 CET in October is 05:59 UTC; with the
  // summer offset it would read 07:59 and be allowed. The malformed schedules are tried at 04:59
  // UTC, inside 04:00-06:00, so an allowed sign there shows that the schedule was ignored.
  const Case cases[] = {
      // 31 March 2024, the clocks go from 02:00 to 03:00 in Berlin.
      {"06:59 CEST", berlin, 1'711'861'140'000, kPeer, false},
      {"07:00 CEST", berlin, 1'711'861'200'000, kPeer, true},
      {"23:30 CET the evening before", berlin, 1'711'837'800'000, kPeer, false},
      {"21:59 CEST", berlin, 1'711'915'140'000, kPeer, true},
      // 27 October 2024, the clocks go back from 03:00 to 02:00.
      {"06:59 CET", berlin, 1'730'008'740'000, kPeer, false},
      {"07:00 CET", berlin, 1'730'008'800'000, kPeer, true},
      {"a group inside the window", berlin, 1'711'861'140'000, std::nullopt, false},
      {"start equals end", "09:00-09:00@UTC", 1'711'875'600'000, kPeer, true},  // 09:00 UTC
      {"off", "off", 1'711'861'140'000, kPeer, true},
      {"empty", "", 1'711'861'140'000, kPeer, true},
      {"no hyphen", "04:00@UTC", 1'711'861'140'000, kPeer, true},
      {"no at sign", "04:00-06:00", 1'711'861'140'000, kPeer, true},
      {"unknown zone", "22:00-07:00@Nowhere/City", 1'711'861'140'000, kPeer, true},
      {"101 bytes", "04:00-06:00@UTC" + std::string(86, ' '), 1'711'861'140'000, kPeer, true},
      {"not a text", 5, 1'711'861'140'000, kPeer, true},
      {"hidden peer outside the window", "off", 1'711'861'140'000, kOther, false},
  };
  // kOther is hidden in each case, so the answers for kPeer depend on the schedule alone.
  for (const auto& c : cases) {
    rule(json::array({kOther}), c.schedule);
    clock_->set_wall(c.at);
    EXPECT_EQ(mm::stealth_rule(me_.ctx(), true, c.peer), c.allowed) << c.what;
  }
  // The same window without the faults above hides the sign at that time.
  rule(json::array(), "04:00-06:00@UTC");
  // 04:59 UTC is minute 299 of the day, between 240 and 360. The hidden-from list is empty here,
  // so only the window can refuse.
  clock_->set_wall(1'711'861'140'000);
  EXPECT_FALSE(mm::stealth_rule(me_.ctx(), true, kPeer));
}

TEST_F(Privacy, FlagOffFetchesNothing) {
  service_.control("POST", "/_test/reset");
  EXPECT_FALSE(mm::stealth_rule(me_.ctx(), false, kPeer));
  EXPECT_EQ(me_requests(), 0);
  // The refusal leaves no rule behind, so a later call with the flag on still has to fetch.
  EXPECT_EQ(mm::stealth_cache_get(), std::nullopt);
}

TEST_F(Privacy, HiddenFromKeepsTheFirstHundredWellFormedIds) {
  // Three malformed entries come first: a plain word, a number and an id one character short. If
  // they took up places among the hundred, made[99] would be the 103rd entry and no longer hidden.
  json ids = json::array({"not-an-id", 7, kOther.substr(0, 35)});
  std::vector<std::string> made;
  for (int i = 0; i < 150; ++i) {
    // 36 characters and the closing zero; %012d pads the last group to its twelve digits.
    char id[37];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
    ids.push_back(id);
    made.push_back(id);
  }
  rule(ids, "off");
  EXPECT_FALSE(mm::stealth_rule(me_.ctx(), true, made[99]));
  EXPECT_TRUE(mm::stealth_rule(me_.ctx(), true, made[100]));
  // The calls above filled the cache. The kept ids stand in the order in which the service sent
  // them.
  const auto held = mm::stealth_cache_get();
  ASSERT_TRUE(held);
  EXPECT_EQ(held->hidden_from, std::vector<std::string>(made.begin(), made.begin() + 100));
}

TEST_F(Privacy, RefusedFetchHidesForTwentySecondsThenAsksOnce) {
  rule(json::array(), "off");
  service_.control("POST", "/_test/reset");
  // The refusal is served for one request; the fetch twenty seconds later gets the real rule,
  // which allows the sign.
  service_.script({{"path", "/api/v1/me"}, {"status", 403}, {"body", {{"code", "forbidden"}}}});
  EXPECT_FALSE(mm::stealth_rule(me_.ctx(), true, kPeer));
  EXPECT_EQ(me_requests(), 1);
  // At 19,999 ms the refusal still answers without a request. One more millisecond makes 20,000,
  // and the next call asks again.
  clock_->advance(19'999);
  EXPECT_FALSE(mm::stealth_rule(me_.ctx(), true, kPeer));
  EXPECT_EQ(me_requests(), 1);
  clock_->advance(1);
  EXPECT_TRUE(mm::stealth_rule(me_.ctx(), true, kPeer));
  EXPECT_TRUE(mm::stealth_rule(me_.ctx(), true, kPeer));
  EXPECT_EQ(me_requests(), 2);
  // A rule is kept for 600 seconds.
  clock_->advance(599'999);
  // The 600 seconds count from the successful fetch: at 599,999 ms the rule is still held, at
  // 600,000 ms it is fetched anew.
  EXPECT_TRUE(mm::stealth_rule(me_.ctx(), true, kPeer));
  EXPECT_EQ(me_requests(), 2);
  clock_->advance(1);
  EXPECT_TRUE(mm::stealth_rule(me_.ctx(), true, kPeer));
  EXPECT_EQ(me_requests(), 3);
}

TEST_F(Privacy, TenCallersWithAnEmptyCacheMakeOneRequest) {
  rule(json::array({kPeer}), "off");
  service_.control("POST", "/_test/reset");
  // The delay holds the first answer back long enough for the other threads to arrive while the
  // cache is still empty.
  service_.script({{"path", "/api/v1/me"}, {"delayMs", 300}});
  std::atomic<int> hidden{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 10; ++i) {
    // The threads use the test's locals by reference, so they have to be joined before the test
    // returns.
    callers.emplace_back([&] {
      if (!mm::stealth_rule(me_.ctx(), true, kPeer)) ++hidden;
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(hidden.load(), 10);
  EXPECT_EQ(me_requests(), 1);
}

TEST(PrivacyClock, MinutesAndZones) {
  // One digit is enough on either side: 7 * 60 + 5 = 425.
  EXPECT_EQ(mm::clock_minutes_parse("7:5"), 425);
  EXPECT_EQ(mm::clock_minutes_parse("23:59"), 1439);
  EXPECT_EQ(mm::clock_minutes_parse("0:00"), 0);
  // Hours end at 23 and minutes at 59; each side needs one or two digits and nothing else.
  for (const char* bad : {"24:00", "7:60", "07:300", "-1:00", "7", ":30", "7:", "123:00", "a:00"}) {
    EXPECT_EQ(mm::clock_minutes_parse(bad), std::nullopt) << bad;
  }
  // 2024-03-31 04:59 UTC is a Sunday, 06:59 in Berlin.
  EXPECT_EQ(mm::zone_clock("Europe/Berlin", 1'711'861'140'000), (mm::ZoneTime{6 * 60 + 59, 6}));
  // Weekdays count from Monday as 0, so Thursday is 3 and the Sunday above is 6.
  EXPECT_EQ(mm::zone_clock("UTC", 0), (mm::ZoneTime{0, 3}));  // a Thursday
  EXPECT_EQ(mm::zone_clock("", 0), std::nullopt);
  EXPECT_EQ(mm::zone_clock(std::string(65, 'A'), 0), std::nullopt);
  EXPECT_EQ(mm::zone_clock("Nowhere/City", 0), std::nullopt);
  // A name that is a path out of the zone folder gives no time, just like an unknown zone.
  EXPECT_EQ(mm::zone_clock("../../../etc/passwd", 0), std::nullopt);
  // The extreme times give no value instead of a day and minute from an overflowed sum.
  EXPECT_EQ(mm::zone_clock("UTC", std::numeric_limits<std::int64_t>::max()), std::nullopt);
  EXPECT_EQ(mm::zone_clock("UTC", std::numeric_limits<std::int64_t>::min()), std::nullopt);
}
