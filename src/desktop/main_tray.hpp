#pragma once
// The program's main tray icon ("melvok-main"): the window icon with a red dot while something
// is unread, and a menu of two entries in the page's language that brings the main window back
// or quits. Built once, when the desktop shows a StatusNotifierWatcher, and kept for the life of
// the process; only its picture and its menu change. Main thread, unless said otherwise.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "shell/app.hpp"
#include "shell/tray.hpp"

namespace melvok_desktop::desktop {

inline constexpr const char* kMainTrayId = "melvok-main";

// What the main tray is built with. Each empty field falls back to the desktop's own: the real
// indicators, the English texts, the library check and the watcher wait of the tray probe. A
// menu choice with no `chosen` does nothing.
struct MainTrayParts {
  std::function<shell::TrayFactory&()> tray;
  // The English text in the page's language.
  std::function<std::string(std::string_view english)> text;
  // A menu entry chosen by its id ("stay-open", "stay-quit").
  std::function<void(shell::App& app, std::string_view id)> chosen;
  std::function<bool()> library_available;
  // Blocks up to `seconds`; any thread.
  std::function<bool(double seconds)> watcher_wait;
};

// Keeps the parts for the tray built after this (any thread).
void main_tray_parts_set(MainTrayParts parts);

// The start-up step, after the main window exists: the library check, a first wait for a
// watcher of `first_wait` seconds (0: one look, on this thread; longer: on a thread of its own),
// then the icon, or a line on the standard error stream and a detached thread that waits up to
// 60 s more and builds the icon when a watcher comes. `none` runs once on the main thread when
// that first wait ends without an icon (no library, no watcher, or the build failed).
void main_tray_start(shell::App& app, double first_wait, std::function<void()> none);

// Builds the icon once; true when it exists afterwards. Sets `tray_up()` with it, and hands the
// unread mark and the language change to it.
bool tray_build(shell::App& app);

// The menu "Open Melvok", "Quit Melvok" in the page's language.
Result<std::shared_ptr<shell::TrayMenu>> tray_menu_build(shell::App& app);

// The application's window icon (or a 1 x 1 transparent picture when it has none, never
// badged), with the unread dot when `badged`.
shell::TrayPicture tray_icon_badged(const shell::App& app, bool badged);

// `picture` with the unread dot in its top right corner: red within 0.22 of its shorter side
// from the dot's centre, a white ring out to 0.26, lengths in 32-bit floats. A picture without
// rows is given back as it is.
shell::TrayPicture tray_picture_dotted(shell::TrayPicture picture);

// The icon's picture with the dot while `unread` is above 0; nothing without the icon.
void tray_badge_set(shell::App& app, std::int64_t unread);

// The menu rebuilt in the page's language and put on the icon; nothing without the icon.
void tray_menu_relabel(shell::App& app);

}  // namespace melvok_desktop::desktop
