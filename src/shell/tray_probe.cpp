#include "shell/tray_probe.hpp"

#include <dlfcn.h>
#include <gio/gio.h>

#include <chrono>
#include <initializer_list>
#include <thread>

namespace melvok_desktop::shell {
namespace {

constexpr int kReplyTimeoutMs = 2000;
constexpr auto kLookInterval = std::chrono::milliseconds(250);

// One look at the session bus: a failed connection or call counts as no watcher.
bool watcher_owned() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return false;
  bool found = false;
  for (const char* name : {"org.kde.StatusNotifierWatcher", "org.freedesktop.StatusNotifierWatcher"}) {
    GVariant* answer = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                   "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                   G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, kReplyTimeoutMs,
                                                   nullptr, nullptr);
    if (answer != nullptr) {
      gboolean owned = FALSE;
      g_variant_get(answer, "(b)", &owned);
      g_variant_unref(answer);
      found = owned != FALSE;
    }
    if (found) break;
  }
  g_object_unref(bus);
  return found;
}

}  // namespace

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

bool tray_watcher_wait(double seconds) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(seconds > 0 ? seconds : 0.0));
  for (;;) {
    if (watcher_owned()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kLookInterval);
  }
}

}  // namespace melvok_desktop::shell
