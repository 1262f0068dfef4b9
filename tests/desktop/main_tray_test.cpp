// The main tray icon over a stand-in for the desktop's indicators: the unread dot's pixels,
// the icon built once with its menu in the page's language, and the start-up's waits. The icon
// lives as long as the process, so every case builds at most one (CTest runs each case in a
// process of its own).
#include "desktop/main_tray.hpp"

#include <gtest/gtest.h>
#include <glib.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "desktop/badge.hpp"
#include "settings/ui_language.hpp"

namespace md = melvok_desktop;
namespace shell = md::shell;
using md::desktop::MainTrayParts;

namespace {

void main_jobs_run() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// Runs the main thread's jobs until `done` or five seconds are up.
template <class F>
bool main_jobs_until(F done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    main_jobs_run();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

struct Menu final : shell::TrayMenu {
  Menu(std::vector<shell::TrayMenuItem> items, shell::TrayActivate activate)
      : items(std::move(items)), activate(std::move(activate)) {}
  void text_set(std::string_view id, const std::string& text) override {
    for (auto& item : items) {
      if (item.id == id) item.text = text;
    }
  }
  std::vector<shell::TrayMenuItem> items;
  shell::TrayActivate activate;
};

// What the stand-in desktop was asked for.
struct Desk {
  int indicators = 0;
  bool menus_fail = false;
  bool icons_fail = false;
  std::string id;
  std::string title;
  shell::TrayPicture picture;
  std::shared_ptr<Menu> shown;
};

struct Icon final : shell::TrayIndicator {
  explicit Icon(Desk& desk) : desk(desk) {}
  void active_set(bool) override {}
  void menu_set(const std::shared_ptr<shell::TrayMenu>& menu) override {
    desk.shown = std::dynamic_pointer_cast<Menu>(menu);
  }
  void label_set(const std::string&) override {}
  void title_set(const std::string& title) override { desk.title = title; }
  void picture_set(const shell::TrayPicture& picture) override { desk.picture = picture; }
  Desk& desk;
};

struct Factory final : shell::TrayFactory {
  explicit Factory(Desk& desk) : desk(desk) {}
  std::unique_ptr<shell::TrayIndicator> indicator_make(const std::string& id, const shell::TrayPicture& picture) override {
    if (desk.icons_fail) return nullptr;
    ++desk.indicators;
    desk.id = id;
    desk.picture = picture;
    return std::make_unique<Icon>(desk);
  }
  std::shared_ptr<shell::TrayMenu> menu_make(const std::vector<shell::TrayMenuItem>& items,
                                             shell::TrayActivate activate) override {
    if (desk.menus_fail) return nullptr;
    return std::make_shared<Menu>(items, std::move(activate));
  }
  Desk& desk;
};

// A few German texts of the native table, as the page's second language.
std::string text_in(const std::string& language, std::string_view english) {
  static const std::map<std::string_view, std::string> de{{"Open {0}", "{0} öffnen"}, {"Quit {0}", "{0} beenden"}};
  if (language == "de") {
    if (auto it = de.find(english); it != de.end()) return it->second;
  }
  return std::string(english);
}

constexpr std::array<std::uint8_t, 4> kPlain{10, 20, 30, 40};
constexpr std::array<std::uint8_t, 4> kRed{229, 57, 53, 255};
constexpr std::array<std::uint8_t, 4> kWhite{255, 255, 255, 255};

std::vector<std::uint8_t> filled(int w, int h) {
  std::vector<std::uint8_t> rgba;
  for (int i = 0; i < w * h; ++i) rgba.insert(rgba.end(), kPlain.begin(), kPlain.end());
  return rgba;
}

std::array<std::uint8_t, 4> pixel(const shell::TrayPicture& p, int x, int y) {
  const std::size_t at = (static_cast<std::size_t>(y) * p.width + x) * 4;
  return {p.rgba[at], p.rgba[at + 1], p.rgba[at + 2], p.rgba[at + 3]};
}

struct TrayRig {
  Desk desk;
  Factory factory{desk};
  std::string language = "en";
  std::vector<std::string> chosen;
  std::atomic<int> waits{0};
  std::function<bool(double)> watcher = [](double) { return true; };
  bool library = true;
  shell::App app;

  explicit TrayRig(shell::AppContext context = icon_context(64)) : app(std::move(context), {"melvok"}) {
    md::tray_up().store(false);
    MainTrayParts parts;
    parts.tray = [this]() -> shell::TrayFactory& { return factory; };
    parts.text = [this](std::string_view english) { return text_in(language, english); };
    parts.chosen = [this](shell::App&, std::string_view id) { chosen.emplace_back(id); };
    parts.library_available = [this] { return library; };
    parts.watcher_wait = [this](double seconds) {
      ++waits;
      return watcher(seconds);
    };
    md::desktop::main_tray_parts_set(std::move(parts));
  }
  ~TrayRig() {
    main_jobs_run();
    md::desktop::main_tray_parts_set({});
    md::desktop::unread_badge_tray_set(nullptr);
    md::tray_relabel_set(nullptr);
    md::tray_up().store(false);
  }

  static shell::AppContext icon_context(int size) {
    shell::AppContext c;
    c.icon_size = size;
    c.icon_rgba = filled(size, size);
    return c;
  }

  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    if (desk.shown) {
      for (const auto& item : desk.shown->items) out.push_back(item.id + "=" + item.text);
    }
    return out;
  }
};

enum class Px { plain, red, white };

struct PixelCase {
  int x, y;
  Px expect;
};

void pixels_check(int w, int h, const std::vector<PixelCase>& cases) {
  const shell::TrayPicture dotted = md::desktop::tray_picture_dotted(shell::TrayPicture{w, h, filled(w, h)});
  ASSERT_EQ(dotted.rgba.size(), static_cast<std::size_t>(w * h * 4));
  for (const auto& c : cases) {
    const auto want = c.expect == Px::red ? kRed : c.expect == Px::white ? kWhite : kPlain;
    EXPECT_EQ(pixel(dotted, c.x, c.y), want) << w << "x" << h << " at " << c.x << "," << c.y;
  }
}

}  // namespace

// 64 x 64: the dot of radius 14.08 around (48.64, 15.36), the white ring out to 16.64.
TEST(MainTrayPicture, TheDotAndItsRingOnA64By64Icon) {
  pixels_check(64, 64, {
                           {48, 15, Px::red},    // the centre
                           {35, 15, Px::red},    // 13.14 to the left
                           {34, 15, Px::white},  // 14.14
                           {32, 15, Px::white},  // 16.14
                           {31, 15, Px::plain},  // 17.14
                           {62, 15, Px::red},    // 13.86 to the right
                           {63, 15, Px::white},  // 14.86, the last column
                           {48, 0, Px::white},   // 14.86 up, the first row
                           {48, 28, Px::red},    // 13.14 down
                           {48, 29, Px::white},  // 14.14
                           {48, 31, Px::white},  // 16.14
                           {48, 32, Px::plain},  // 17.14
                           {38, 5, Px::white},   // 14.82 on the diagonal
                           {37, 4, Px::white},   // 15.56
                           {36, 3, Px::plain},   // 16.97
                           {0, 63, Px::plain},
                           {10, 10, Px::plain},
                       });
}

// 48 x 32: m = 32, the dot's centre at (40.32, 7.68), radius 7.04, ring to 8.32.
TEST(MainTrayPicture, TheShorterSideSizesTheDotOnA48By32Icon) {
  pixels_check(48, 32, {
                           {40, 7, Px::red},
                           {33, 7, Px::red},     // 6.82
                           {32, 7, Px::white},   // 7.82
                           {31, 7, Px::plain},   // 8.82
                           {46, 7, Px::red},     // 6.18
                           {47, 7, Px::white},   // 7.18
                           {40, 0, Px::white},   // 7.18 up
                           {40, 1, Px::red},     // 6.18
                           {40, 15, Px::white},  // 7.82 down
                           {40, 16, Px::plain},  // 8.82
                           {30, 7, Px::plain},   // 9.82: red if the longer side sized the dot
                           {0, 0, Px::plain},
                       });
}

TEST(MainTrayPicture, ABufferShorterThanThePictureStopsTheDrawing) {
  shell::TrayPicture short_one{64, 64, filled(64, 10)};
  const shell::TrayPicture dotted = md::desktop::tray_picture_dotted(short_one);
  ASSERT_EQ(dotted.rgba.size(), short_one.rgba.size());
  EXPECT_EQ(pixel(dotted, 48, 9), kRed);
  EXPECT_EQ(pixel(dotted, 10, 9), kPlain);
}

TEST(MainTrayPicture, WithoutAWindowIconTheTransparentPixelIsNeverBadged) {
  const shell::App app{shell::AppContext{}, {"melvok"}};
  const shell::TrayPicture none{1, 1, {0, 0, 0, 0}};
  EXPECT_EQ(md::desktop::tray_icon_badged(app, false), none);
  EXPECT_EQ(md::desktop::tray_icon_badged(app, true), none);
}

// Built once, named "melvok-main" with its tooltip and plain picture; the unread count puts
// the dot on and takes it off again; the menu's choices reach the program.
TEST(MainTray, IsBuiltOnceAndFollowsTheUnreadCount) {
  TrayRig rig;
  const shell::TrayPicture plain{64, 64, filled(64, 64)};
  ASSERT_TRUE(md::desktop::tray_build(rig.app));
  EXPECT_TRUE(md::tray_up().load());
  EXPECT_TRUE(md::desktop::tray_build(rig.app));
  EXPECT_EQ(rig.desk.indicators, 1);
  EXPECT_EQ(rig.desk.id, "melvok-main");
  EXPECT_EQ(rig.desk.title, "Melvok");
  EXPECT_EQ(rig.desk.picture, plain);
  EXPECT_EQ(rig.texts(), (std::vector<std::string>{"stay-open=Open Melvok", "stay-quit=Quit Melvok"}));

  // Through the unread mark, as the sync hands the count over.
  md::desktop::unread_badge_set(rig.app, 3);
  main_jobs_run();
  EXPECT_EQ(rig.desk.picture, md::desktop::tray_picture_dotted(plain));
  EXPECT_NE(rig.desk.picture, plain);
  md::desktop::unread_badge_set(rig.app, 0);
  main_jobs_run();
  EXPECT_EQ(rig.desk.picture, plain);

  ASSERT_TRUE(rig.desk.shown);
  rig.desk.shown->activate("stay-open");
  rig.desk.shown->activate("stay-quit");
  EXPECT_EQ(rig.chosen, (std::vector<std::string>{"stay-open", "stay-quit"}));
}

// The page's language change rebuilds the menu in that language, with "Melvok" filled in.
TEST(MainTray, TheMenuFollowsThePagesLanguage) {
  TrayRig rig;
  // Before the icon exists a language change finds nothing to change.
  md::desktop::tray_menu_relabel(rig.app);
  ASSERT_TRUE(md::desktop::tray_build(rig.app));
  rig.language = "de";
  md::tray_relabel_run();  // what `ui_lang` runs, here off the main loop
  ASSERT_TRUE(main_jobs_until([&] { return rig.texts().front() != "stay-open=Open Melvok"; }));
  EXPECT_EQ(rig.texts(), (std::vector<std::string>{"stay-open=Melvok öffnen", "stay-quit=Melvok beenden"}));
  rig.desk.shown->activate("stay-open");
  EXPECT_EQ(rig.chosen, (std::vector<std::string>{"stay-open"}));
}

TEST(MainTray, AFailedBuildLeavesNoTrayAndSaysWhy) {
  struct Case {
    bool menus_fail, icons_fail;
  };
  for (const Case c : {Case{true, false}, Case{false, true}}) {
    TrayRig rig;
    rig.desk.menus_fail = c.menus_fail;
    rig.desk.icons_fail = c.icons_fail;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(md::desktop::tray_build(rig.app));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.rfind("tray: ", 0), 0u) << said;
    EXPECT_FALSE(md::tray_up().load());
    EXPECT_EQ(rig.desk.indicators, 0);
    md::desktop::tray_badge_set(rig.app, 2);  // no icon: nothing
  }
}

// Without the indicator library: one line, no waiting, and the program goes on without a tray.
TEST(MainTrayStart, WithoutTheLibraryItSaysSoAndWaitsForNothing) {
  TrayRig rig;
  rig.library = false;
  int none = 0;
  testing::internal::CaptureStderr();
  md::desktop::main_tray_start(rig.app, 10, [&] { ++none; });
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "tray: no libayatana-appindicator3 here\n");
  EXPECT_EQ(none, 1);
  EXPECT_EQ(rig.waits.load(), 0);
  EXPECT_FALSE(md::tray_up().load());
}

// A first look that finds no watcher says so at once; the later wait builds the icon when one
// comes, on the main thread.
TEST(MainTrayStart, AWatcherThatComesLaterStillGetsTheIcon) {
  TrayRig rig;
  std::vector<double> asked;
  std::mutex asked_mutex;
  rig.watcher = [&](double seconds) {
    std::lock_guard lock(asked_mutex);
    asked.push_back(seconds);
    return seconds > 0;
  };
  int none = 0;
  testing::internal::CaptureStderr();
  md::desktop::main_tray_start(rig.app, 0, [&] { ++none; });
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "tray: this desktop shows none yet (no StatusNotifierWatcher)\n");
  EXPECT_EQ(none, 1);
  ASSERT_TRUE(main_jobs_until([] { return md::tray_up().load(); }));
  EXPECT_EQ(rig.desk.indicators, 1);
  std::lock_guard lock(asked_mutex);
  EXPECT_EQ(asked, (std::vector<double>{0, 60}));
}

// A start with a longer first wait waits off the main thread and builds when it ends.
TEST(MainTrayStart, TheLongerFirstWaitBuildsWithoutTheLaterOne) {
  TrayRig rig;
  std::atomic<double> asked{-1};
  rig.watcher = [&](double seconds) {
    asked = seconds;
    return true;
  };
  int none = 0;
  md::desktop::main_tray_start(rig.app, 10, [&] { ++none; });
  ASSERT_TRUE(main_jobs_until([] { return md::tray_up().load(); }));
  EXPECT_EQ(asked.load(), 10);
  EXPECT_EQ(rig.waits.load(), 1);
  EXPECT_EQ(none, 0);
}
