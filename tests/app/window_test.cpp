// Window commands over fake windows: the call window's card and full shapes and places,
// dragging, closing and full screen.
#include <gtest/gtest.h>

#include "calls/calls.hpp"
#include "support/command_harness.hpp"
#include "callwin/callwin_commands.hpp"

namespace melvok_desktop::calls {
// An empty type is enough, as the close test only needs a call to be present or not, but emplace()
// needs it to be complete.
struct Call {};
}  // namespace melvok_desktop::calls

namespace melvok_desktop::testing {
namespace {

using Log = std::vector<std::string>;

class Windows : public ::testing::Test {
 protected:
  Harness h;
  // The list of full-screen labels outlives a single test, unlike the harness, so a label left by
  // an earlier test would change the answers here.
  void SetUp() override {
    std::lock_guard guard(callwin::full_windows().mutex);
    callwin::full_windows().labels.clear();
  }
  // Creates the "call" window or changes the existing one. A test that never calls this has no
  // call window at all. The size is in physical pixels, so with a scale of 2 it is twice the
  // logical size.
  FakeWindow& call_window(int w, int h_, double scale = 1.0) {
    auto& win = h.windows.windows["call"];
    win.inner = shell::PhysicalSize{w, h_};
    win.scale = scale;
    return win;
  }
};

TEST_F(Windows, CardIsMadeOnceAndPlacedAtTheTopRightOfTheMainMonitor) {
  call_window(820, 600);
  h.windows.monitor = shell::MonitorArea{0, 0, 1920, 1080};
  EXPECT_EQ(h.call("call_window_layout", R"({"card":true})").body, "null");
  // The x is 1564 because 1564 + 340 = 1904, which leaves 16 to the right edge of the 1920 wide
  // monitor.
  EXPECT_EQ(h.windows.log, (Log{"on_top call true", "size call 340 430", "monitor main", "position call 1564 40"}));
  h.windows.log.clear();
  // The window already has the card's size, so the second request touches nothing, not even its
  // position.
  EXPECT_EQ(h.call("call_window_layout", R"({"card":true})").body, "null");
  EXPECT_TRUE(h.windows.log.empty());
}

TEST_F(Windows, CardOnAScaledMonitorIsRecognisedByItsLogicalSize) {
  // 680 / 2 = 340 and 860 / 2 = 430, exactly the card. The 681 by 861 below gives 340.5 by 430.5,
  // which still counts as the card.
  call_window(680, 860, 2.0);
  h.call("call_window_layout", R"({"card":true})");
  EXPECT_TRUE(h.windows.log.empty());
  call_window(681, 861, 2.0);  // within a pixel
  h.call("call_window_layout", R"({"card":true})");
  EXPECT_TRUE(h.windows.log.empty());
}

TEST_F(Windows, CardWithoutAKnownMonitorIsCentred) {
  call_window(820, 600);
  h.call("call_window_layout", R"({"card":true})");
  EXPECT_EQ(h.windows.log, (Log{"on_top call true", "size call 340 430", "monitor main", "center call"}));
}

TEST_F(Windows, FullWindowFromACardOnlyAndAResizedWindowKeepsItsSize) {
  // 900 by 700 is not the card's size, so the window is taken to be full already and is not forced
  // back to 820 by 600.
  call_window(900, 700);
  h.call("call_window_layout", R"({"card":false})");
  EXPECT_TRUE(h.windows.log.empty());
  call_window(340, 430);
  h.call("call_window_layout", R"({"card":false})");
  EXPECT_EQ(h.windows.log, (Log{"on_top call false", "size call 820 600", "center call", "show call", "focus call"}));
}

TEST_F(Windows, UnreadableSizeMakesTheCardButNotTheFullWindow) {
  auto& win = call_window(0, 0);
  // With no size to compare, the two requests differ: the full shape needs a window known to be a
  // card, while the card shape is applied unless the window is known to be one already.
  win.inner.reset();
  h.call("call_window_layout", R"({"card":false})");
  EXPECT_TRUE(h.windows.log.empty());
  h.call("call_window_layout", R"({"card":true})");
  EXPECT_EQ(h.windows.log.front(), "on_top call true");
}

TEST_F(Windows, MissingCallWindowDoesNothing) {
  EXPECT_EQ(h.call("call_window_layout", R"({"card":true})").body, "null");
  EXPECT_EQ(h.call("call_window_close").body, "null");
  EXPECT_TRUE(h.windows.log.empty());
  // A missing argument is an error even with no call window, so the arguments are checked before
  // the window is looked up. find() == 0 tests for a prefix and leaves the rest of the message
  // free.
  EXPECT_EQ(h.call("call_window_layout", "{}").error().find("invalid argument `card`"), 0u);
}

TEST_F(Windows, CloseLeavesTheWindowWhileACallRuns) {
  call_window(820, 600);
  auto calls = h.state<calls::Calls>();
  {
    // The guard's scope ends before the command is sent, so a command that takes the same mutex
    // cannot block on the test.
    std::lock_guard guard(calls->shared->mutex);
    calls->shared->call.emplace();
  }
  h.call("call_window_close");
  EXPECT_TRUE(h.windows.exists("call"));
  {
    std::lock_guard guard(calls->shared->mutex);
    calls->shared->call.reset();
  }
  h.call("call_window_close");
  EXPECT_FALSE(h.windows.exists("call"));
  // A single entry shows that the first close, made during the call, asked nothing of the window.
  EXPECT_EQ(h.windows.log, Log{"destroy call"});
}

TEST_F(Windows, DragMovesOrTogglesMaximised) {
  h.call("window_drag", R"({"twice":false})");
  h.windows.windows["main"].maximized = true;
  h.call("window_drag", R"({"twice":true})");
  h.windows.windows["main"].maximized = false;
  h.call("window_drag", R"({"twice":true})");
  h.windows.windows["main"].maximized.reset();  // the question fails: nothing is done
  h.call("window_drag", R"({"twice":true})");
  // Four requests give three entries: one move, then one toggle for each known maximised state.
  EXPECT_EQ(h.windows.log, (Log{"move main", "unmaximize main", "maximize main"}));
  h.windows.windows["main"].own = false;
  EXPECT_EQ(h.call("window_drag", R"({"twice":false})").error(), "the command did not come from a window of its own");
}

TEST_F(Windows, FullScreenIsListedByLabel) {
  EXPECT_EQ(h.call("call_full").body, "false");
  EXPECT_EQ(h.call("call_full", R"({"on":true})").body, "true");
  EXPECT_EQ(h.call("call_full", R"({"on":true})").body, "true");
  EXPECT_EQ(h.call("call_full", R"({"on":null})").body, "true");
  EXPECT_EQ(h.call("call_full", R"({"on":false})").body, "false");
  // Five requests reach the window only twice: repeating `true` changes nothing, and a missing or
  // null `on` only asks for the state.
  EXPECT_EQ(h.windows.log, (Log{"fullscreen main true", "fullscreen main false"}));
  // A refused request leaves the list as it was.
  h.windows.windows["main"].fullscreen_accepted = false;
  EXPECT_EQ(h.call("call_full", R"({"on":true})").body, "false");
  EXPECT_EQ(h.call("call_full", R"({"on":"yes"})").error().find("invalid argument `on`"), 0u);
  EXPECT_EQ(h.call("call_full", "{}", "gone").error(), "the command did not come from a window of its own");
  // The "callshare" window's end takes its label out.
  h.windows.windows["callshare"] = FakeWindow{};
  EXPECT_EQ(h.call("call_full", R"({"on":true})", "callshare").body, "true");
  // Only the label is dropped here; the fake window itself is still in the map when the next
  // request asks about it.
  callwin::full_windows_forget("callshare");
  EXPECT_EQ(h.call("call_full", "{}", "callshare").body, "false");
}

}  // namespace
}  // namespace melvok_desktop::testing
