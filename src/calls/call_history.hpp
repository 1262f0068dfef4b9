#pragma once
// The calls tab: the call records of the history as the page's rows, and their deletion.
//
// There is no call table: a call is a record of `messages` whose `status` is "call_in",
// "call_out" or "call_missed", written when a call ends or is missed (here or on another own
// device). Its `text` reads "<media>:<seconds>[:<people>]" and its `createdAt` is the call's
// time. Nothing here locks, loads or saves; the callers hold the Messenger lock as they need.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "chat/history.hpp"

namespace melvok_desktop::calls {

// The page gets the newest 300 calls.
inline constexpr std::size_t kCallRowsMax = 300;
// One deletion handles at most 500 ids, each "call:" and then the room name, 5 to 80 bytes.
inline constexpr std::size_t kCallDeleteMax = 500;
inline constexpr std::size_t kCallRecordIdMin = 5;
inline constexpr std::size_t kCallRecordIdMax = 80;
inline constexpr std::string_view kCallRecordPrefix = "call:";

// One row of the calls tab, its members in the order the page receives them.
struct CallRow {
  std::string id;
  std::string conversation;
  std::string title;                // the chat's title, else the peer's shown name, else ""
  bool group = false;               // the chat's kind is "group"
  std::optional<std::string> peer;  // the chat's peer (none for a group or a chat without one)
  int tone = 0;                     // the peer's name tone 1..7, 0 without one
  std::string status;               // "call_in", "call_out" or "call_missed"
  bool video = false;
  std::int64_t seconds = 0;
  std::int64_t at = 0;  // Unix milliseconds; 0 when the record has no usable time
  bool operator==(const CallRow&) const = default;
};

// A call text's media and length: the first piece ("video" exactly for a video call) and the
// second (the seconds; a missing one is "0"); later pieces are not read.
struct CallText {
  bool video = false;
  std::int64_t seconds = 0;
};
CallText call_text_read(std::string_view text);

// A signed 64-bit decimal number, an optional "+" or "-" and then digits only; 0 for anything
// else (nothing, a lone sign, other characters, a number out of range).
std::int64_t call_seconds_read(std::string_view piece);

// The rows of the history's call records, newest first (equal times keep the stored order),
// at most the 300 newest. A record is left out when it is no object, its status is not a call
// word, its `id` or `conversationId` is no text, or `conversations` has no chat of that id.
std::vector<CallRow> call_rows_build(const chat::History& history);

// Drops the rows of the chats that `hidden` names (the duress view's rule); nothing without one.
void call_rows_hide(std::vector<CallRow>& rows, const std::function<bool(std::string_view chat)>& hidden);

// The missed calls after `seen_at` (strictly later), the ones the person has not looked at.
std::int64_t calls_missed(std::span<const CallRow> rows, std::int64_t seen_at);

// The page's answer {rows, missed}.
nlohmann::ordered_json call_rows_json(std::span<const CallRow> rows, std::int64_t missed);

// What a deletion did: how many ids removed something, and the own-device items that tell
// the account's other devices ({op: "calldel", id, t}), in the order of the ids.
struct CallsDeleted {
  std::size_t count = 0;
  std::vector<nlohmann::json> items;
};

// Removes the call records of the ids from `messages`: ids without the "call:" start or
// outside 5..80 bytes are skipped, and of the others only the first 500 are handled. An id
// removes every record of that id whose status is a text of more than 4 bytes beginning with
// "call_"; each id that removed something gets the stamp "calldel:<id>" = `now` in
// `syncStamps` (made an object first) and an item. A history without a `messages` array is
// left as it is.
CallsDeleted calls_delete_apply(chat::History& history, std::span<const std::string> ids, std::int64_t now);

}  // namespace melvok_desktop::calls
