// The desktop's side of the tray icons and the mute shortcut on the test desktop: the watcher
// wait on a session bus of this program's own (other tests share the desktop's bus), an
// indicator made through the layer showing up at the desktop's watcher with its picture file,
// and the shortcut's grab with a key press made through XTest.
#include <gtest/gtest.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "shell/mute_key.hpp"
#include "shell/tray.hpp"
#include "shell/tray_probe.hpp"
#include "support/env_set.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

// Drives the tray layer and the mute shortcut against real desktop services instead of mocks. The
// tray tests share one private session bus, whose address goes into the environment before
// anything connects, so this process and the watcher it spawns meet there. They then read the
// result from outside: the watcher's item list over D-Bus and the picture files in the runtime
// folder. The shortcut tests press keys from a second X connection and count what arrives through
// the main loop. Nothing is delivered unless the test turns that loop itself, which the waiting
// helper does.
extern char** environ;

namespace md = melvok_desktop;
namespace fs = std::filesystem;

namespace {

constexpr const char* kWatcherService = "/usr/libexec/ayatana-indicator-application/ayatana-indicator-application-service";

// Runs the main loop's pending work until `done` holds or 10 s have passed.
template <class F>
bool pump_until(F done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The condition is tested before the clock, so one that already holds returns without turning
  // the loop, and one that comes true during the last sleep still counts.
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    // Drains what is ready without blocking; the short sleep after it leaves time for the watcher
    // or the X server to answer.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Gives 0 on failure, a value stop() ignores. The pointers in args borrow from argv, which
// outlives the call. The first entry must be a full path, because posix_spawn does not search
// PATH.
pid_t spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  // Passing environ hands the child the bus address set in SetUpTestSuite, so a watcher started
  // here joins the private bus.
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return 0;
  return pid;
}

void stop(pid_t pid) {
  // The guard matters: kill with pid 0 would signal this program's whole process group, and -1
  // every process it may signal. The wait afterwards reaps the child, so the watcher has gone
  // before the test ends.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
}

// A session bus of this test program's own: every use of the session bus in the process goes
// there.
class TrayLayer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Both values are printed to descriptor 1, the pipe: first the address line, then the pid
    // line, and the two reads below rely on that order. With --fork the daemon goes on in the
    // background after the command ends.
    FILE* out = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1 --nopidfile", "r");
    ASSERT_NE(out, nullptr);
    char address[512] = {};
    char pid[32] = {};
    ASSERT_NE(std::fgets(address, sizeof address, out), nullptr);
    ASSERT_NE(std::fgets(pid, sizeof pid, out), nullptr);
    ::pclose(out);
    // fgets keeps the line end, which would otherwise become part of the address.
    std::string text(address);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", text.c_str(), 1);
    bus_pid_ = static_cast<pid_t>(std::stol(pid));
    // The process's shared connection would end the process when this bus goes away.
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus_, nullptr);
    g_dbus_connection_set_exit_on_close(bus_, FALSE);
  }
  static void TearDownTestSuite() {
    // No waitpid here: the forked daemon is not a child of this process.
    if (bus_pid_ > 0) ::kill(bus_pid_, SIGTERM);
  }

  // Asks the watcher for its item list. A missing bus, a missing watcher or a failed call all give
  // an empty list, so a caller can simply poll until its item appears.
  static std::vector<std::string> registered_items() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) return {};
    std::vector<std::string> items;
    GVariant* answer = g_dbus_connection_call_sync(
        bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (answer != nullptr) {
      GVariant* value = nullptr;
      g_variant_get(answer, "(v)", &value);
      GVariantIter iter;
      g_variant_iter_init(&iter, value);
      // "&s" lends a pointer into value instead of copying, so each string has to be copied into
      // items before value is released.
      const gchar* item = nullptr;
      while (g_variant_iter_next(&iter, "&s", &item)) items.emplace_back(item);
      g_variant_unref(value);
      g_variant_unref(answer);
    }
    g_object_unref(bus);
    return items;
  }

  static std::vector<fs::path> own_pictures(const std::string& id) {
    std::vector<fs::path> found;
    const fs::path folder = fs::path(g_get_user_runtime_dir()) / "melvok-tray";
    // With an error code the constructor does not throw for a missing folder but gives an empty
    // range, so no folder counts as no pictures.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
      if (entry.path().filename().string().starts_with(id + "-")) found.push_back(entry.path());
    }
    return found;
  }

  static inline pid_t bus_pid_ = 0;
  // Holding this reference keeps the shared connection alive between tests. Later g_bus_get_sync
  // calls then get the same object, with exit-on-close still off.
  static inline GDBusConnection* bus_ = nullptr;
};

md::shell::TrayPicture square(std::uint8_t grey) {
  // 4 × 4 pixels of four bytes make the 64 bytes, all set to the same value.
  md::shell::TrayPicture picture{4, 4, std::vector<std::uint8_t>(64, grey)};
  return picture;
}

TEST_F(TrayLayer, NoWatcherOneLookSaysNo) { EXPECT_FALSE(md::shell::tray_watcher_wait(0)); }

TEST_F(TrayLayer, AnIndicatorShowsUpAtTheWatcherWithItsPictureFile) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  const pid_t watcher = spawn({kWatcherService});
  ASSERT_GT(watcher, 0);
  EXPECT_TRUE(md::shell::tray_watcher_wait(10));

  const std::string id = "melvok-tray-test";
  {
    // The inner scope ends the indicator and its menu before the last check on the picture folder.
    auto& factory = md::shell::tray_factory_real();
    auto indicator = factory.indicator_make(id, square(200));
    ASSERT_TRUE(indicator);
    std::vector<std::string> chosen;
    using Kind = md::shell::TrayMenuItem::Kind;
    auto menu = factory.menu_make({{Kind::entry, "tray-who", "Ada · 0:07", false, false},
                                   {Kind::separator, "", "", true, false},
                                   {Kind::entry, "tray-mute", "Turn microphone off", true, true}},
                                  [&](std::string_view chosen_id) { chosen.emplace_back(chosen_id); });
    ASSERT_TRUE(menu);
    indicator->menu_set(menu);
    indicator->title_set("Melvok");
    indicator->label_set("0:07");

    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus, nullptr);
    // Item entries begin with the bus name of their owner. The match works because the indicator
    // registers over this process's shared connection, whose unique name is read here.
    const std::string own_name = g_dbus_connection_get_unique_name(bus);
    g_object_unref(bus);
    EXPECT_TRUE(pump_until([&] {
      for (const auto& item : registered_items()) {
        if (item.starts_with(own_name)) return true;
      }
      return false;
    })) << "the watcher lists this program's item";

    const fs::path folder = fs::path(g_get_user_runtime_dir()) / "melvok-tray";
    struct stat st {};
    // lstat does not follow links, so a symbolic link to a folder would fail the check below.
    // Masking with 0777 leaves only the permission bits, which must give access to the owner
    // alone.
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700);
    auto first = own_pictures(id);
    ASSERT_EQ(first.size(), 1u);
    GdkPixbuf* read = gdk_pixbuf_new_from_file(first[0].c_str(), nullptr);
    ASSERT_NE(read, nullptr) << "a PNG file";
    EXPECT_EQ(gdk_pixbuf_get_width(read), 4);
    g_object_unref(read);

    // The loop is not turned between this call and the look at the folder, so the new file must be
    // written and the old one removed before picture_set returns.
    indicator->picture_set(square(90));
    auto second = own_pictures(id);
    ASSERT_EQ(second.size(), 1u) << "the old picture is removed";
    EXPECT_NE(second[0], first[0]) << "a new name for a new picture";
  }
  EXPECT_TRUE(own_pictures(id).empty()) << "the dropped indicator leaves no picture";
  stop(watcher);
}

// The shortcut's grab against the test desktop's X server; another client presses the keys.
class MuteKeyGrab : public ::testing::Test {
 protected:
  void SetUp() override {
    // A connection of its own makes the presser a different X client from the one that holds the
    // grab.
    presser_ = XOpenDisplay(nullptr);
    ASSERT_NE(presser_, nullptr);
  }
  void TearDown() override {
    if (presser_ != nullptr) XCloseDisplay(presser_);
  }
  // Presses the modifiers, taps the key while they are down, then lets them go. The closing XSync
  // waits until the server has processed every event, so a tap is complete on the server when this
  // returns.
  void tap(std::initializer_list<KeySym> held, KeySym key) {
    for (KeySym k : held) XTestFakeKeyEvent(presser_, XKeysymToKeycode(presser_, k), True, 0);
    XTestFakeKeyEvent(presser_, XKeysymToKeycode(presser_, key), True, 0);
    XTestFakeKeyEvent(presser_, XKeysymToKeycode(presser_, key), False, 0);
    for (KeySym k : held) XTestFakeKeyEvent(presser_, XKeysymToKeycode(presser_, k), False, 0);
    XSync(presser_, False);
  }
  Display* presser_ = nullptr;
  // Takes the variable away for each test of this fixture, because mute_key_grab declines as soon
  // as it is present.
  melvok_test::EnvSet no_wayland_{"WAYLAND_DISPLAY", std::nullopt};
};

TEST_F(MuteKeyGrab, APressReachesTheMainLoopOnceAndOnlyWithBothModifiers) {
  int presses = 0;
  auto key = md::shell::mute_key_grab([&] { ++presses; });
  ASSERT_TRUE(key);
  // The two taps with one modifier come first, so if either counted, the total at the end would be
  // above 1.
  tap({XK_Control_L}, XK_m);
  tap({XK_Shift_L}, XK_m);
  tap({XK_Control_L, XK_Shift_L}, XK_m);
  EXPECT_TRUE(pump_until([&] { return presses >= 1; }));
  // Reaching one press is not enough: the pause and the second drain give a surplus event, such as
  // one for the release, time to arrive and be counted.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(presses, 1) << "a press, not its release, and not without both modifiers";

  // The first grab is still held here, and the second attempt counts as another client although it
  // comes from the same process.
  EXPECT_FALSE(md::shell::mute_key_grab([] {})) << "a shortcut held by another client is given up";
  key.reset();
  auto again = md::shell::mute_key_grab([] {});
  EXPECT_TRUE(again) << "released with the grab";
}

TEST_F(MuteKeyGrab, NoneUnderWaylandEvenWhenTheVariableIsEmpty) {
  // Overrides the fixture's removal with an empty value: being set decides, not what it holds.
  melvok_test::EnvSet wayland("WAYLAND_DISPLAY", "");
  EXPECT_FALSE(md::shell::mute_key_grab([] {}));
}

}  // namespace
