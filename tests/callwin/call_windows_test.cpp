// The call windows over fake windows and the real calls record: the sync's order through a
// call's life, the close requests, and the commands that show the call window and open the
// shared-screen window.
#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "calls/call_end.hpp"
#include "calls/calls_state.hpp"
#include "callwin/call_windows.hpp"
#include "callwin/callwin_commands.hpp"
#include "support/command_harness.hpp"

namespace melvok_desktop::callwin {
namespace {

using Log = std::vector<std::string>;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr const char* kChat = "0b6f7c1e-58a2-4a8e-9a43-2f1d6c9e7a10";

// One report to the tray: the call's brief, empty when there is no call, and the title sent with
// it.
struct TrayCall {
  std::optional<calls::CallBrief> brief;
  std::string title;
};

// Drives the sync with fake windows, a hand-moved clock and a list of tray reports. Since the
// calls record is the real one, a test changes the call and compares the exact window operations
// of the next tick.
class CallWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    set_clock(clock_);
    std::lock_guard guard(full_windows().mutex);
    // The full-screen list is shared by the whole process, so labels left by an earlier test would
    // show up here.
    full_windows().labels.clear();
  }
  // The clock is shared by the process too, so later tests get the system's clock back.
  void TearDown() override { set_clock(std::make_shared<SystemClock>()); }

  CallWindowsHost host() {
    return CallWindowsHost{windows_, calls_, [this](const std::optional<calls::CallBrief>& brief, const std::string& title) {
                             tray_.push_back(TrayCall{brief, title});
                           }};
  }
  // One tick of the timer as the program runs it: the reading, then the sync.
  Log tick() {
    // Cleared first, so the returned log holds this tick's operations and an empty log means the
    // sync touched no window.
    windows_.log.clear();
    ViewSyncMessage message = view_sync_read(calls_);
    if (message.brief) message.title = "Ann";
    auto h = host();
    call_view_sync(h, message);
    return windows_.log;
  }
  // A failed slot is recorded as a test failure and gives 0, so the helper can return a plain
  // number.
  std::uint64_t slot(bool outgoing) {
    auto serial = calls::call_slot_make(calls_, calls::CallMaking{kChat, "room-1", outgoing, false, false});
    EXPECT_TRUE(serial);
    return serial.value_or(0);
  }
  // Needs a call in the record, since it is dereferenced unchecked. Turning sharing off empties
  // the screen but keeps the room, so the call itself is left as it was.
  void sharing(bool on) {
    std::lock_guard lock(calls_.shared->mutex);
    auto& call = *calls_.shared->call;
    if (!call.room) call.room.emplace();
    if (on) {
      call.room->screen.emplace();
    } else {
      call.room->screen.reset();
    }
  }
  // The key decides what the picture is: "u1/screen" counts as a shared screen, while plain "u1"
  // is a camera.
  void remote_screen(bool on) {
    std::lock_guard lock(calls_.shared->mutex);
    if (on) {
      calls_.shared->pictures["u1/screen"] = calls::CallPicture{};
    } else {
      calls_.shared->pictures.erase("u1/screen");
    }
  }

  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  calls::Calls calls_;
  testing::FakeWindows windows_;
  std::vector<TrayCall> tray_;
};

TEST_F(CallWindows, RingingCardOpensAtTheMainWindowsCornerOnce) {
  EXPECT_EQ(tick(), Log{}) << "no call: no window";
  // The tray is told on a tick without a call as well, which is how it learns that a call has
  // gone.
  ASSERT_EQ(tray_.size(), 1u);
  EXPECT_FALSE(tray_[0].brief);
  EXPECT_EQ(tray_[0].title, "");

  auto& main = windows_.windows["main"];
  main.outer = shell::PhysicalPosition{100, 100};
  main.inner = shell::PhysicalSize{1000, 700};
  slot(false);
  // The card sits inside the main window's top right corner: x is 100 + 1000 - 340 - 16 = 744 and
  // y is 100 + 40 = 140. It is made hidden and placed before being shown, so it does not appear
  // elsewhere first.
  EXPECT_EQ(tick(), (Log{"create call 340 430 hidden", "position call 744 140", "show call"}));
  ASSERT_EQ(windows_.created.size(), 1u);
  EXPECT_EQ(windows_.created[0].init_script, "window.MELVOK_CALL_WINDOW = true;");
  EXPECT_EQ(tick(), Log{}) << "the window exists already";
  // Three ticks gave three reports, although the last one did nothing to the windows.
  ASSERT_EQ(tray_.size(), 3u);
  EXPECT_EQ(tray_[2].title, "Ann");
  ASSERT_TRUE(tray_[2].brief);
  EXPECT_EQ(*tray_[2].brief, (calls::CallBrief{kChat, "incoming", 0, false, false, false, false}));
}

TEST_F(CallWindows, AWindowThatCannotBeMadeIsTriedAgainNextTick) {
  slot(true);
  windows_.create_ok = false;
  // A failed creation ends the work on that window: no centring and no show follow. As the window
  // still does not exist, the next tick starts again from the creation.
  EXPECT_EQ(tick(), Log{"create call 820 600 hidden"});
  windows_.create_ok = true;
  EXPECT_EQ(tick(), (Log{"create call 820 600 hidden", "center call", "show call"}));
}

TEST_F(CallWindows, SyncFollowsSharingTheSharedScreenAndTheCallsEnd) {
  const auto serial = slot(true);
  ASSERT_TRUE(calls::call_accepted(calls_, serial));
  EXPECT_EQ(tick(), (Log{"create call 820 600 hidden", "center call", "show call"}));
  // The bar is placed from the call window's position, so the fake needs one: x is 100 + (820 -
  // 452) / 2 = 284 and y is 50 + 40 = 90.
  windows_.windows["call"].outer = shell::PhysicalPosition{100, 50};

  // This computer shares its screen: the bar comes within one tick, once.
  sharing(true);
  EXPECT_EQ(tick(), (Log{"create callmini 452 56 hidden", "position callmini 284 90", "show callmini",
                         "on_top callmini true"}));
  EXPECT_EQ(tick(), Log{});

  // The other side's screen in a window of its own, on a monitor of 1024 x 700.
  windows_.monitor = shell::MonitorArea{0, 0, 1024, 700};
  remote_screen(true);
  auto h = host();
  // share_window_open is called outside tick(), so the log has to be cleared by hand.
  windows_.log.clear();
  share_window_open(h, true);
  EXPECT_EQ(windows_.log,
            (Log{"monitor call", "create callshare 984 620 hidden", "position callshare 20 40", "show callshare"}));
  EXPECT_EQ(tick(), Log{}) << "kept while the screen comes in";
  remote_screen(false);
  // The sync closes this window but does not open it; opening took the direct call above.
  EXPECT_EQ(tick(), Log{"destroy callshare"});

  // Sharing stops: the bar goes.
  sharing(false);
  EXPECT_EQ(tick(), Log{"destroy callmini"});

  // The call ends: the window stays 6 s, then goes.
  calls::call_finish(calls_, serial, "ended");
  // The stay is counted from call_finish, and the hand-moved clock has not advanced yet.
  EXPECT_EQ(tick(), Log{});
  clock_->advance(6000);
  EXPECT_EQ(tick(), Log{}) << "6 s is not more than 6 s";
  clock_->advance(1);
  EXPECT_EQ(tick(), Log{"destroy call"});
  EXPECT_EQ(tick(), Log{});
  EXPECT_FALSE(tray_.back().brief);
  EXPECT_EQ(tray_.back().title, "");
}

TEST_F(CallWindows, ShareWindowGoesWhenTheCallIsNoLongerActive) {
  slot(false);
  // Put in place directly, because the test is about closing it. The remote screen is present as
  // well, so the ringing phase is the sole reason for the window to go.
  windows_.windows["callshare"] = testing::FakeWindow{};
  remote_screen(true);
  EXPECT_EQ(tick(), (Log{"create call 340 430 hidden", "center call", "show call", "destroy callshare"}))
      << "a ringing call shows no shared screen";
}

TEST_F(CallWindows, SharingBeforeTheCallIsActiveShowsNoBar) {
  slot(true);
  // This gives the outgoing call a room and a screen before it is accepted, so the missing bar
  // must come from the phase.
  sharing(true);
  tick();
  EXPECT_FALSE(windows_.exists("callmini"));
}

TEST_F(CallWindows, TheBarKeepsOnlyTheFullScreenLabelsOfWindowsThatExist) {
  {
    std::lock_guard guard(full_windows().mutex);
    // The tick below makes "call", but no "callshare" window exists, so just the first label may
    // remain. The block frees the list's mutex before that tick.
    full_windows().labels = {"call", "callshare"};
  }
  const auto serial = slot(true);
  calls::call_accepted(calls_, serial);
  sharing(true);
  tick();
  std::lock_guard guard(full_windows().mutex);
  EXPECT_EQ(full_windows().labels, std::vector<std::string>{"call"});
}

TEST_F(CallWindows, ReadingTheCallsForTheSync) {
  auto message = view_sync_read(calls_);
  EXPECT_FALSE(message.brief);
  // An empty value differs from zero: with no earlier call there is no stay to count, so there is
  // nothing to run out.
  EXPECT_FALSE(message.empty_for) << "before any call";
  EXPECT_FALSE(view_sync_read(std::nullopt).brief);

  const auto serial = slot(true);
  remote_screen(true);
  message = view_sync_read(calls_);
  ASSERT_TRUE(message.brief);
  EXPECT_EQ(message.brief->phase_word, "outgoing");
  EXPECT_FALSE(message.empty_for) << "while a call exists";
  EXPECT_TRUE(message.remote_screen);
  {
    std::lock_guard lock(calls_.shared->mutex);
    // Replacing the whole map also removes "u1/screen", leaving the camera alone.
    calls_.shared->pictures = {{"u1", calls::CallPicture{}}};
  }
  EXPECT_FALSE(view_sync_read(calls_).remote_screen) << "a camera is no shared screen";

  calls::call_finish(calls_, serial, "ended");
  clock_->advance(2500);
  message = view_sync_read(calls_);
  EXPECT_FALSE(message.brief);
  EXPECT_EQ(message.empty_for, milliseconds(2500));
}

// The answer has three values: false lets the close go on, true keeps the window, and an empty one
// means the label is not decided here.
TEST_F(CallWindows, CloseRequestsOfTheCallWindows) {
  int declined = 0;
  auto decline = [&declined] { ++declined; };
  EXPECT_EQ(call_window_close_take("call", calls_, decline), false) << "no call: the close stands";
  EXPECT_EQ(call_window_close_take("call", std::nullopt, decline), false);
  EXPECT_EQ(call_window_close_take("callmini", calls_, decline), true);
  EXPECT_EQ(call_window_close_take("callshare", calls_, decline), std::nullopt);
  EXPECT_EQ(call_window_close_take("main", calls_, decline), std::nullopt);
  EXPECT_EQ(declined, 0);

  const auto serial = slot(false);
  EXPECT_EQ(call_window_close_take("call", calls_, decline), false) << "the ringing card's close stands";
  EXPECT_EQ(declined, 1) << "and declines the call";
  // The record has room for one call, so the ringing one is finished before the outgoing one is
  // made.
  calls::call_finish(calls_, serial, "ended");

  const auto placed = slot(true);
  EXPECT_EQ(call_window_close_take("call", calls_, decline), true) << "hidden during the call";
  calls::call_accepted(calls_, placed);
  EXPECT_EQ(call_window_close_take("call", calls_, decline), true);
  // Closing the window of an outgoing or active call does not decline it, so the count stays at 1.
  EXPECT_EQ(declined, 1);
}

// Runs the same window code through the commands by name, with the harness supplying the fake
// windows and the calls record.
class CallWindowCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    std::lock_guard guard(full_windows().mutex);
    full_windows().labels.clear();
    h.windows.log.clear();
  }
  testing::Harness h;
};

TEST_F(CallWindowCommands, ShowMakesTheCallWindowWhenACallExistsAndBringsItForward) {
  EXPECT_EQ(h.call("call_window_show").body, "null");
  EXPECT_EQ(h.windows.log, Log{}) << "no call, no window";

  ASSERT_TRUE(calls::call_slot_make(*h.state<calls::Calls>(), calls::CallMaking{kChat, "room-1", true, false, false}));
  EXPECT_EQ(h.call("call_window_show").body, "null");
  // The first "show call" belongs to making the window; the second, with the unminimize and the
  // focus, brings it forward.
  EXPECT_EQ(h.windows.log, (Log{"create call 820 600 hidden", "center call", "show call", "show call",
                                "unminimize call", "focus call"}));
  h.windows.log.clear();
  h.windows.windows["call"].visible = false;  // closed by the person: hidden
  h.call("call_window_show");
  // A hidden window still exists, so it is shown again without a new creation.
  EXPECT_EQ(h.windows.log, (Log{"show call", "unminimize call", "focus call"}));
  EXPECT_TRUE(h.windows.windows["call"].visible);
}

TEST_F(CallWindowCommands, ShareWindowOpensRaisesAndCloses) {
  // The monitor is asked for through the "call" window, which does not exist here. With no area to
  // fit, the full 1100 x 700 is used.
  EXPECT_EQ(h.call("call_share_window", R"({"on":true})").body, "null");
  EXPECT_EQ(h.windows.log, (Log{"monitor call", "create callshare 1100 700 hidden", "center callshare",
                                "show callshare"}))
      << "no monitor known: centred";
  h.windows.log.clear();
  h.call("call_share_window", R"({"on":true})");
  EXPECT_EQ(h.windows.log, (Log{"unminimize callshare", "show callshare", "focus callshare"}));

  // Closing it takes it off the full-screen list.
  EXPECT_EQ(h.call("call_full", R"({"on":true})", "callshare").body, "true");
  h.windows.log.clear();
  h.call("call_share_window", R"({"on":false})");
  EXPECT_EQ(h.windows.log, Log{"destroy callshare"});
  EXPECT_FALSE(h.windows.exists("callshare"));
  // Closing destroyed the window, so a new one with the same label stands in to ask from. The
  // answer false shows that the old full-screen entry did not pass on to it.
  h.windows.windows["callshare"] = testing::FakeWindow{};
  EXPECT_EQ(h.call("call_full", "{}", "callshare").body, "false");
  h.windows.windows.erase("callshare");

  h.windows.log.clear();
  h.call("call_share_window", R"({"on":false})");
  EXPECT_EQ(h.windows.log, Log{}) << "nothing to close";
  // A position of 0 means the error starts with this text. Leaving out `on` is refused, not read
  // as false.
  EXPECT_EQ(h.call("call_share_window", "{}").error().find("invalid argument `on`"), 0u);
}

}  // namespace
}  // namespace melvok_desktop::callwin
