// The main tray icon seen from the desktop around the program: the host runs in a session of
// its own whose StatusNotifierWatcher a panel's part is played by the test, reading the item
// and its menu over D-Bus and clicking its entries. The main window is closed as a window
// manager closes it (WM_DELETE_WINDOW) and looked for on the session's own X display.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/desktop.hpp"
#include "e2e/host.hpp"
#include "e2e/tray_bus.hpp"
#include "service/devservice_process.hpp"

// Last: Xlib defines names (None, Bool, Status) that the headers above use.
#include <X11/Xlib.h>

using namespace std::chrono_literals;
using melvok_test::Host;
using melvok_test::MenuNode;
using melvok_test::PrivateSession;
using melvok_test::TrayBus;

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kMainTrayId = "melvok-main";

// Asks the window `id` on `display` to close, as a window manager does when its close button is
// pressed; false when the display cannot be opened.
bool close_request(const std::string& display, unsigned long id) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = id;
  event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, id, False, NoEventMask, &event);
  XSync(d, False);
  XCloseDisplay(d);
  return true;
}

bool shows(Host& host, unsigned long id) {
  for (const auto& w : host.windows()) {
    if (w.id == id) return true;
  }
  return false;
}

class MainTray : public ::testing::Test {
 protected:
  melvok_test::DevService service_;

  // The item's menu labels until they are `want`, up to `limit`; the last ones read.
  static std::vector<std::string> labels_until(TrayBus& tray, const melvok_test::TrayItem& item, const std::string& service,
                                               const std::vector<std::string>& want, std::chrono::milliseconds limit) {
    std::vector<std::string> got;
    melvok_test::wait_until(
        [&] {
          auto menu = tray.menu(service, item.menu);
          got = menu ? melvok_test::menu_labels(*menu) : std::vector<std::string>{};
          return got == want;
        },
        limit);
    return got;
  }
};

// The icon registers with the watcher, with "Open Melvok" and "Quit Melvok"; after the page
// reports German the menu reads German. Closing the main window hides it while the program
// runs on; the first entry brings it back, and the second ends the program.
TEST_F(MainTray, TheIconsMenuFollowsThePageAndBringsTheWindowBack) {
  PrivateSession session({.tray = true, .display = true});
  Host host(session, service_);
  TrayBus tray(session.bus_address());

  const auto registered = tray.wait_item(kMainTrayId, 30s);
  ASSERT_TRUE(registered) << "no main tray item; the host's log:\n" << host.log_tail();
  const auto item = tray.item(*registered);
  ASSERT_TRUE(item);
  ASSERT_FALSE(item->menu.empty());
  EXPECT_EQ(item->status, "Active");
  const std::string bus_name = melvok_test::tray_entry(*registered).service;

  EXPECT_EQ(labels_until(tray, *item, bus_name, {"Open Melvok", "Quit Melvok"}, 10s),
            (std::vector<std::string>{"Open Melvok", "Quit Melvok"}));

  // The page tells its language as it does on every start and change; told again until the
  // menu shows it, as the page's own start may still tell its first one.
  const std::vector<std::string> german{"Melvok öffnen", "Melvok beenden"};
  std::vector<std::string> labels;
  std::string told_error;
  for (const auto end = Clock::now() + 30s; Clock::now() < end && labels != german;) {
    auto told = host.driver().eval("return await Melvok.bridge.call('ui_lang', {lang: 'de'});");
    if (!told.ok) {
      told_error = told.error;
      std::this_thread::sleep_for(200ms);
      continue;
    }
    labels = labels_until(tray, *item, bus_name, german, 2s);
  }
  ASSERT_EQ(labels, german) << "ui_lang: " << told_error;
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(labels_until(tray, *item, bus_name, german, 0ms), german);

  const auto main = host.window(20s);
  ASSERT_TRUE(main) << "no main window on the session's display";
  ASSERT_TRUE(close_request(session.display(), *main));
  ASSERT_TRUE(melvok_test::wait_until([&] { return !shows(host, *main); }, 10s)) << "the main window stayed";
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(host.ended()) << "closing the main window ended the program";

  auto menu = tray.menu(bus_name, item->menu);
  ASSERT_TRUE(menu);
  const MenuNode* open = melvok_test::menu_find(*menu, "Melvok öffnen");
  ASSERT_NE(open, nullptr);
  std::string why;
  ASSERT_TRUE(tray.click(bus_name, item->menu, open->id, &why)) << why;
  EXPECT_TRUE(melvok_test::wait_until([&] { return host.window(0ms).has_value(); }, 10s))
      << "the main window did not come back; the host's log:\n" << host.log_tail();

  const MenuNode* quit = melvok_test::menu_find(*menu, "Melvok beenden");
  ASSERT_NE(quit, nullptr);
  ASSERT_TRUE(tray.click(bus_name, item->menu, quit->id, &why)) << why;
  ASSERT_TRUE(melvok_test::wait_until([&] { return host.ended().has_value(); }, 15s)) << "Quit left the program running";
  EXPECT_TRUE(WIFEXITED(*host.ended()) && WEXITSTATUS(*host.ended()) == 0) << melvok_test::status_text(*host.ended());
}

// Started from the login entry (`--hidden`) on a desktop whose panel comes 3 s later: the icon
// appears as soon as the watcher does, within the start's own wait, so the program never says
// that this desktop shows none.
TEST_F(MainTray, AHiddenStartWaitsForAWatcherThatComesLate) {
  PrivateSession session({.display = true});
  Host host(session, service_, {}, {"--hidden"});
  TrayBus tray(session.bus_address());
  std::this_thread::sleep_for(3s);
  auto items = tray.items();
  EXPECT_FALSE(items.has_value()) << "a watcher before the test started one";

  session.start_watcher();
  const auto watcher_up = Clock::now();
  const auto registered = tray.wait_item(kMainTrayId, 5s);
  ASSERT_TRUE(registered) << "no main tray item within 5 s of the watcher; the host's log:\n" << host.log_tail();
  const auto took = Clock::now() - watcher_up;
  EXPECT_LT(took, 2s) << "the icon came " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                      << " ms after the watcher";
  EXPECT_EQ(host.log_tail().find("shows none yet"), std::string::npos) << host.log_tail();
}

}  // namespace
