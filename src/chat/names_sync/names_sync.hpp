#pragma once
// The person's names for people (aliases) and their sync to the account's other devices.
//
// A user entry's `alias` replaces the person's own name on every device of the account. Its
// stamp is `syncStamps`["name:" + id] (Unix ms on the service's clock); the ids whose alias
// this device still has to send are the top-level `namesOwed` (absent when empty). The sender
// posts them as "snapshot" sync messages of at most 100 name items into the self chat; a
// device that receives an item takes it when its stamp is newer than the one it holds.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "chat/history.hpp"
#include "chat/own_lists/sync_run.hpp"
#include "chat/records.hpp"

namespace melvok_desktop::chat {

inline constexpr std::size_t kNamesBatch = 100;
inline constexpr std::size_t kAliasLocalMax = 64;     // UTF-16 code units of an alias set here
inline constexpr std::size_t kAliasReceivedMax = 96;  // of an alias from another device

// The string elements of `namesOwed`, in order; empty when it is absent or no array.
std::vector<std::string> names_owed_read(const History& history);
// Writes `namesOwed`, or removes the key for an empty list.
void names_owed_write(History& history, const std::vector<std::string>& ids);

// The stamp of a user's alias ("name:" + id): -1 when absent or not a 64-bit integer.
std::int64_t name_stamp_read(const History& history, std::string_view user_id);

// The person set (or, with none or nothing left after cleaning, removed) a user's alias on
// this device: the alias is cleaned to 64 code units, stamped with the larger of the old
// stamp + 1 and now, and the id is owed to the other devices. False, with nothing changed,
// for a user id that is not a UUID text. The caller then raises the names flag, saves the
// history and runs `names_sync`.
bool alias_set(History& history, std::string_view user_id, std::optional<std::string_view> alias);

// The name item sent for an owed id: {op: "name", id, t: the stamp, at least 1, name: the
// alias when it is a non-empty text}.
nlohmann::json name_item(const History& history, std::string_view user_id);

// Sends the owed aliases in "snapshot" batches of 100: done, not done (no self chat this
// device is in, or a post failed: the rest stays owed) or the open, load or save error. Clears
// the flag only when it finds nothing owed.
Result<bool> names_sync(SyncFlag& flag, const HoldFn& hold);

// Applies one received name item (op "name": the alias; op "book": `bookName`, stamped under
// "book:" + id; other ops change nothing). The caller has checked that the item comes from the
// own account in the self chat (and, for "book", the further conditions of the message
// application). Returns whether the history changed.
// `users`, when given, is the people index of the batch the item came in.
bool name_item_apply(History& history, const nlohmann::json& item, UserIndex* users = nullptr);

}  // namespace melvok_desktop::chat
