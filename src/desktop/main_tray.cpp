/*
 * Puts the program's icon and menu into the desktop's tray and keeps both up to date.
 * `main_tray_start` checks for the library and waits for a watcher, off the main thread if the
 * wait is longer than zero; `tray_build` then makes the menu and icon, installs the unread and
 * relabel jobs and raises `tray_up`. The icon and menu sit in one process-wide `MainTray` without
 * a lock, so other threads post their work to the main thread. The replaceable parts have a mutex
 * and are read as copies through `parts`.
 */
#include "desktop/main_tray.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "base/threads.hpp"
#include "desktop/badge.hpp"
#include "settings/ui_language.hpp"
#include "shell/tray_probe.hpp"

namespace melvok_desktop::desktop {
namespace {

constexpr const char* kProduct = "Melvok";
// Seconds. The later wait runs once for this long and is not repeated.
constexpr double kLaterWait = 60.0;

std::mutex& parts_mutex() {
  // Made with `new` and never destroyed, like the two objects below, so a detached thread still
  // running at exit does not meet a destroyed one.
  static std::mutex* const m = new std::mutex;
  return *m;
}

MainTrayParts& parts_value() {
  static MainTrayParts* const p = new MainTrayParts;
  return *p;
}

// Gives a copy with defaults in the empty slots, so callers can use these four without a test and
// run them outside the lock. `chosen` gets no default and is tested when a menu entry is picked.
MainTrayParts parts() {
  std::lock_guard lock(parts_mutex());
  MainTrayParts p = parts_value();
  if (!p.tray) p.tray = []() -> shell::TrayFactory& { return shell::tray_factory_real(); };
  if (!p.text) p.text = [](std::string_view english) { return std::string(english); };
  if (!p.library_available) p.library_available = [] { return shell::tray_library_available(); };
  if (!p.watcher_wait) p.watcher_wait = [](double seconds) { return shell::tray_watcher_wait(seconds); };
  return p;
}

// The icon and the menu it shows; main thread only.
struct MainTray {
  // Null until `tray_build` succeeds; the badge and relabel functions do nothing before that.
  std::unique_ptr<shell::TrayIndicator> icon;
  std::shared_ptr<shell::TrayMenu> menu;
};

MainTray& main_tray() {
  static MainTray* const t = new MainTray;
  return *t;
}

std::string filled(const MainTrayParts& p, std::string_view english) {
  std::string text = p.text(english);
  const std::string_view slot = "{0}";
  // The search goes on behind the inserted name, so that is not scanned again. In "Open {0}" the
  // slot is at 5; after the replacement the search resumes at 5 + 6 = 11, the end of "Open
  // Melvok".
  for (std::size_t at = text.find(slot); at != std::string::npos; at = text.find(slot, at + std::string_view(kProduct).size())) {
    text.replace(at, slot.size(), kProduct);
  }
  return text;
}

// Waits on a thread of its own for a watcher that comes late, and builds the icon when one does.
void later_wait_spawn(shell::App& app, const MainTrayParts& p) {
  std::fprintf(stderr, "tray: this desktop shows none yet (no StatusNotifierWatcher)\n");
  std::fflush(stderr);
  // `app` is captured by reference here and in the posted job, so it has to outlive both.
  thread_detached([&app, wait = p.watcher_wait] {
    if (wait(kLaterWait)) (void)app.post_to_main([&app] { (void)tray_build(app); });
  });
}

// After the first wait: the icon when a watcher is there, else the later wait; `none` when no
// icon came of it.
void first_wait_done(shell::App& app, const MainTrayParts& p, bool watcher, const std::function<void()>& none) {
  if (watcher) {
    // A failed build falls through to `none`, just as a missing watcher does. In the second case
    // `none` runs now, although the later wait may still bring an icon.
    if (tray_build(app)) return;
  } else {
    later_wait_spawn(app, p);
  }
  if (none) none();
}

}  // namespace

void main_tray_parts_set(MainTrayParts given) {
  std::lock_guard lock(parts_mutex());
  parts_value() = std::move(given);
}

void main_tray_start(shell::App& app, double first_wait, std::function<void()> none) {
  const MainTrayParts p = parts();
  if (!p.library_available()) {
    std::fprintf(stderr, "tray: no libayatana-appindicator3 here\n");
    std::fflush(stderr);
    if (none) none();
    return;
  }
  // A zero wait only asks whether a watcher is there now, so it is done on the calling thread and
  // the icon can exist when this returns.
  if (first_wait <= 0) {
    first_wait_done(app, p, p.watcher_wait(0), none);
    return;
  }
  // A longer wait would hold up the main loop, and with it the page.
  thread_detached([&app, p, first_wait, none = std::move(none)] {
    const bool watcher = p.watcher_wait(first_wait);
    (void)app.post_to_main([&app, p, watcher, none] { first_wait_done(app, p, watcher, none); });
  });
}

Result<std::shared_ptr<shell::TrayMenu>> tray_menu_build(shell::App& app) {
  const MainTrayParts p = parts();
  using Kind = shell::TrayMenuItem::Kind;
  const std::vector<shell::TrayMenuItem> items{
      {Kind::entry, "stay-open", filled(p, "Open {0}"), true, false},
      {Kind::entry, "stay-quit", filled(p, "Quit {0}"), true, false},
  };
  // The handler keeps the `chosen` of this moment; parts set later reach only menus built after
  // that.
  auto menu = p.tray().menu_make(items, [&app, chosen = p.chosen](std::string_view id) {
    if (chosen) chosen(app, id);
  });
  if (!menu) return fail("the menu could not be built");
  return menu;
}

bool tray_build(shell::App& app) {
  // A second call is harmless to an icon that exists: nothing is built twice, and the caller still
  // hears that there is one.
  if (tray_up().load()) return true;
  auto menu = tray_menu_build(app);
  if (!menu) {
    std::fprintf(stderr, "tray: %s\n", menu.error().c_str());
    std::fflush(stderr);
    return false;
  }
  // The menu was built first, so a failure there leaves no icon without a menu. The icon starts
  // without the dot, matching the "nothing unread" that `unread_badge_set` starts from.
  auto icon = parts().tray().indicator_make(kMainTrayId, tray_icon_badged(app, false));
  if (!icon) {
    std::fprintf(stderr, "tray: the indicator library made no icon\n");
    std::fflush(stderr);
    tray_up().store(false);
    return false;
  }
  icon->title_set(kProduct);
  icon->menu_set(*menu);
  MainTray& tray = main_tray();
  tray.icon = std::move(icon);
  tray.menu = std::move(*menu);
  unread_badge_tray_set([&app](std::int64_t count) { tray_badge_set(app, count); });
  // `ui_lang` may run off the main thread; the menu changes on it.
  tray_relabel_set([&app] { (void)app.post_to_main([&app] { tray_menu_relabel(app); }); });
  // Raised last: `unread_badge_set` hands counts over as soon as it sees this flag, and the job
  // that takes them has to be installed by then.
  tray_up().store(true);
  return true;
}

shell::TrayPicture tray_picture_dotted(shell::TrayPicture picture) {
  if (picture.height < 1 || picture.width < 1) return picture;
  // Sizes follow the shorter side. For 32 by 32 the dot's radius is 7.04, the ring's 8.32 and the
  // centre (24.32, 7.68), near the top right; the ring reaches 32.64 and is cut by the edge.
  const float m = static_cast<float>(std::min(picture.width, picture.height));
  const float dot = 0.22f * m;
  const float ring = 0.22f * m + 0.04f * m;
  const float cx = static_cast<float>(picture.width) - 0.24f * m;
  const float cy = 0.24f * m;
  const std::size_t size = picture.rgba.size();
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.width) +
                              static_cast<std::size_t>(x)) * 4;
      // A buffer shorter than width × height × 4 ends the drawing here instead of writing past its
      // end.
      if (at + 4 > size) return picture;
      const float dx = static_cast<float>(x) + 0.5f - cx;
      const float dy = static_cast<float>(y) + 0.5f - cy;
      const float d = std::sqrt(dx * dx + dy * dy);
      std::uint8_t* px = picture.rgba.data() + at;
      // Measured from pixel centres. In the 32-pixel example (24, 7) lies 0.25 away and turns red,
      // (24, 0) lies 7.18 away and turns white, and (31, 0) at 10.15 keeps its colour. Painted
      // pixels become fully opaque.
      if (d <= dot) {
        px[0] = 229, px[1] = 57, px[2] = 53, px[3] = 255;
      } else if (d <= ring) {
        px[0] = 255, px[1] = 255, px[2] = 255, px[3] = 255;
      }
    }
  }
  return picture;
}

shell::TrayPicture tray_icon_badged(const shell::App& app, bool badged) {
  const shell::AppContext& context = app.context();
  // Without an icon the tray still gets a valid picture, a single transparent pixel.
  if (context.icon_rgba.empty() || context.icon_size < 1) return shell::TrayPicture{1, 1, {0, 0, 0, 0}};
  // A copy of the program's icon, so the dot is not painted into the original and dropping the
  // mark just means copying again.
  shell::TrayPicture picture{context.icon_size, context.icon_size, context.icon_rgba};
  return badged ? tray_picture_dotted(std::move(picture)) : picture;
}

void tray_badge_set(shell::App& app, std::int64_t unread) {
  MainTray& tray = main_tray();
  if (!tray.icon) return;
  tray.icon->picture_set(tray_icon_badged(app, unread > 0));
}

void tray_menu_relabel(shell::App& app) {
  MainTray& tray = main_tray();
  if (!tray.icon) return;
  auto menu = tray_menu_build(app);
  if (!menu) return;  // the icon keeps the menu it has
  // The icon gets the new menu before the old one is released in the next line, so the menu it
  // shows is owned throughout.
  tray.icon->menu_set(*menu);
  tray.menu = std::move(*menu);
}

}  // namespace melvok_desktop::desktop
