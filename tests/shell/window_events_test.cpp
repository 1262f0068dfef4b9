// The window event hook: the time away that drives the app lock, the close of the main window
// while the tray icon is up, and the paths a file drag carries.
#include "files/window_hook.hpp"
#include "shell/window_events.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "app/app_run.hpp"
#include "base/clock.hpp"
#include "lock/lock.hpp"
#include "service/settings.hpp"
#include "settings/ui_language.hpp"
#include "support/command_harness.hpp"

namespace melvok_desktop {
namespace {

using shell::WindowEvent;
using shell::WindowEventKind;

// Feeds made-up window events to the hook and checks what it returns and what it changes in the
// lock, the settings and the drop queue. Time comes from a manual clock, so minutes away pass at
// once. The clock, the tray flag and the quitting flag belong to the whole process, so the
// destructor puts all three back for the next test. The hook finds its state through the App
// passed with each event, which lets a test swap in another App. Its result answers a close
// request: true keeps the window, false lets it close.
class Hook : public ::testing::Test {
 protected:
  testing::TempData data;
  shell::App app{shell::AppContext{}, {"melvok"}};
  std::shared_ptr<ManualClock> manual = std::make_shared<ManualClock>();
  std::shared_ptr<lock::Lock> lock = std::make_shared<lock::Lock>();
  shell::WindowEventHook hook = files::window_events_hook(files::WindowHookParts{
      [](std::string_view english) { return "native: " + std::string(english); }});

  Hook() {
    // Must come before any event, since the hook measures the time away on this clock.
    set_clock(manual);
    app.states().manage(lock);
    std::lock_guard guard(lock->mutex);
    lock->fields.on = true;
    lock->fields.code_set = true;
  }
  ~Hook() override {
    set_clock(std::make_shared<SystemClock>());
    tray_up().store(false);
    shell::quitting().store(false);
  }
  bool event(const std::string& label, WindowEventKind kind) { return hook(app, label, WindowEvent{kind, {}}); }
  // Takes the mutex itself, so the test below calls it before taking its own guard.
  bool locked() {
    std::lock_guard guard(lock->mutex);
    return lock->fields.locked;
  }
};

TEST_F(Hook, FocusBackAfterTheDelayAwayLocks) {
  struct Case {
    std::int64_t after;
    std::int64_t away_ms;
    bool on;
    bool locks;
  };
  // after is in seconds, away_ms in milliseconds, and the limit itself locks: with 60, an absence
  // of 59'999 leaves the app open and 60'000 locks it.
  const Case cases[] = {
      {60, 30'000, true, false},  {60, 59'999, true, false}, {60, 60'000, true, true}, {60, 61'000, true, true},
      {0, 9'999, true, false},    {0, 10'000, true, true},   // "immediately" still waits ten seconds
      {900, 899'000, true, false}, {900, 900'000, true, true},
      {0, 3'600'000, false, false},  // no lock on: never
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "after " << c.after << " away " << c.away_ms);
    std::uint64_t version = 0;
    {
      // Every case starts unlocked, because an earlier one may have locked, and remembers the
      // version to compare with afterwards.
      std::lock_guard guard(lock->mutex);
      lock->fields.after = c.after;
      lock->fields.on = c.on;
      lock->fields.locked = false;
      version = lock->fields.version;
    }
    event("main", WindowEventKind::focus_out);
    // The absence is split around a second focus loss. For 60'000 that loss comes at 30'000; if it
    // restarted the count, only 30'000 would be measured and the case would not lock. Subtracting
    // the half keeps odd values exact: 59'999 is 29'999 plus 30'000.
    manual->advance(c.away_ms / 2);
    event("call", WindowEventKind::focus_out);  // a second loss keeps the first moment
    manual->advance(c.away_ms - c.away_ms / 2);
    // Focus left from one window and returns to another, so the time away belongs to the
    // application, not to a single window.
    event("call", WindowEventKind::focus_in);
    EXPECT_EQ(locked(), c.locks);
    std::lock_guard guard(lock->mutex);
    // A lock raises the version by exactly one, and a return in time leaves it alone; lock_wait
    // compares against this number.
    EXPECT_EQ(lock->fields.version, c.locks ? version + 1 : version);
    EXPECT_FALSE(lock->fields.away_since) << "a gained focus forgets the time away";
  }
}

TEST_F(Hook, TheLockWaitAnswersTheLockThatFocusBrought) {
  testing::Harness h;
  shell::App other{shell::AppContext{}, {"melvok"}};
  other.states().manage(h.state<lock::Lock>());  // one lock for the hook and the commands
  auto shared = h.state<lock::Lock>();
  std::uint64_t seen = 0;
  {
    std::lock_guard guard(shared->mutex);
    shared->fields.on = true;
    shared->fields.code_set = true;
    shared->fields.after = 60;
    seen = shared->fields.version;
  }
  // seen is the current version, so the request has nothing to report until the focus events lock
  // the app. The 61'000 ms that follow exceed the 60 s delay.
  auto wait = h.send("lock_wait", R"({"seen":)" + std::to_string(seen) + "}");
  hook(other, "main", WindowEvent{WindowEventKind::focus_out, {}});
  manual->advance(61'000);
  hook(other, "main", WindowEvent{WindowEventKind::focus_in, {}});
  // This limit runs on real time, not on the manual clock, and checking it first keeps get() from
  // blocking for ever if no answer comes.
  ASSERT_EQ(wait.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  const auto answer = wait.get();
  ASSERT_TRUE(answer.ok()) << answer.body;
  EXPECT_EQ(answer.value()["version"], seen + 1);
  EXPECT_EQ(answer.value()["locked"], true);
}

TEST_F(Hook, ClosingTheMainWindowHidesItWhileTheTrayIsUp) {
  // Loads from disk on each call, so the checks see what the hook has saved, not an older copy.
  const auto settings = [&] { return service::settings_load(data.dir()); };
  tray_up().store(true);
  EXPECT_FALSE(event("call", WindowEventKind::close_requested)) << "only the main window stays";
  EXPECT_TRUE(event("main", WindowEventKind::close_requested));
  EXPECT_TRUE(settings().stay_told) << "the notice is told once";
  EXPECT_TRUE(event("main", WindowEventKind::close_requested));
  EXPECT_TRUE(settings().stay_told);

  shell::quitting().store(true);
  EXPECT_FALSE(event("main", WindowEventKind::close_requested)) << "quitting closes";
  // Cleared again before the next steps, otherwise quitting alone would explain their false
  // results.
  shell::quitting().store(false);

  tray_up().store(false);
  EXPECT_FALSE(event("main", WindowEventKind::close_requested)) << "without a tray there is no way back";

  tray_up().store(true);
  auto s = settings();
  s.no_stay = true;
  // The hook was built before this save, so it has to read the setting at the time of the close.
  ASSERT_TRUE(service::settings_save(data.dir(), s));
  EXPECT_FALSE(event("main", WindowEventKind::close_requested)) << "the person asked closing to close";
}

TEST_F(Hook, WithoutADataFolderTheCloseIsLeftAlone) {
  tray_up().store(true);
  // The second part stands in for the lookup of the data folder and fails. The tray flag is up, so
  // a false result comes from that failure and not from a missing tray.
  auto no_home = files::window_events_hook(files::WindowHookParts{{}, [] { return Result<DataLayout>(fail("no home")); }});
  EXPECT_FALSE(no_home(app, "main", WindowEvent{WindowEventKind::close_requested, {}}));
}

TEST_F(Hook, DragsOverOtherWindowsQueueNothing) {
  auto picks = std::make_shared<files::Picks>();
  auto drops = std::make_shared<files::Drops>();
  app.states().manage(picks);
  app.states().manage(drops);
  const auto file = data.root / "a.txt";
  { std::ofstream(file) << "a"; }
  // The same file goes to both windows, so only the label can explain why the first drop leaves no
  // trace and the second is queued.
  hook(app, "call", WindowEvent{WindowEventKind::drop, {file.string()}});
  EXPECT_TRUE(drops->queue.empty());
  EXPECT_FALSE(picks->current);
  hook(app, "main", WindowEvent{WindowEventKind::drop, {file.string()}});
  // Has to stop the test on failure, since front() on an empty queue is undefined.
  ASSERT_EQ(drops->queue.size(), 1u);
  EXPECT_EQ(drops->queue.front().kind, "drop");
  ASSERT_TRUE(drops->queue.front().picked);
  EXPECT_EQ(drops->queue.front().picked->name, "a.txt");
}

TEST(UriList, GivesTheLocalPathsOfAFileDrag) {
  struct Case {
    std::string text;
    std::vector<std::string> paths;
  };
  // The cases cover percent decoding (%20 becomes a space), comment and blank lines that are
  // skipped, a last line without a line end, and entries that name no local file: a web address,
  // another host or plain text. Those are left out without spoiling the valid lines around them.
  const Case cases[] = {
      {"file:///tmp/a.png\r\nfile:///tmp/b%20c.txt\r\n", {"/tmp/a.png", "/tmp/b c.txt"}},
      {"# a comment\r\nfile:///tmp/a\r\n\r\nhttps://example.com/x.png\r\n", {"/tmp/a"}},
      {"file:///tmp/no-line-end", {"/tmp/no-line-end"}},
      {"file://otherhost/tmp/a\r\nnot a uri\r\n", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(shell::uri_list_paths(c.text), c.paths);
  }
}

}  // namespace
}  // namespace melvok_desktop
