// The clock helpers: service time texts, "now" on the service's clock, and making cached group
// roles stale.
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "chat/time.hpp"

using namespace melvok_desktop;
using namespace melvok_desktop::chat;

namespace {

TEST(ServiceTime, TextsAndTheirMilliseconds) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> ms;
  };
  // 19,723 days after the start of 1970, times 86,400,000 ms. The rows with a fraction are written
  // as an offset from it.
  const std::int64_t new_year_2024 = 1'704'067'200'000;
  // The fraction counts as up to three digits filled with zeros on the right: ".5" is 500 ms and
  // ".25" is 250, while ".123456" is cut to 123. A letter within those three places refuses the
  // text, as in ".1aZ"; after them it is ignored.
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"1970-01-01T00:00:00.001Z", 1},
      {"2000-03-01T00:00:00Z", 951'868'800'000},
      {"2024-01-01T00:00:00Z", new_year_2024},  // exactly 20 bytes
      {"2024-01-01T00:00:00.5Z", new_year_2024 + 500},
      {"2024-01-01T00:00:00.25Z", new_year_2024 + 250},
      {"2024-01-01T00:00:00.123456Z", new_year_2024 + 123},
      {"2024-01-01T00:00:00.123abcZ", new_year_2024 + 123},  // past the third character nothing is read
      {"2024-01-01T00:00:00.Z", new_year_2024},
      {"2024-01-01T00:00:00.1aZ", std::nullopt},
      {"2024-01-01T00:00:00+0100Z", new_year_2024},  // no point: up to the "Z" nothing is read
      {"2024-01-01T00:00Z", std::nullopt},
      {"2024-01-01 00:00:00Z", std::nullopt},
      {"2024-01-01t00:00:00z", std::nullopt},
      {"2024-01-01T00:00:00+00:00", std::nullopt},
      {"2024-13-01T00:00:00Z", std::nullopt},
      {"2024-00-01T00:00:00Z", std::nullopt},
      {"2024-01-00T00:00:00Z", std::nullopt},
      {"2024-01-32T00:00:00Z", std::nullopt},
      {"2024-01-01T24:00:00Z", std::nullopt},
      {"2024-01-01T00:60:00Z", std::nullopt},
      {"2024-01-01T00:00:61Z", std::nullopt},
      {"2O24-01-01T00:00:00Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(iso_time_ms(c.text), c.ms) << c.text;
}

TEST(ServiceTime, DaysAreNotCheckedAgainstTheMonth) {
  // A leap second is the next second's start; February 31st is March 3rd.
  EXPECT_EQ(iso_time_ms("2016-12-31T23:59:60Z"), iso_time_ms("2017-01-01T00:00:00Z"));
  EXPECT_EQ(iso_time_ms("2023-02-31T00:00:00Z"), iso_time_ms("2023-03-03T00:00:00Z"));
  // A real leap day at noon: 59 days and 12 hours after new_year_2024, or 1'704'067'200'000 +
  // 5'097'600'000 + 43'200'000.
  EXPECT_EQ(iso_time_ms("2024-02-29T12:00:00Z"), 1'709'208'000'000);
}

// The fixture keeps its own pointer to the clock it installs, so a test can move the wall time
// while now_ms is reading from it.
class ServiceNow : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_ = std::make_shared<ManualClock>(1'700'000'000'000);
    set_clock(clock_);
  }
  // Offset and clock are both process-wide. GoogleTest runs this after a failed test as well, so
  // neither leaks into the next one.
  void TearDown() override {
    set_service_clock_offset(0);
    set_clock(nullptr);
  }
  std::shared_ptr<ManualClock> clock_;
};

TEST_F(ServiceNow, WallClockPlusTheOffsetSaturating) {
  set_service_clock_offset(1500);
  EXPECT_EQ(now_ms(), 1'700'000'000'000 + 1500);
  set_service_clock_offset(-1500);
  EXPECT_EQ(now_ms(), 1'700'000'000'000 - 1500);
  // The wall time of 1.7e12 is far more than the 10 left below the maximum. A plain sum would
  // overflow a signed integer, so the result stops at the limit.
  set_service_clock_offset(std::numeric_limits<std::int64_t>::max() - 10);
  EXPECT_EQ(now_ms(), std::numeric_limits<std::int64_t>::max());
  // A wall clock before 1970 counts as 0.
  clock_->set_wall(-5000);
  set_service_clock_offset(std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(now_ms(), std::numeric_limits<std::int64_t>::min());
  set_service_clock_offset(700);
  // This is the check that shows the negative wall time was raised to 0: adding 700 to -5000 would
  // give -4300. The step before cannot tell, because it ends at the minimum either way.
  EXPECT_EQ(now_ms(), 700);
}

}  // namespace
