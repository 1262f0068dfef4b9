#pragma once
// The time limits of calls and of the walkie-talkie channel, enforced whenever the page asks for
// the call state and on every tick of the sync's timer: a ring nobody takes, a connection that
// does not complete, a talk over the chat's limit and a channel left idle.
#include <functional>
#include <string_view>

#include "calls/call_ops.hpp"
#include "calls/calls.hpp"

namespace melvok_desktop::calls {

// One look at the limits; ends what is over them. Blocking (it may send a signal).
void call_watch(const Calls& calls, const CallCtx& ctx);

// How an outgoing ring that nobody took is called off toward the chat (blocking; its outcome
// does not matter).
using RingCancel = std::function<void(std::string_view chat, std::string_view call_id)>;
// `call_watch` with the "cancel" of an outgoing ring sent through `cancel`.
void call_watch_with(const Calls& calls, const RingCancel& cancel);

}  // namespace melvok_desktop::calls
