#pragma once
// The tray menu's items that end the program or bring it back: "stay-open" shows the main
// window; "stay-quit" marks the program as quitting, ends the running call with "ended" and
// asks the shell to exit with status 0. Other items are not this one's. Main thread.
#include <string_view>

#include "calls/calls.hpp"
#include "shell/app.hpp"

namespace melvok_desktop::calls {

void tray_quit_handle(shell::App& app, const Calls& calls, std::string_view item);

}  // namespace melvok_desktop::calls
