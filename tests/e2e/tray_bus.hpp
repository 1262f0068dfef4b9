#pragma once
// A test's view of the tray on a session bus, as a desktop panel sees it: the items the
// StatusNotifierWatcher holds, an item's properties (org.kde.StatusNotifierItem), its menu
// read over com.canonical.dbusmenu as a tree, and clicks sent to that menu. All calls are
// blocking GDBus calls with a limit of their own; the wait helpers poll.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;

namespace melvok_test {

// One entry of the watcher's list: "busname/object/path" (a bare bus name means the item
// sits at /StatusNotifierItem).
struct TrayEntry {
  std::string service;
  std::string path;
};
TrayEntry tray_entry(const std::string& registered);

struct TrayItem {
  std::string id;
  std::string status;  // "Active", "Passive" or "NeedsAttention"
  std::string title;
  std::string menu;  // the object path of its dbusmenu ("" when it has none)
  std::string icon;  // its IconName: a theme name or a picture file's path
};

struct MenuNode {
  int id = 0;
  std::string label;
  bool enabled = true;
  bool visible = true;
  std::string type = "standard";  // or "separator"
  std::vector<MenuNode> children;
};

// The first node under `root` (itself included, depth first) labelled `label`.
const MenuNode* menu_find(const MenuNode& root, const std::string& label);
// The labels of the visible nodes under `root`, depth first, separators left out.
std::vector<std::string> menu_labels(const MenuNode& root);

class TrayBus {
 public:
  // Connects to the bus at `address` (throws when that fails).
  explicit TrayBus(const std::string& address);
  ~TrayBus();
  TrayBus(const TrayBus&) = delete;
  TrayBus& operator=(const TrayBus&) = delete;

  // Whether `name` has an owner on the bus.
  bool name_owned(const std::string& name);
  bool watcher_present() { return name_owned("org.kde.StatusNotifierWatcher"); }

  // The watcher's RegisteredStatusNotifierItems; none when there is no watcher.
  std::optional<std::vector<std::string>> items();
  // The properties of the item of a watcher entry; none when the item is gone.
  std::optional<TrayItem> item(const std::string& registered);
  // The whole menu at `menu_path` of `service` (GetLayout from the root, every level); none
  // when it cannot be read.
  std::optional<MenuNode> menu(const std::string& service, const std::string& menu_path);
  // Sends "clicked" for the node `id` of that menu; false with `why` set when the call failed.
  bool click(const std::string& service, const std::string& menu_path, int id, std::string* why = nullptr);

  // The first watcher entry whose item's Id is `id`, waiting up to `limit`.
  std::optional<std::string> wait_item(const std::string& id, std::chrono::milliseconds limit);

 private:
  GDBusConnection* bus_ = nullptr;
};

// Asks `ready` every 50 ms until it says yes or `limit` has passed; gives its last answer.
bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds limit);

}  // namespace melvok_test
