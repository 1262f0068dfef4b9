// The call windows as the shell makes them on the test desktop: the call window is made by
// the phase and hidden when closed during a call, the small bar refuses every close and stays
// shown, and both go when the sync says so.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <thread>

#include "calls/call_end.hpp"
#include "calls/calls_state.hpp"
#include "callwin/call_windows.hpp"
#include "callwin/callwin_parts.hpp"
#include "shell/page_rig.hpp"

namespace melvok_desktop::callwin {
namespace {

using namespace std::chrono_literals;

constexpr const char* kChat = "0b6f7c1e-58a2-4a8e-9a43-2f1d6c9e7a10";

// Either variable is enough, since GTK can draw on X11 or on Wayland.
bool has_display() { return std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr; }

// Runs the call window code against real GTK windows. The rig owns the app, and the installed
// parts and the event hook tie that app to this test's calls record.
class CallWindowsDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp before the rig is made, and the test body is not run. TearDown
    // still runs, which is why it checks rig for null.
    if (!has_display()) GTEST_SKIP() << "no display";
    rig = std::make_unique<melvok_test::PageRig>();
    ASSERT_TRUE(rig->open());
    // call_window_show and the event hook are handed the app but no calls record, so the parts
    // must be in place before a test uses either.
    callwin_parts_install(CallWinParts{calls, calls::CallCtx{}, [](std::string_view e) { return std::string(e); }});
    // An event that call_window_event gives no answer for is reported as false.
    rig->app().set_window_event_hook([](shell::App& app, const std::string& label, const shell::WindowEvent& event) {
      return call_window_event(app, label, event).value_or(false);
    });
  }
  // The hook and the parts outlive the fixture unless replaced, so both are emptied here to keep
  // this test's call out of the next one.
  void TearDown() override {
    if (rig) rig->app().set_window_event_hook({});
    callwin_parts_install(CallWinParts{calls::Calls{}, calls::CallCtx{}, {}});
  }
  // The condition is false throughout, so the main loop turns for the full 150 ms. That also gives
  // a wrongly closing window the time to disappear before a test checks that it is still there.
  void settle() { rig->spin_until([] { return false; }, 150ms); }
  // False covers both a missing and a hidden window. Tests that care which it is also compare the
  // pointer from app.window().
  bool shown(const std::string& label) {
    GtkWindow* w = rig->app().window(label);
    return w != nullptr && gtk_widget_get_visible(GTK_WIDGET(w));
  }
  void sync() {
    ViewSyncMessage message = view_sync_read(calls);
    message.app = &rig->app();
    call_view_sync(message);
    settle();
  }

  // Declared before rig, so it is destroyed after it: the app goes while the record still exists.
  calls::Calls calls;
  std::unique_ptr<melvok_test::PageRig> rig;
};

TEST_F(CallWindowsDesktop, CallWindowIsHiddenWhenClosedDuringTheCallAndTheBarStays) {
  auto& app = rig->app();
  call_window_show(app);
  EXPECT_EQ(app.window("call"), nullptr) << "no call, no window";

  // The first true makes the call an outgoing one, which gets the 820 x 600 window and not the
  // ringing card.
  const auto serial = calls::call_slot_make(calls, calls::CallMaking{kChat, "room-1", true, false, false});
  ASSERT_TRUE(serial);
  call_window_show(app);
  GtkWindow* call = app.window("call");
  ASSERT_NE(call, nullptr);
  EXPECT_STREQ(gtk_window_get_title(call), "Melvok");
  gint width = 0, height = 0;
  gtk_window_get_default_size(call, &width, &height);
  EXPECT_EQ(width, 820);
  EXPECT_EQ(height, 600);
  settle();
  ASSERT_TRUE(shown("call"));

  // GTK delivers the close request through the main loop, so nothing has changed until settle()
  // has run.
  gtk_window_close(call);
  settle();
  // The same pointer shows that the window was hidden and not destroyed and made again.
  EXPECT_EQ(app.window("call"), call) << "kept";
  EXPECT_FALSE(shown("call")) << "and hidden";
  call_window_show(app);
  settle();
  EXPECT_TRUE(shown("call")) << "brought back";

  // Sharing the screen in the active call: the bar, which no close request takes away.
  ASSERT_TRUE(calls::call_accepted(calls, *serial));
  {
    // The block releases the mutex before sync() reads the same record.
    std::lock_guard lock(calls.shared->mutex);
    // The screen lives inside the optional room, so the room has to exist first.
    calls.shared->call->room.emplace();
    calls.shared->call->room->screen.emplace();
  }
  sync();
  GtkWindow* mini = app.window("callmini");
  ASSERT_NE(mini, nullptr);
  ASSERT_TRUE(shown("callmini"));
  gtk_window_close(mini);
  settle();
  EXPECT_EQ(app.window("callmini"), mini);
  EXPECT_TRUE(shown("callmini")) << "the bar stays shown";

  {
    std::lock_guard lock(calls.shared->mutex);
    // Dropping the room drops the screen inside it, which ends the sharing.
    calls.shared->call->room.reset();
  }
  sync();
  EXPECT_EQ(app.window("callmini"), nullptr) << "gone with the sharing";

  // After the call the window closes by the person's request at once.
  calls::call_finish(calls, *serial, "ended");
  // The pointer is still good because the earlier close only hid the window. No sync runs between
  // the call's end and this request, so it is the close itself that removes the window.
  gtk_window_close(call);
  settle();
  EXPECT_EQ(app.window("call"), nullptr);
}

TEST_F(CallWindowsDesktop, TheTimersTickOpensTheCallWindowOnTheMainThread) {
  auto& app = rig->app();
  ASSERT_TRUE(calls::call_slot_make(calls, calls::CallMaking{kChat, "room-1", false, false, false}));
  // The tick comes from a second thread, as a timer's would. Joining first means the tick has
  // returned before the main loop turns, and the window is then awaited in spin_until on the
  // test's own thread.
  std::thread timer([&app] { view_sync_tick(app); });
  timer.join();
  // 5 s is the upper limit; the wait ends as soon as the window exists.
  ASSERT_TRUE(rig->spin_until([&app] { return app.window("call") != nullptr; }, 5s));
  gint width = 0, height = 0;
  gtk_window_get_default_size(app.window("call"), &width, &height);
  EXPECT_EQ(width, 340) << "the ringing card";
  EXPECT_EQ(height, 430);
}

}  // namespace
}  // namespace melvok_desktop::callwin
