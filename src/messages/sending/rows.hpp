#pragma once
// The rows of the chat pane: one JSON object per shown record of a chat, every key always
// present and in a fixed order (the page reads them by position-independent keys, the contract
// fixtures compare the compact text byte for byte). Built anew on every read of the chat.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "chat/history.hpp"

namespace melvok_desktop::messages {

using Row = nlohmann::ordered_json;

// The chat's rows, oldest first: every record of `messages` filed under the chat that is shown
// at `now` (wall clock, Unix ms) after the chat's clearing and has a row kind, with the chat's
// reactions grouped onto them. `own_user` marks the own reactions and names the own side.
std::vector<Row> chat_rows_build(const chat::History& history, std::string_view chat_id, std::int64_t now,
                                 std::string_view own_user);

}  // namespace melvok_desktop::messages
