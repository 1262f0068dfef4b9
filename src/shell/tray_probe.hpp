#pragma once
// Whether this desktop can show a tray icon: the indicator library can be loaded, and a
// StatusNotifierWatcher is on the session bus.
namespace melvok_desktop::shell {

bool tray_library_available();
bool tray_watcher_present();

}  // namespace melvok_desktop::shell
