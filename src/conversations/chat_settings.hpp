#pragma once
// How one chat is kept and shown, and the device's strict verification switch:
// - pin, archive and the unread mark live in the local chat record, and clearing or deleting
//   a chat in the local history; each change is stamped in `syncStamps` and told to the
//   account's other devices by a "sync" item in the self chat;
// - the mute lives on the service (the refresh brings it to the other devices) and is copied
//   into the chat record once the service took it;
// - the disappearing-message timer is a "timer" message sent into the chat itself;
// - the strict switch lives in this device's crypto state and is not shared.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/data_layout.hpp"
#include "base/result.hpp"
#include "messages/messenger.hpp"
#include "service/key_store.hpp"

namespace melvok_desktop::conversations {

// The end of a mute without an end in hours: 9999-12-31T00:00:00Z.
inline constexpr std::int64_t kMuteForeverMs = 253'402'214'400'000;
inline constexpr std::uint64_t kMuteHoursMax = 8760;
inline constexpr std::int64_t kHourMs = 3'600'000;

// The timers a chat may have, in seconds: off, a day, a week, 90 days.
bool timer_allowed(std::int64_t seconds);

// The end of a mute asked for at the wall clock `wall_ms` (Unix ms, without the service's
// offset): no hours: the end without end; more than 0 hours: `wall_ms` plus at most 8760
// hours; 0: none (unmute). An end not after `wall_ms` is none too; it is never later than the
// end without end.
std::optional<std::int64_t> mute_end(std::optional<std::uint64_t> hours, std::int64_t wall_ms);

// The sync item of a change for the other own devices: {op, id, at, t}.
nlohmann::json sync_item(std::string_view op, std::string_view chat, const nlohmann::json& at, std::int64_t t);

// Marks the chat: `what` "pin" (`pinnedAt`), "archive" (`archivedAt`) or "unread" (marked
// unread, or read up to now and its newest message), on the service's clock; stamps
// "<what>:<id>" and tells the other own devices. Errors: "gone" (an id that is not a UUID
// text, before any lock, or a chat without a record), "unknown" (another `what`), the crypto
// store's opening ("not linked", ...), the history's load and save texts.
Status chat_mark(messages::Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                 std::string_view conversation, std::string_view what, bool on);

// Removes the chat's messages up to now (the service's clock), empties its pinned messages,
// and with `remove` hides the chat of two until a newer message comes; stamps "clear:" or
// "delchat:" and the id, deletes the files no message names any more, tells the other own
// devices, and with `remove` drops the chat's own background. Errors: "gone", and
// "not_a_chat_of_two" for `remove` on a chat whose kind is not "direct"; the crypto store's
// opening, the history's load and save texts.
Status chat_clear(messages::Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                  std::string_view conversation, bool remove);

// PUT /conversations/{id}/mute {until: the end as "YYYY-MM-DDTHH:MM:SS.mmmZ", or null}; once
// the service took it, the chat record's `mutedUntil` becomes the end (null to unmute).
// Errors: "gone" for an id that is not a UUID text (nothing is asked), the data folder's, the
// service client's words, "the server did not take it (" status ")", the history's texts.
Status chat_mute(messages::Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                 std::string_view conversation, std::optional<std::uint64_t> hours);

// Sends a "timer" message {v 1, type "timer", timer {sec}} through the one send path; the
// chat's `timerSec` changes when the message is filed. Errors: "unchanged" (not an allowed
// timer, or the chat's current one), "not_in_chat_yet" (also for an id that is not a UUID
// text, before any lock), and the send path's others.
Status chat_timer(messages::Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                  std::string_view conversation, std::int64_t seconds);

// Sets the crypto state's strict switch and saves it; then, with the Messenger lock let go
// (also when opening or saving failed), runs `recheck` (the identity check of the calls).
// Errors: the data folder's (no recheck), the crypto store's opening, the key store's save
// text.
Status strict_set(messages::Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys, bool on,
                  const std::function<void()>& recheck);

}  // namespace melvok_desktop::conversations
