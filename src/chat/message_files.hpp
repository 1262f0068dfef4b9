#pragma once
// Two small functions over message records: the attachment records a message names, and the
// per-record test of the expiry sweep.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

namespace melvok_desktop::chat {

// The attachment records of a message: the elements of the JSON array in its `files` text
// when that parses to a non-empty array; else the one value of its `attachment` text when that
// parses; else none. Texts are read with the strict reader (a text nested too deep counts as
// not JSON).
std::vector<nlohmann::json> message_files(const nlohmann::json& message);

// Chat id to that chat's `clearedAt`, for the chats that have one.
using ClearedAt = std::unordered_map<std::string, std::int64_t>;

// A disappearing message the sweep dropped: its chat and its text ("" when either is no text).
struct ExpiredText {
  std::string chat_id;
  std::string text;
  bool operator==(const ExpiredText&) const = default;
};

// Whether the sweep keeps the message at `now`: an expired message (`expiresAt` an integer
// above 0 and not after now) is dropped and noted in `expired`; a message of a cleared chat
// is kept only when its `createdAt` (0 when it is no integer) is after the clearing; every
// other message stays.
bool expiry_keep(std::int64_t now, const ClearedAt& cleared, std::vector<ExpiredText>& expired,
                 const nlohmann::json& message);

}  // namespace melvok_desktop::chat
