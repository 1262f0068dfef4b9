#pragma once
// The record vocabulary of the local history and the access operations every other record
// operation is built on. The history is one JSON object (`History`); its chats, messages,
// reactions and people are plain JSON records inside it:
//
//   conversations  array of chat records, found by `id`
//   messages       the messages, notices, call records and tombstones of all chats, each tied
//                  to its chat by `conversationId`; new records go at the end
//   reactions      the reactions of all messages
//   users          the people known here, found by an `id` of 36 characters
//   syncStamps     change key -> ms of the last accepted change of one synced item
//   joined         chat id -> {kind, peer} of chats that may not have a chat record yet
//   goneRemoved    gone groups the person removed from the list (at most 500)
//   own            the account's own lists; namesOwed: aliases still to hand to own devices
//
// Keys no operation here names are carried through unchanged.
//
// Rules every operation keeps:
// - A time is a JSON integer of Unix milliseconds within the signed 64-bit range. A float, a
//   larger integer, another type or a missing key reads as the reader's default.
// - Writing into a top-level collection first replaces a missing or mistyped value by an empty
//   array (or object); readers never create anything.
// - A record is found by the first element that is an object whose `id` is a string equal, byte
//   for byte, to the wanted id; removals remove every such element and keep the rest in order.
// - Nothing here locks, saves or does input or output: the caller holds the messenger's lock
//   across the whole load, change and save, and saves once when something changed.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "chat/history.hpp"

namespace melvok_desktop::chat {

using Json = nlohmann::json;

// Top-level keys of the history.
namespace history_key {
inline constexpr std::string_view conversations = "conversations";
inline constexpr std::string_view messages = "messages";
inline constexpr std::string_view reactions = "reactions";
inline constexpr std::string_view users = "users";
inline constexpr std::string_view sync_stamps = "syncStamps";
inline constexpr std::string_view joined = "joined";
inline constexpr std::string_view gone_removed = "goneRemoved";
inline constexpr std::string_view own = "own";
inline constexpr std::string_view names_owed = "namesOwed";
}  // namespace history_key

// Status words the record operations write or test (`record_is_message` knows them all).
namespace status {
inline constexpr std::string_view deleted = "deleted";  // the tombstone of a removed message
inline constexpr std::string_view call_missed = "call_missed";
}  // namespace status

// ---- Reading values ----

// A JSON integer within the signed 64-bit range; none for anything else (floats included).
std::optional<std::int64_t> int_value(const Json& value);

// The integer under `key` of an object; none when the value is no object, lacks the key, or the
// key holds no integer within the signed 64-bit range.
std::optional<std::int64_t> int_at(const Json& object, std::string_view key);
std::int64_t int_or(const Json& object, std::string_view key, std::int64_t fallback = 0);

// The text under `key` of an object; none when it is missing or not a string.
const std::string* text_at(const Json& object, std::string_view key);
std::string text_or(const Json& object, std::string_view key, std::string_view fallback = "");

// Whether `key` of an object holds the boolean true.
bool flag_set(const Json& object, std::string_view key);

// The value under `key` of an object; null when the object is no object or lacks the key.
const Json& object_get(const Json& object, std::string_view key);

// The elements of an array, an empty run for any other value.
std::span<const Json> records_of(const Json& array);
std::span<Json> records_of(Json& array);

// Whether a record is an object whose `id` is a string equal to `id`.
bool record_has_id(const Json& record, std::string_view id);

// ---- Top-level collections ----

// The named arrays for writing: made (or replaced by) an empty array when missing or mistyped.
Json& conversations_array(History& history);
Json& messages_array(History& history);
Json& reactions_array(History& history);

// The top-level value under `key` made an array (or an object) for writing.
Json& history_array(History& history, std::string_view key);
Json& history_object(History& history, std::string_view key);

// ---- Chats ----

// The chat record for writing, or null. `conversations` is first made an array.
Json* history_chat(History& history, std::string_view chat_id);

// The chat record for reading, or null; nothing is created.
const Json* chat_record(const History& history, std::string_view chat_id);

// The chat's `clearedAt`: readers hide every message of the chat whose `createdAt` is not
// greater. The smallest 64-bit integer (never cleared) when the chat or the value is missing.
std::int64_t chat_cleared_at(const History& history, std::string_view chat_id);

// ---- Messages and runs of records ----

// Whether `messages` (when it is an array; nothing is created) holds a record with that id.
bool message_exists(const History& history, std::string_view message_id);

// The next record of the run with that id, or null; the run is advanced past it (to its end
// when none was found).
const Json* find_by_id(std::span<const Json>& run, std::string_view id);
Json* find_by_id(std::span<Json>& run, std::string_view id);

// Whether a record with that id is in the run, and how many records come before it (the run's
// length when there is none).
struct IdPosition {
  bool found = false;
  std::size_t passed = 0;
};
IdPosition position_by_id(std::span<const Json> run, std::string_view id);

// Removes every element of the array whose id is `id`, keeping the order of the rest; returns
// how many went. Nothing happens to a value that is no array.
std::size_t records_remove_id(Json& array, std::string_view id);

// ---- People ----

// The `users` entry whose `id` is a 36-character string equal to the id. When there is none:
// with `create`, `users` is made an array and an entry holding only `id` is appended and
// returned (only for a UUID text, `live::uuid_check`: any other id records nothing and gives
// null); without it, null.
Json* user_entry(History& history, std::string_view user_id, bool create);
const Json* user_entry(const History& history, std::string_view user_id);

// The positions of the `users` entries by id (first match), kept across the calls of one
// batch so that filing many people's items is not a scan per item. Entries may be changed in
// place or appended meanwhile; a position that no longer holds its id is noticed and the index
// is made anew.
class UserIndex {
 public:
  // The entry as `user_entry` finds it; appended entries are learnt on the way.
  Json* find(History& history, std::string_view user_id);

 private:
  void learn(const Json& users);

  const Json* users_ = nullptr;
  std::size_t learnt_ = 0;
  std::unordered_map<std::string, std::size_t> at_;
};

// `user_entry` through the index when one is given.
Json* user_entry(History& history, std::string_view user_id, bool create, UserIndex* index);

// ---- Sync stamps ----

// `syncStamps` made an object, and the key set to the integer.
void sync_stamp_set(History& history, std::string_view key, std::int64_t ms);

}  // namespace melvok_desktop::chat
