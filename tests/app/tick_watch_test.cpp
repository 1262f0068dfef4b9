/*
 * Moves a TickWatch through time by hand and checks what each tick does to the lock, the live
 * state and the saved service clock offset. The rig holds a wall clock and a monotonic clock that
 * normally advance together by one second, and extra time on the wall clock alone stands for a
 * clock change or a sleep. The tests set the lock's fields directly, tick, and then read the same
 * fields back. The clock offset and its folder are process-wide, so the test that uses them puts
 * them back at its end.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "app/tick_watch.hpp"
#include "base/clock.hpp"
#include "live/live.hpp"
#include "lock/lock.hpp"

namespace md = melvok_desktop;

namespace {

struct Rig {
  md::lock::Lock lock;
  md::live::Live live;
  std::int64_t wall = 1'800'000'000'000;
  std::int64_t mono = 5'000'000;
  // Must stay below both clocks: members are initialised in declaration order, and the watch takes
  // its starting point from their values.
  md::TickWatch watch{wall, mono};

  // One second of both clocks plus `wall_extra` on the wall clock alone.
  bool tick(bool focused = false, bool call = false, std::int64_t wall_extra = 0) {
    wall += 1000 + wall_extra;
    mono += 1000;
    return watch.tick(wall, mono, focused, call, lock, live);
  }
  void lock_on(std::int64_t after) {
    lock.fields.on = true;
    lock.fields.after = after;
  }
};

std::filesystem::path temp_dir() {
  auto d = std::filesystem::temp_directory_path() / ("melvok-tick-" + std::to_string(::getpid()));
  std::filesystem::create_directories(d);
  return d;
}

}  // namespace

TEST(TickWatch, ClockJumpForgetsOffsetAndFile) {
  const auto dir = temp_dir();
  md::set_clock_dir(dir);
  struct Case {
    std::int64_t extra;
    bool forgets;
  } cases[] = {{5'000, false}, {-5'000, false}, {5'001, true}, {-5'001, true}, {-60'000, true}, {15'000, true}};
  // The limit is 5 s in either direction: 5'000 ms of drift is kept, 5'001 ms is a jump. Offset,
  // saved time and file are seeded again in each round because a forgetting round clears them all.
  for (const auto& c : cases) {
    Rig r;
    std::ofstream(dir / "server_clock") << "10 20";
    md::set_service_clock_offset(1234);
    md::set_clock_saved_at(99);
    r.tick(false, false, c.extra);
    EXPECT_EQ(md::service_clock_offset() == 0, c.forgets) << c.extra;
    EXPECT_EQ(md::clock_saved_at() == 0, c.forgets) << c.extra;
    EXPECT_EQ(!std::filesystem::exists(dir / "server_clock"), c.forgets) << c.extra;
  }
  md::set_clock_dir(std::nullopt);
  md::set_service_clock_offset(0);
  std::filesystem::remove_all(dir);
}

TEST(TickWatch, SleepLocksEvenWhenFocusedButShortSleepDoesNot) {
  Rig r;
  r.lock_on(3600);
  EXPECT_FALSE(r.tick(true, false, 20'000));  // exactly 20 s more does not count
  EXPECT_FALSE(r.lock.fields.locked);
  EXPECT_TRUE(r.tick(true, false, 20'001));
  EXPECT_TRUE(r.lock.fields.locked);
  // A fresh lock has version 1, so 2 means that only the second tick bumped it.
  EXPECT_EQ(r.lock.fields.version, 2u);

  Rig off;  // lock switched off: sleeping changes nothing
  EXPECT_FALSE(off.tick(false, false, 60'000));
  EXPECT_FALSE(off.lock.fields.locked);
}

TEST(TickWatch, AwayRuleUsesAtLeastTenSeconds) {
  for (std::int64_t after : {0, 60}) {
    Rig r;
    r.lock_on(after);
    r.lock.fields.away_since = r.mono;
    // With `after` 0 the need is 10, so ticks 1 to 9 must not lock and the tenth must; with 60 it
    // is the sixtieth.
    const std::int64_t need = std::max<std::int64_t>(after, 10);
    for (std::int64_t s = 1; s < need; ++s) ASSERT_FALSE(r.tick()) << after << " " << s;
    EXPECT_TRUE(r.tick()) << after;
    EXPECT_TRUE(r.lock.fields.locked);
  }
  Rig focused;  // no away time recorded: never locks by the away rule
  focused.lock_on(0);
  for (int s = 0; s < 30; ++s) EXPECT_FALSE(focused.tick(true));
}

TEST(TickWatch, CallKeepsPersonPresent) {
  Rig r;
  r.lock_on(0);
  r.lock.fields.away_since = r.mono;
  for (int s = 0; s < 30; ++s) EXPECT_FALSE(r.tick(false, true));
  EXPECT_FALSE(r.tick(false, true, 60'000));  // not even after a suspend
  // Each call tick moves the away time forward: after 31 ticks it stands at 5'031'000, whatever
  // the wall clock did.
  EXPECT_EQ(*r.lock.fields.away_since, r.mono);
  // After the call the away time counts from its last tick.
  for (int s = 1; s < 10; ++s) EXPECT_FALSE(r.tick());
  EXPECT_TRUE(r.tick());
}

TEST(TickWatch, ActiveFollowsFocusAndLockWithOneWakePerChange) {
  Rig r;
  const auto g0 = r.live.announce_wake.generation();
  r.tick(true);
  EXPECT_TRUE(r.live.active);
  r.tick(true);
  r.lock.fields.locked = true;
  r.tick(true);
  EXPECT_FALSE(r.live.active);
  r.tick(false);
  // Nobody waited: the firing is kept, and the next waiter goes on at once.
  EXPECT_EQ(r.live.announce_wake.generation(), g0);
  int permits = 0;
  boost::asio::io_context io;
  boost::asio::co_spawn(io, [&]() -> boost::asio::awaitable<void> {
    while (co_await r.live.announce_wake.wait(g0, std::chrono::milliseconds(1))) ++permits;
  }, boost::asio::detached);
  io.run();
  EXPECT_GE(permits, 1);
}
