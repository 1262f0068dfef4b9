#pragma once
// Tray icons (StatusNotifierItems) through the desktop's application-indicator library,
// loaded at run time (libayatana-appindicator3, else libappindicator3), and their menus. The
// callers see only `TrayIndicator`, `TrayMenu` and the `TrayFactory` that makes them, so their
// logic runs over a stand-in in tests. Main thread only, every call.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace melvok_desktop::shell {

// A picture for a tray icon: 8-bit RGBA rows, not premultiplied.
struct TrayPicture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes
  bool operator==(const TrayPicture&) const = default;
};

// One line of a tray menu.
struct TrayMenuItem {
  enum class Kind { entry, separator };
  Kind kind = Kind::entry;
  std::string id;    // handed to the activation callback
  std::string text;
  bool enabled = true;
  bool mute_accel = false;  // shows Ctrl+Shift+M ("CommandOrControl+Shift+M") beside the text
  bool operator==(const TrayMenuItem&) const = default;
};

// Told the id of the entry the person chose.
using TrayActivate = std::function<void(std::string_view id)>;

class TrayMenu {
 public:
  virtual ~TrayMenu() = default;
  // Gives the entry with this id a new text; nothing when there is no such entry.
  virtual void text_set(std::string_view id, const std::string& text) = 0;
};

class TrayIndicator {
 public:
  // Dropping the indicator takes its icon off the desktop.
  virtual ~TrayIndicator() = default;
  virtual void active_set(bool active) = 0;
  // The indicator keeps the menu alive while it shows it.
  virtual void menu_set(const std::shared_ptr<TrayMenu>& menu) = 0;
  // The text beside the icon; empty clears it.
  virtual void label_set(const std::string& label) = 0;
  // Title and tooltip (the desktop may show neither).
  virtual void title_set(const std::string& title) = 0;
  // The picture goes to the desktop as a PNG file of its own in a private folder of the
  // user's runtime folder, removed again once the next one replaces it.
  virtual void picture_set(const TrayPicture& picture) = 0;
};

class TrayFactory {
 public:
  virtual ~TrayFactory() = default;
  // A new indicator (category "application status", active) showing the picture; none when
  // the library is missing or will not make one.
  virtual std::unique_ptr<TrayIndicator> indicator_make(const std::string& id, const TrayPicture& picture) = 0;
  // A menu of these items; none when it cannot be built.
  virtual std::shared_ptr<TrayMenu> menu_make(const std::vector<TrayMenuItem>& items, TrayActivate activate) = 0;
};

// The factory of the desktop's own indicators (one for the process).
TrayFactory& tray_factory_real();

}  // namespace melvok_desktop::shell
