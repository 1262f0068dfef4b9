#pragma once
// The call's windows ("call", "callmini", "callshare"), all showing the packed page, told apart
// by the flag script each runs before the page's scripts, and the once-a-second sync that keeps
// them and the call tray in line with the call. Window work runs on the main thread only.
#include "shell/app.hpp"

namespace melvok_desktop::callwin {

// Makes sure the call window exists (when a call does) and shows it. Main thread.
void call_window_show(shell::App& app);

// The timer's side of the sync (any thread but the main one): reads the call's summary, its
// chat's title and how long the call slot has been empty, and posts the sync to the main
// thread.
void view_sync_tick(shell::App& app);

}  // namespace melvok_desktop::callwin
