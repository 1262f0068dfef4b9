#pragma once
// The account snapshot: when another device of the account has joined the account's own
// chat, this device owes it one "snapshot" sync message with what the other devices share
// (the chats' pins, archive and unread marks, people's names, the folders and quick replies,
// people's profile keys), so the new device starts with them.
//
// What is owed lives in the History: `snapshotOwed` (true), `snapshotSince` (when it became
// owed), `snapshotTries` (failed posts since), `snapshotNextAt` (no post before) and
// `snapshotWaits` (rounds that found this device not yet in the own chat's group). Times are
// Unix ms on the service's clock.
#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "chat/history.hpp"
#include "melvok-crypto/lib/groups/groups.hpp"

namespace melvok_desktop::messages {

// The first wait after a failed snapshot post, doubled for each further failure up to an hour.
inline constexpr std::int64_t kSnapshotRetryFirstMs = 30'000;
inline constexpr std::int64_t kSnapshotRetryMaxMs = 3'600'000;

// A Commit processed in the account's own chat (`chat::self_chat_find`) that adds a device of
// `own_user_id` other than `own_device_id` makes the snapshot owed: `snapshotOwed` true,
// `snapshotSince` now, `snapshotTries` 0, no `snapshotNextAt`. Gives whether the History
// changed (the caller saves it with the round's other changes).
bool snapshot_owed_mark(chat::History& history, const melvok_crypto::ProcessedCommit& commit,
                        std::string_view own_user_id, std::string_view own_device_id, std::int64_t now_ms);

bool snapshot_owed(const chat::History& history);
// `snapshotNextAt` when it is an integer.
std::optional<std::int64_t> snapshot_next_at(const chat::History& history);

// The items of the snapshot, at most `chat::kSnapshotItemsMax`, in this order: for every chat
// record, its "pin", "archive" and "unread" items that carry a stamp in `syncStamps`; the
// "name" and "book" items of the people in `users` with a stamp (no "book" item for the own
// account); the "folders" and "quick" lists; then "keys" items (200 keys each) for the people
// other than `own_user_id` whose profile key is kept, stamped `now_ms`.
nlohmann::json snapshot_items(const chat::History& history, std::string_view own_user_id, std::int64_t now_ms);

// The sync body that carries them: {v: 1, type: "sync", sync: {op: "snapshot", id: "", t: 0, items}}.
nlohmann::json snapshot_body(nlohmann::json items);

// After a successful post: the five snapshot keys go.
void snapshot_settle(chat::History& history);
// After a failed post: `snapshotTries` + 1 and `snapshotNextAt` = now + min(30 s × 2^tries,
// 1 h), with the tries counted before this failure. Gives the wait in ms.
std::int64_t snapshot_fail(chat::History& history, std::int64_t now_ms);

}  // namespace melvok_desktop::messages
