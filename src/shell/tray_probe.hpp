#pragma once
// Whether this desktop can show a tray icon: the indicator library can be loaded, and a
// StatusNotifierWatcher is on the session bus.
namespace melvok_desktop::shell {

bool tray_library_available();

// True when a StatusNotifierWatcher owns its name on the session bus within `seconds`: one
// look, then another every 250 ms until the time is up (0 makes one look only). Blocks; never
// call it on the main thread with more than 0.
bool tray_watcher_wait(double seconds);

}  // namespace melvok_desktop::shell
