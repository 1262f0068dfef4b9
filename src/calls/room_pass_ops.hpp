#pragma once
// The blocking operations of calls and the walkie-talkie that reach the chat's crypto state
// and the service: the room pass with the media key, the identity check of the chat's
// members, and the call signal. Each takes the Messenger lock itself; none takes the calls
// lock, so callers let it go first. Run them on the blocking pool.
#include <string_view>

#include "base/data_layout.hpp"
#include "base/result.hpp"
#include "calls/room_pass.hpp"
#include "service/key_store.hpp"

namespace melvok_desktop::messages {
struct Messenger;
}  // namespace melvok_desktop::messages

namespace melvok_desktop::calls {

// A pass into the room of `purpose` ("call" or "ptt") with the media key derived for
// `key_context` (the call's room name, or "ptt"). Errors: "unknown purpose", the key's
// derivation ("not_in_chat_yet", ...), "privacy_calls", "call_full", the service's refusal
// texts.
Result<RoomPass> room_pass_request(messages::Messenger& messenger, const DataLayout& layout,
                                   const service::KeyStore& keys, std::string_view chat, std::string_view key_context,
                                   std::string_view purpose);

// Whether nobody in the chat's group needs the person's attention (a held identity key);
// false on any failure.
bool chat_group_check(messages::Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                      std::string_view chat);

// Seals the call signal `action` for the chat and sends it; `call_id` is the call's room name
// ("ptt": the chat id).
Status call_signal_send(messages::Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                        std::string_view chat, std::string_view call_id, std::string_view action, bool video);

}  // namespace melvok_desktop::calls
