/*
 * Acts on two tray item ids and ignores the rest; when quitting, the flag is set before the call
 * ends and the shell exits.
 */
#include "calls/tray_quit.hpp"

#include "calls/call_end.hpp"
#include "shell/instance.hpp"
#include "shell/window_events.hpp"

namespace melvok_desktop::calls {

void tray_quit_handle(shell::App& app, const Calls& calls, std::string_view item) {
  if (item == "stay-open") {
    shell::main_window_show(app);
  } else if (item == "stay-quit") {
    (void)shell::quitting().exchange(true);
    call_end_any(calls);
    app.quit(0);
  }
}

}  // namespace melvok_desktop::calls
