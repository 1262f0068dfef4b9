#pragma once
// Changes to a whole chat in the history: forgetting it, clearing its messages up to a time,
// marking it seen on this computer, writing a call event into its summary line, remembering
// removed gone groups; and the tests on message ids made before a reaction, a reply or a read
// mark is acted on. An unknown chat makes the chat-level writes do nothing.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chat/records.hpp"

namespace melvok_desktop::chat {

// Removed gone groups remembered, oldest dropped first.
inline constexpr std::size_t kGoneRemovedKept = 500;

// The chat's summary line after a call event, and after a missed call.
inline constexpr std::string_view kCallSummary = "\xF0\x9F\x93\x9E";              // 📞
inline constexpr std::string_view kMissedCallSummary = "\xF0\x9F\x93\x9E \xE2\x9C\x97";  // 📞 ✗

// Removes the chat's messages, its record and its `joined` entry, then prunes the reactions
// (those on its messages stay while younger than a day).
void chat_forget(History& history, std::string_view chat_id);

// Removes the chat's messages created at or before t (a missing time reads 0); a known chat
// gets `clearedAt` t and, when its `lastAt` is not after t, an empty `lastText`.
void chat_history_clear(History& history, std::string_view chat_id, std::int64_t t);

// Marks a known chat seen up to the later of t and its newest message, and no longer marked
// unread; returns whether the record changed.
bool chat_seen_mark(History& history, std::string_view chat_id, std::int64_t t);

// Writes a call event ("📞", or "📞 ✗" for "call_missed") into a known chat's summary, unless
// the chat holds a non-empty summary newer than `at`; `lastAt` never moves back.
void chat_call_summary(History& history, std::string_view chat_id, std::string_view status_word, std::int64_t at);

// A call event's message record (`senderDeviceId` ""), for the caller to append to `messages`
// before `chat_call_summary`.
Json call_event_record(std::string_view id, std::string_view chat_id, std::string_view sender_user_id,
                       std::string_view status_word, std::string_view text, std::int64_t created_ms, bool outgoing);

// Remembers that the person removed a gone group (a UUID text id; any other changes nothing);
// at most 500 are kept.
void gone_removed_add(History& history, std::string_view chat_id);

// Whether a record with that id belongs to another chat or is a removed message's tombstone: a
// reaction never reaches such a message.
bool message_id_taken(const Json& messages, std::string_view message_id, std::string_view chat_id);

// Whether the chat's record with that id is a tombstone ("deleted").
bool message_is_deleted(const Json& messages, std::string_view message_id, std::string_view chat_id);

// The newest `createdAt` among the chat's incoming records whose id is one of `message_ids` (a
// record without a string id counts as ""); none when no record qualifies.
std::optional<std::int64_t> incoming_newest_at(const Json& messages, std::string_view chat_id,
                                               const std::vector<std::string>& message_ids);

}  // namespace melvok_desktop::chat
