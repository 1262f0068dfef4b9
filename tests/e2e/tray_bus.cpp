/*
 * Reads a desktop tray over D-Bus and clicks in its menus, on a connection that each TrayBus opens
 * for itself. Requests go through one blocking helper that returns an owned reply or null, and the
 * methods turn null into false or an empty optional. A watcher entry leads to an item's
 * properties, these give the path of its menu, and the menu's layout gives the node ids that a
 * click needs. Replies are copied into plain structs before their GVariants are released, so
 * results outlive them.
 */
#include "e2e/tray_bus.hpp"

#include <gio/gio.h>

#include <stdexcept>
#include <thread>

using namespace std::chrono_literals;

namespace melvok_test {
namespace {

// This bounds each single call, so a poll that makes several calls to a hung program can overrun
// its own limit.
constexpr int kCallLimitMs = 3000;

// A blocking call whose reply has the type `reply_type`; none (and `why` set) on an error.
GVariant* call(GDBusConnection* bus, const std::string& service, const std::string& path, const char* interface,
               const char* method, GVariant* args, const char* reply_type, std::string* why = nullptr) {
  GError* error = nullptr;
  // The call consumes a floating `args`, so callers do not release it; the reply is theirs to
  // unref. NO_AUTO_START keeps a question about an absent service from launching it. A reply of
  // another type than `reply_type` counts as an error too.
  GVariant* reply = g_dbus_connection_call_sync(bus, service.c_str(), path.c_str(), interface, method, args,
                                                G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                kCallLimitMs, nullptr, &error);
  if (reply == nullptr) {
    if (why != nullptr) *why = error != nullptr ? error->message : "no reply";
    if (error != nullptr) g_error_free(error);
  }
  return reply;
}

// Every property of `interface` on an object, as a dictionary; none when unreadable.
GVariant* properties(GDBusConnection* bus, const std::string& service, const std::string& path,
                     const char* interface) {
  GVariant* reply = call(bus, service, path, "org.freedesktop.DBus.Properties", "GetAll",
                         g_variant_new("(s)", interface), "(a{sv})");
  if (reply == nullptr) return nullptr;
  // The child holds its own reference, so the reply can be released before it is returned.
  GVariant* all = g_variant_get_child_value(reply, 0);
  g_variant_unref(reply);
  return all;
}

std::string text_in(GVariant* dict, const char* key) {
  GVariant* v = g_variant_lookup_value(dict, key, nullptr);
  if (v == nullptr) return {};
  std::string out;
  // Both types are accepted because a property such as Menu may be an object path rather than a
  // string. A missing key or another type gives "".
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH)) {
    out = g_variant_get_string(v, nullptr);
  }
  g_variant_unref(v);
  return out;
}

bool flag_in(GVariant* dict, const char* key, bool missing) {
  // A value that is not a boolean is treated like a missing one. Menus may leave out properties
  // that have their default value, hence the `true` that node_of passes.
  GVariant* v = g_variant_lookup_value(dict, key, G_VARIANT_TYPE_BOOLEAN);
  if (v == nullptr) return missing;
  const bool out = g_variant_get_boolean(v) != FALSE;
  g_variant_unref(v);
  return out;
}

// One (ia{sv}av) node of a dbusmenu layout.
MenuNode node_of(GVariant* layout) {
  MenuNode node;
  gint32 id = 0;
  GVariant* props = nullptr;
  GVariant* children = nullptr;
  // The '@' formats hand out new references to both containers, which are released at the end.
  g_variant_get(layout, "(i@a{sv}@av)", &id, &props, &children);
  node.id = id;
  node.label = text_in(props, "label");
  node.enabled = flag_in(props, "enabled", true);
  node.visible = flag_in(props, "visible", true);
  if (std::string type = text_in(props, "type"); !type.empty()) node.type = type;
  const gsize n = g_variant_n_children(children);
  for (gsize i = 0; i < n; ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    // Children arrive boxed as variants, so unpacking takes two references per child. The type is
    // checked first because g_variant_get needs a value that matches its format.
    if (g_variant_is_of_type(child, G_VARIANT_TYPE("(ia{sv}av)"))) node.children.push_back(node_of(child));
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(props);
  g_variant_unref(children);
  return node;
}

void labels_into(const MenuNode& node, std::vector<std::string>& out) {
  // A hidden node hides its whole subtree, even children marked visible. A node without a label
  // adds nothing itself, but its children are still visited.
  if (!node.visible) return;
  if (node.type != "separator" && !node.label.empty()) out.push_back(node.label);
  for (const auto& child : node.children) labels_into(child, out);
}

}  // namespace

TrayEntry tray_entry(const std::string& registered) {
  // A bus name cannot contain '/', so the first one starts the path and stays in it:
  // ":1.42/tray/item" gives ":1.42" and "/tray/item".
  const auto slash = registered.find('/');
  if (slash == std::string::npos) return {registered, "/StatusNotifierItem"};
  return {registered.substr(0, slash), registered.substr(slash)};
}

const MenuNode* menu_find(const MenuNode& root, const std::string& label) {
  // Hidden nodes match too, unlike in menu_labels. The result points into the caller's tree and is
  // valid only while that tree lives unchanged.
  if (root.label == label) return &root;
  for (const auto& child : root.children) {
    if (const MenuNode* found = menu_find(child, label)) return found;
  }
  return nullptr;
}

std::vector<std::string> menu_labels(const MenuNode& root) {
  std::vector<std::string> out;
  labels_into(root, out);
  return out;
}

TrayBus::TrayBus(const std::string& address) {
  GError* error = nullptr;
  // The message bus flag makes GDBus say Hello and get a unique name, without which the bus would
  // not route its calls.
  bus_ = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (bus_ == nullptr) {
    const std::string why = error != nullptr ? error->message : "unknown";
    if (error != nullptr) g_error_free(error);
    throw std::runtime_error("cannot reach the session bus " + address + ": " + why);
  }
}

TrayBus::~TrayBus() {
  if (bus_ != nullptr) g_object_unref(bus_);
}

bool TrayBus::name_owned(const std::string& name) {
  GVariant* reply = call(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "NameHasOwner", g_variant_new("(s)", name.c_str()), "(b)");
  // A failed call also reads as "not owned".
  if (reply == nullptr) return false;
  gboolean has = FALSE;
  g_variant_get(reply, "(b)", &has);
  g_variant_unref(reply);
  return has != FALSE;
}

std::optional<std::vector<std::string>> TrayBus::items() {
  GVariant* reply = call(bus_, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                         "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems"),
                         "(v)");
  if (reply == nullptr) return std::nullopt;
  GVariant* boxed = g_variant_get_child_value(reply, 0);
  GVariant* list = g_variant_get_variant(boxed);
  std::vector<std::string> out;
  // A property of another type gives an empty list, which differs from the empty optional of a
  // failed call.
  if (g_variant_is_of_type(list, G_VARIANT_TYPE_STRING_ARRAY)) {
    const gsize n = g_variant_n_children(list);
    for (gsize i = 0; i < n; ++i) {
      const gchar* entry = nullptr;
      // "&s" borrows the text from `list`, so it is copied into `out` before `list` is released.
      g_variant_get_child(list, i, "&s", &entry);
      out.emplace_back(entry);
    }
  }
  g_variant_unref(list);
  g_variant_unref(boxed);
  g_variant_unref(reply);
  return out;
}

std::optional<TrayItem> TrayBus::item(const std::string& registered) {
  const TrayEntry entry = tray_entry(registered);
  GVariant* all = properties(bus_, entry.service, entry.path, "org.kde.StatusNotifierItem");
  if (all == nullptr) return std::nullopt;
  TrayItem out{text_in(all, "Id"), text_in(all, "Status"), text_in(all, "Title"), text_in(all, "Menu"), text_in(all, "IconName")};
  g_variant_unref(all);
  return out;
}

std::optional<MenuNode> TrayBus::menu(const std::string& service, const std::string& menu_path) {
  const gchar* none[] = {nullptr};
  // Parent 0 is the root, depth -1 asks for all levels, and the empty name list asks for all
  // properties. The reply's first child is the layout's revision, so the tree is child 1.
  GVariant* reply = call(bus_, service, menu_path, "com.canonical.dbusmenu", "GetLayout",
                         g_variant_new("(ii^as)", 0, -1, none), "(u(ia{sv}av))");
  if (reply == nullptr) return std::nullopt;
  GVariant* layout = g_variant_get_child_value(reply, 1);
  MenuNode root = node_of(layout);
  g_variant_unref(layout);
  g_variant_unref(reply);
  return root;
}

bool TrayBus::click(const std::string& service, const std::string& menu_path, int id, std::string* why) {
  // Microseconds become milliseconds, and the cast keeps the low 32 bits, so the stamp wraps after
  // about 49.7 days.
  const auto stamp = static_cast<guint32>(g_get_monotonic_time() / 1000);
  GVariant* reply = call(bus_, service, menu_path, "com.canonical.dbusmenu", "Event",
                         g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), stamp), "()", why);
  if (reply == nullptr) return false;
  g_variant_unref(reply);
  // True means that the menu's owner answered the event, not that the action behind it has
  // finished.
  return true;
}

std::optional<std::string> TrayBus::wait_item(const std::string& id, std::chrono::milliseconds limit) {
  std::optional<std::string> found;
  wait_until(
      [&] {
        // Each poll reads the list afresh. A missing watcher counts as an empty list, and an item
        // that vanishes between the two calls is skipped, so both just lead to another try.
        for (const auto& entry : items().value_or(std::vector<std::string>{})) {
          if (auto props = item(entry); props && props->id == id) {
            found = entry;
            return true;
          }
        }
        return false;
      },
      limit);
  return found;
}

bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // `ready` is asked before the clock is read, so a limit of 0 still gives one try. With a quick
    // `ready` and 100 ms, the tries fall at about 0, 50 and 100 ms.
    if (ready()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(50ms);
  }
}

}  // namespace melvok_test
