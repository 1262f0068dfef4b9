#pragma once
// The calls interface over the process's `Calls`: what the message sync, its timer and the
// identity guard do to the one call and the one walkie-talkie channel. The program makes it
// once at start-up (app/program_ports.cpp).
//
// In the duress view a chat the view hides rings nothing here: its ring makes no call and
// answers no "busy", its group call is not noted, and its walkie-talkie going on air is
// neither entered nor told.
#include <functional>
#include <memory>
#include <string_view>

#include "calls/call_ops.hpp"
#include "calls/calls.hpp"
#include "calls/calls_port.hpp"

namespace melvok_desktop::calls {

struct CallsPortParts {
  Calls calls;
  CallCtx ctx;
  // Raises the notice "On air on the walkie-talkie" for the chat; none: no notice.
  std::function<void(std::string_view chat)> on_air_notice;
  // The ring limits and the walkie-talkie's limits, once a tick; none: nothing to watch.
  std::function<void()> watch;
  // Brings the call windows and the call tray in line with the call; none: no windows.
  std::function<void()> view_sync;
};

std::shared_ptr<CallsPort> calls_port_real(CallsPortParts parts);

}  // namespace melvok_desktop::calls
