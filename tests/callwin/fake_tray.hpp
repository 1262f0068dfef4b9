#pragma once
// A stand-in for the desktop's tray icons and the mute shortcut's grab that remembers what
// the call tray asked of them.
#include <memory>
#include <string>
#include <vector>

#include "callwin/call_tray.hpp"
#include "shell/mute_key.hpp"
#include "shell/tray.hpp"

namespace callwin_test {

namespace shell = melvok_desktop::shell;

struct FakeMenu;

struct TrayLog {
  int indicators_made = 0;
  int menus_made = 0;
  int menu_sets = 0;
  int label_sets = 0;
  int picture_sets = 0;
  int grabs = 0;
  int releases = 0;
  bool grab_works = true;
  bool menus_fail = false;
  // The newest indicator's state.
  bool alive = false;
  bool active = false;
  std::string id;
  std::string title;
  std::string label;
  shell::TrayPicture picture;
  std::shared_ptr<FakeMenu> shown;       // the menu the indicator shows
  std::vector<std::string> texts_set;    // "id=text" for every text set on a menu entry
  std::function<void()> key_press;       // the grab's callback
};

struct FakeMenu final : shell::TrayMenu {
  FakeMenu(std::shared_ptr<TrayLog> log, std::vector<shell::TrayMenuItem> items, shell::TrayActivate activate)
      : log(std::move(log)), items(std::move(items)), activate(std::move(activate)) {}
  void text_set(std::string_view id, const std::string& text) override {
    if (auto l = log.lock()) l->texts_set.push_back(std::string(id) + "=" + text);
    for (auto& item : items) {
      if (item.id == id) item.text = text;
    }
  }
  // Weak: the log keeps the menu it shows, so a strong hold here would keep both for ever.
  std::weak_ptr<TrayLog> log;
  std::vector<shell::TrayMenuItem> items;
  shell::TrayActivate activate;
};

struct FakeIndicator final : shell::TrayIndicator {
  explicit FakeIndicator(std::shared_ptr<TrayLog> log) : log(std::move(log)) {}
  ~FakeIndicator() override { log->alive = false; }
  void active_set(bool active) override { log->active = active; }
  void menu_set(const std::shared_ptr<shell::TrayMenu>& menu) override {
    ++log->menu_sets;
    log->shown = std::dynamic_pointer_cast<FakeMenu>(menu);
  }
  void label_set(const std::string& label) override {
    ++log->label_sets;
    log->label = label;
  }
  void title_set(const std::string& title) override { log->title = title; }
  void picture_set(const shell::TrayPicture& picture) override {
    ++log->picture_sets;
    log->picture = picture;
  }
  std::shared_ptr<TrayLog> log;
};

struct FakeFactory final : shell::TrayFactory {
  explicit FakeFactory(std::shared_ptr<TrayLog> log) : log(std::move(log)) {}
  std::unique_ptr<shell::TrayIndicator> indicator_make(const std::string& id, const shell::TrayPicture& picture) override {
    ++log->indicators_made;
    log->alive = true;
    log->active = true;
    log->id = id;
    log->picture = picture;
    log->label.clear();
    log->shown.reset();
    return std::make_unique<FakeIndicator>(log);
  }
  std::shared_ptr<shell::TrayMenu> menu_make(const std::vector<shell::TrayMenuItem>& items,
                                             shell::TrayActivate activate) override {
    if (log->menus_fail) return nullptr;
    ++log->menus_made;
    return std::make_shared<FakeMenu>(log, items, std::move(activate));
  }
  std::shared_ptr<TrayLog> log;
};

struct FakeKey final : shell::MuteKey {
  explicit FakeKey(std::shared_ptr<TrayLog> log) : log(std::move(log)) {}
  ~FakeKey() override { ++log->releases; }
  std::shared_ptr<TrayLog> log;
};

// Puts the stand-ins in place of the desktop; the log tells what happened.
inline std::shared_ptr<TrayLog> fake_desk_install() {
  auto log = std::make_shared<TrayLog>();
  auto factory = std::make_shared<FakeFactory>(log);
  melvok_desktop::callwin::call_tray_desk_set(melvok_desktop::callwin::CallTrayDesk{
      [factory]() -> shell::TrayFactory& { return *factory; },
      [log](std::function<void()> on_press) -> std::unique_ptr<shell::MuteKey> {
        ++log->grabs;
        if (!log->grab_works) return nullptr;
        log->key_press = std::move(on_press);
        return std::make_unique<FakeKey>(log);
      }});
  return log;
}

}  // namespace callwin_test
