#pragma once
// The page's one view of the call, `call_state`: every window of the page polls it and draws
// the ring, the buttons, the timer, the people count, the group calls it may join and the
// remote video tiles from it. Each poll first runs the call watch.
#include <string_view>

#include <nlohmann/json.hpp>

#include "calls/call_ops.hpp"
#include "calls/calls.hpp"

namespace melvok_desktop::shell {
class WindowOps;
}

namespace melvok_desktop::calls {

// What the view needs to know of the window that asks.
struct CallAsker {
  // The window shows the call: the call window does, and the main window does while no call
  // window is shown. Only such a window takes the joined-muted notice.
  bool shows_call = false;
  // The share window (the other side's screen in a window of its own) is open.
  bool popped = false;
};

// The facts of the window with this label; without window operations the call window and the
// main window show the call and no share window is open.
CallAsker call_asker_of(shell::WindowOps* windows, std::string_view label);

// The view's object, keys in the page's order. Forgets the group calls rung 600 s ago or longer
// and hands the joined-muted notice to a window that shows the call. Blocking only on the
// room's participant table; the calls lock is never held while the room or the duress view's
// list is asked.
nlohmann::ordered_json call_state_view(const Calls& calls, const CallCtx& ctx, const CallAsker& asker);

// One poll: the call watch, then the view.
nlohmann::ordered_json call_state_poll(const Calls& calls, const CallCtx& ctx, const CallAsker& asker);

}  // namespace melvok_desktop::calls
