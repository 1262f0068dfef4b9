#pragma once
// What the sync round does with the call signals of a batch, after the batch and outside the
// history lock: each signal in the order it came is weighed against the running call
// (`call_signal_decide`) and the decision goes to the calls interface; then the media keys
// of the running call and of the open walkie-talkie room are derived again and set where
// they changed. The identity guard after the round lives here too, bound to the Messenger.
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "base/data_layout.hpp"
#include "calls/call_signals.hpp"
#include "calls/calls_port.hpp"
#include "service/key_store.hpp"

namespace melvok_desktop::messages {

struct Messenger;

// Whether the chat is a group (takes the Messenger lock).
using ChatIsGroup = std::function<bool(std::string_view chat)>;

// Per signal:
// - "ptt" from another account, sent less than 60,000 ms before `now`: the chat is entered
//   among the rooms on air elsewhere (which may raise "On air on the walkie-talkie");
// - a fresh "ring" of a group chat makes the group call known; a "cancel" of a group chat
//   forgets it;
// - the decision: ring → the incoming call; busy → "busy" to the sender; accepted → the call
//   goes on to active; end → the call ends with the reason; replace → the call ends with the
//   reason and the ring is weighed again against the emptied slot.
// Then `call_media_keys_refresh`. Called without the calls lock and the Messenger lock.
void call_signals_handle(calls::CallsPort& port, const std::vector<calls::CallSignal>& signals,
                         const ChatIsGroup& is_group, std::int64_t now);
// The same with `chat_is_group` of the Messenger's history and `now_ms`.
void call_signals_handle(calls::CallsPort& port, const std::vector<calls::CallSignal>& signals,
                         Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys);

// Derives each held media key again and sets the new key where it differs; a key that cannot
// be derived is left as it is.
void call_media_keys_refresh(calls::CallsPort& port);

// `calls::blocked_chat_guard` with `chat_group_check` of this Messenger's crypto state.
void blocked_chat_guard(calls::CallsPort& port, Messenger& messenger, const DataLayout& layout,
                        const service::KeyStore& keys);

}  // namespace melvok_desktop::messages
