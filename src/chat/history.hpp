#pragma once
// The local history: one JSON object holding the chat records (`conversations`), the messages
// of all chats (`messages`), the reactions, the people, the sync stamps, the own lists and the
// names. Code that works on it receives it loaded, as a mutable JSON object; every key no
// reader names is carried through unchanged.
#include <nlohmann/json.hpp>

namespace melvok_desktop::chat {

using History = nlohmann::json;

}  // namespace melvok_desktop::chat
