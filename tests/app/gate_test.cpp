// While the program is locked only the lock screen's and the page's bookkeeping commands run.
#include <gtest/gtest.h>

#include <set>

#include "app/command_table.hpp"
#include "app/dispatch.hpp"
#include "support/command_harness.hpp"
#include "lock/lock.hpp"

namespace melvok_desktop::testing {
namespace {

const std::set<std::string> kOpen = {"lock_view", "lock_wait", "lock_try", "lock_system", "lock_forgot", "ui_lang",
                                     "ui_report", "window_drag", "clock", "app_build", "test_do", "test_run"};

void set_locked(Harness& h, bool locked) {
  auto lock = h.state<lock::Lock>();
  std::lock_guard guard(lock->mutex);
  lock->fields.on = locked;
  lock->fields.locked = locked;
}

TEST(Gate, LetsThroughExactlyTheTwelveWhileLocked) {
  std::set<std::string> through;
  for (const auto* c : app::command_table()) {
    if (app::gate_lets_through(c->name)) through.insert(std::string(c->name));
  }
  EXPECT_EQ(through, kOpen);
}

TEST(Gate, LockedRefusesEveryOtherCommandBeforeItsBody) {
  TempData data;
  FastClock fast;
  Harness h;
  set_locked(h, true);
  for (const auto* c : app::command_table()) {
    const std::string name(c->name);
    if (kOpen.contains(name)) continue;
    // Even with arguments that would be refused, the gate answers first.
    const auto out = h.call(name, "[1]");
    EXPECT_EQ(out.error(), "locked") << name;
  }
  // No refused command ran: nothing was written and the lock was not touched.
  EXPECT_FALSE(std::filesystem::exists(data.dir() / "settings.json"));
  EXPECT_EQ(h.state<lock::Lock>()->fields.version, 1u);
}

TEST(Gate, LockedStillRunsTheLockScreensCommands) {
  FastClock fast;
  Harness h;
  set_locked(h, true);
  const auto view = h.call("lock_view");
  ASSERT_TRUE(view.ok());
  EXPECT_EQ(view.value()["locked"], true);
  EXPECT_TRUE(h.call("clock").ok());
  EXPECT_EQ(h.call("app_build").body, "1167");
  EXPECT_EQ(h.call("test_run").body, "false");
  EXPECT_EQ(h.call("news_wait").error(), "locked");
  // Names that only begin with, or are part of, an open name are refused.
  for (const std::string name : {"lock_views", "lock_vie", "clocks", "test_", "ui_lan"}) {
    EXPECT_EQ(h.call(name).error(), "locked") << name;
  }
}

TEST(Gate, UnlockedEveryCommandReachesTheDispatcher) {
  FastClock fast;
  Harness h;
  set_locked(h, false);
  EXPECT_TRUE(h.call("lock_now").ok());
  EXPECT_TRUE(h.call("news_wait").ok());
  EXPECT_EQ(h.call("no_such").error(), "unknown command `no_such`");
}

TEST(Gate, CallsBeforeTheLockStateExistPass) {
  FastClock fast;
  Harness h(false);
  // Without `Lock` the gate lets everything through: commands that need no state run.
  EXPECT_TRUE(h.call("clock").ok());
  EXPECT_EQ(h.call("lock_view").error(), "state `lock` of command `lock_view` is not available");
  EXPECT_EQ(h.call("lock_wait", R"({"seen":0})").error(), "state `lock` of command `lock_wait` is not available");
}

}  // namespace
}  // namespace melvok_desktop::testing
