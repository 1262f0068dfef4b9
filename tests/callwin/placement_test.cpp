// The call windows' rules without windows: settings, sizes and places, the close rules and the
// stay after the call.
#include <gtest/gtest.h>

#include "callwin/placement.hpp"
#include "support/command_harness.hpp"

namespace melvok_desktop::callwin {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

// What one placement should be. An empty position means the window is to be centred. The flags are
// a view, so the text behind them must outlive the comparison; the tests pass string literals.
struct Expected {
  std::string label;
  int width, height, min_width, min_height;
  std::string_view flags;
  std::optional<LogicalPoint> position;
};

// Page and title are fixed here because the call, bar and share windows have them in common; the
// rest comes from the caller.
void expect_placement(const Placement& p, const Expected& e) {
  EXPECT_EQ(p.config.label, e.label);
  EXPECT_EQ(p.config.page, "index.html");
  EXPECT_EQ(p.config.title, "Melvok");
  EXPECT_EQ(p.config.width, e.width);
  EXPECT_EQ(p.config.height, e.height);
  EXPECT_EQ(p.config.min_width, e.min_width);
  EXPECT_EQ(p.config.min_height, e.min_height);
  EXPECT_EQ(p.config.init_script, e.flags);
  EXPECT_EQ(p.position, e.position);
}

TEST(CallWindowPlacement, ByPhaseAndMainWindow) {
  SCOPED_TRACE("ringing, main window at (100, 100), 1000 wide");
  expect_placement(call_window_placement(true, WindowBox{100, 100, 1000, 700}),
                   {"call", 340, 430, 320, 300, "window.MELVOK_CALL_WINDOW = true;", LogicalPoint{744, 140}});
  SCOPED_TRACE("ringing without a main window: centred");
  expect_placement(call_window_placement(true, std::nullopt),
                   {"call", 340, 430, 320, 300, "window.MELVOK_CALL_WINDOW = true;", std::nullopt});
  SCOPED_TRACE("any other phase: the full window, centred, wherever the main window is");
  // The main window is passed in on purpose, with the same box as in the ringing case, to show
  // that it has no effect here.
  expect_placement(call_window_placement(false, WindowBox{100, 100, 1000, 700}),
                   {"call", 820, 600, 320, 300, "window.MELVOK_CALL_WINDOW = true;", std::nullopt});
}

TEST(CallWindowPlacement, WindowsAreReadInLogicalPixels) {
  testing::FakeWindows windows;
  auto& main = windows.windows["main"];
  main.outer = shell::PhysicalPosition{200, 200};
  main.inner = shell::PhysicalSize{2000, 1400};
  main.scale = 2.0;
  auto box = window_find(windows, "main");
  ASSERT_TRUE(box);
  // The physical values are halved by the scale of 2: 200 becomes 100 and 2000 becomes 1000. That
  // is the box of the test above, so the place is again (744, 140).
  EXPECT_EQ(call_window_placement(true, box).position, (LogicalPoint{744, 140}));
  // An unreadable or broken factor counts as 1.
  for (std::optional<double> scale : {std::optional<double>(), std::optional<double>(0.0)}) {
    // With a factor of 1 the physical numbers pass through unchanged, so 200 and 2000 are
    // expected. A factor of 0 must not be divided by.
    main.scale = scale;
    box = window_find(windows, "main");
    ASSERT_TRUE(box);
    EXPECT_EQ(box->x, 200);
    EXPECT_EQ(box->width, 2000);
  }
  // Without a position there is no box at all, and the placement then falls back to centring.
  main.outer.reset();
  EXPECT_FALSE(window_find(windows, "main")) << "a position that cannot be read";
  EXPECT_FALSE(window_find(windows, "call")) << "no such window";
}

TEST(CallWindowPlacement, MiniBarOverTheCallWindow) {
  const std::string_view flags = "window.MELVOK_CALL_WINDOW = true; window.MELVOK_CALL_MINI = true;";
  const auto on_call = mini_window_placement(WindowBox{100, 50, 820, 600});
  // The bar is centred across the call window, 100 + (820 - 452) / 2 = 284, and lies 40 below its
  // top, 50 + 40 = 90.
  expect_placement(on_call, {"callmini", 452, 56, 0, 0, flags, LogicalPoint{284, 90}});
  EXPECT_FALSE(on_call.config.hide_when_kept) << "a refused close leaves the bar shown";
  expect_placement(mini_window_placement(std::nullopt), {"callmini", 452, 56, 0, 0, flags, std::nullopt});
}

TEST(CallWindowPlacement, ShareWindowFitsItsMonitor) {
  const std::string_view flags = "window.MELVOK_CALL_WINDOW = true; window.MELVOK_CALL_SHARE = true;";
  // The monitor is smaller than 1100 x 700 plus margins, so the window shrinks to 1024 - 40 = 984
  // by 700 - 80 = 620. Centring then leaves 20 at the sides and 40 above and below.
  expect_placement(share_window_placement(shell::MonitorArea{0, 0, 1024, 700}),
                   {"callshare", 984, 620, 480, 320, flags, LogicalPoint{20, 40}});
  // Here the full size fits. The monitor's own origin has to be added: x is 1920 + (2560 - 1100) /
  // 2 = 2650, and y is (1440 - 700) / 2 = 370.
  expect_placement(share_window_placement(shell::MonitorArea{1920, 0, 2560, 1440}),
                   {"callshare", 1100, 700, 480, 320, flags, LogicalPoint{1920 + 730, 370}});
  expect_placement(share_window_placement(std::nullopt), {"callshare", 1100, 700, 480, 320, flags, std::nullopt});
}

TEST(CallWindowRules, CloseRequests) {
  // The rule's three flags are, in order: keep the window, hide it when kept, and decline the
  // call. An empty phase means no call, and an empty rule means the label is not a matter for
  // these rules.
  struct Case {
    std::string label;
    std::optional<std::string> phase;
    std::optional<CloseRule> rule;
  };
  // A ringing card may close, but doing so declines the call. From "outgoing" on, the close is
  // refused and the window hidden. The bar is refused with or without a call and is not hidden.
  const Case cases[] = {
      {"call", std::nullopt, CloseRule{false, false, false}},
      {"call", "incoming", CloseRule{false, false, true}},
      {"call", "outgoing", CloseRule{true, true, false}},
      {"call", "connecting", CloseRule{true, true, false}},
      {"call", "active", CloseRule{true, true, false}},
      {"callmini", "active", CloseRule{true, false, false}},
      {"callmini", std::nullopt, CloseRule{true, false, false}},
      {"callshare", "active", std::nullopt},
      {"main", "incoming", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label + " " + c.phase.value_or("(no call)"));
    EXPECT_EQ(close_rule(c.label, c.phase), c.rule);
  }
}

TEST(CallWindowRules, StayAfterTheCall) {
  // No time since a call means that none has ended or that one is still running, so the window
  // must not be taken away.
  EXPECT_FALSE(after_call_over(std::nullopt));
  EXPECT_FALSE(after_call_over(nanoseconds(0)));
  EXPECT_FALSE(after_call_over(seconds(5)));
  EXPECT_FALSE(after_call_over(seconds(6))) << "6 s and 0 ns is not more than 6 s";
  // One nanosecond decides it, so the time must not be rounded to whole seconds before it is
  // compared.
  EXPECT_TRUE(after_call_over(seconds(6) + nanoseconds(1)));
  EXPECT_TRUE(after_call_over(seconds(60)));
}

}  // namespace
}  // namespace melvok_desktop::callwin
