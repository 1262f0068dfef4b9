#include "shell/tray_probe.hpp"

#include <dlfcn.h>
#include <gio/gio.h>

#include <initializer_list>

namespace melvok_desktop::shell {

bool tray_library_available() {
  static const bool available = [] {
    for (const char* name : {"libayatana-appindicator3.so.1", "libappindicator3.so.1", "libayatana-appindicator3.so",
                             "libappindicator3.so"}) {
      if (void* h = dlopen(name, RTLD_LAZY | RTLD_LOCAL)) {
        dlclose(h);
        return true;
      }
    }
    return false;
  }();
  return available;
}

// One look at the session bus.
bool tray_watcher_present() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return false;
  bool found = false;
  for (const char* name : {"org.kde.StatusNotifierWatcher", "org.freedesktop.StatusNotifierWatcher"}) {
    GVariant* answer = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                   "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                   G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (answer != nullptr) {
      gboolean owned = FALSE;
      g_variant_get(answer, "(b)", &owned);
      g_variant_unref(answer);
      found = found || owned;
    }
  }
  g_object_unref(bus);
  return found;
}

}  // namespace melvok_desktop::shell
