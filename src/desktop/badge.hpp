#pragma once
// The unread mark on the tray icon: shown while something is unread, dropped when nothing is.
#include <cstdint>
#include <functional>

#include "live/ports.hpp"
#include "shell/app.hpp"

namespace melvok_desktop::desktop {

// With the tray up, and when whether something is unread (`count` above 0) differs from
// what the tray was last given, hands `count` to the tray on the main thread; otherwise does
// nothing. Gives whether `count` is above 0. Any thread.
bool unread_badge_set(shell::App& app, std::int64_t count);

// What puts the unread count on the tray icon, run on the main thread; the tray code installs
// it when it makes its icon. The tray starts without the mark.
void unread_badge_tray_set(std::function<void(std::int64_t count)> mark);

// Puts the tray mark's removal into `seen`'s hooks (`Ports::seen.tray_unread_off`):
// `unread_badge_set` of `app` with 0. `app` outlives the ports.
void badge_ports_fill(Ports& ports, shell::App& app);

}  // namespace melvok_desktop::desktop
