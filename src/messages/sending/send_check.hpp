#pragma once
// The check a command runs before it prepares something for a chat (an upload, a recording, a
// link preview, a call, a typing sign): the chat's disappearing-message timer when the chat may
// take messages, or the word that forbids it. Takes the Messenger lock for the whole check and
// writes nothing.
#include <cstdint>
#include <string_view>

#include "base/data_layout.hpp"
#include "base/result.hpp"
#include "service/key_store.hpp"

namespace melvok_desktop::messages {

struct Messenger;

// The timer in seconds (0: none). Errors: the crypto store's opening ("not linked", ...),
// "not_in_chat_yet" (after its diagnostic event), the history's load text, "chat_closed",
// "direct_only".
Result<std::uint64_t> send_allowed_check(Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                                         std::string_view conversation);

}  // namespace melvok_desktop::messages
