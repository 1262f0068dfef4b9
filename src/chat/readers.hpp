#pragma once
// The small readers of the loaded history that every feature shares: the account's own chat,
// a chat's record or join entry, whether a chat is a stranger's request, a chat's timer and
// group description, a person's profile key. They only read: nothing is created or changed,
// and a missing or mistyped collection reads as empty. The caller holds the messenger's lock.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "chat/history.hpp"

namespace melvok_desktop::chat {

// The id of the account's own chat (the chat with its other devices): the `id` of the first
// `conversations` record of `kind` "self", else the key of the first `joined` entry of `kind`
// "self"; none when there is neither.
std::optional<std::string> self_chat_find(const History& history);

// The account's own chat, by `self_chat_find`.
std::optional<std::string> conversation_find(const History& history);

// A chat as the history knows it: its record in `conversations` or, when it has none there
// yet, its entry in `joined` (an object).
struct ChatFound {
  nlohmann::json record;  // a copy of the chat record or of the join entry
  bool joined = false;    // the record is the join entry
  std::string kind;       // its `kind` text, "" when it has none
};
std::optional<ChatFound> conversation_find(const History& history, std::string_view chat_id);

// The fields of a chat record that its shown name and its muting need.
struct ChatBrief {
  std::optional<std::string> peer_user_id;  // `peerUserId` when it is a text
  std::int64_t muted_until = 0;             // `mutedUntil`, 0 when absent
  std::string title;                        // `title`, "" when absent
};
// The brief of the chat's record in `conversations`; none when it has no record there.
std::optional<ChatBrief> chat_with_history(const History& history, std::string_view chat_id);

// Whether a chat of two has another person who is not a contact here: the chat is found
// (`conversation_find`), its `kind` is "direct", and its other person (`peerUserId`, else
// `peer`) has no id, no `users` entry, or an entry in which none of `alias`, `contactName`
// and `bookName` is a non-empty text. False for every other chat and for an unknown one.
// The request list is not looked at (typing signs ask this).
bool contact_record_read(const History& history, std::string_view chat_id);

// Whether the chat is a message request from a stranger still waiting on this account (the
// stranger-request test): the chat id is among the texts of `requestAsked`, the chat (its
// record in `conversations`, else its `joined` entry) has `kind` "direct", and its other person
// (`peerUserId` of the record, `peer` of the join entry) is absent or has in `users` no
// `alias`, `contactName` or `bookName` that is a non-blank text.
bool request_waiting(const History& history, std::string_view chat_id);

// The chat record's disappearing-message timer in seconds (`timerSec`); 0 when the record or
// the value is missing or not an integer.
std::int64_t timer_sec(const History& history, std::string_view chat_id);

// The meta payload that describes a group to a new member: for a record of `kind` "group" whose
// `title` is a non-blank text, {v: 1, type: "meta", meta: {name: the title trimmed and cut to
// 64 characters, desc: `groupDescription` cut to 500 characters when it is a non-empty text,
// pv: `avatarVer` when it is an integer of 0 or more, pk: `avatarKey` when it is a text and
// `avatarVer` is above 0}}; none otherwise.
std::optional<nlohmann::json> group_description_read(const History& history, std::string_view chat_id);

// Whether the chat is a group: its first `conversations` record has `kind` "group"; without a
// record, its `joined` entry has `kind` "group".
bool chat_is_group(const History& history, std::string_view chat_id);

// The first element of an array that is an object whose `id` is a string equal to the id;
// null when there is none (or the value is no array).
const nlohmann::json* json_find_by_id(std::string_view id, const nlohmann::json& array);

// A person's profile key as the history keeps it.
struct ProfileKey {
  std::int64_t key_version = 0;
  std::string profile_key;
  bool operator==(const ProfileKey&) const = default;
};
// The key of the first `users` entry with that `id`, only when its `profileKey` is a text of
// exactly 44 characters and its `keyVersion` an integer above 0; none otherwise.
std::optional<ProfileKey> user_profile_key_read(const History& history, std::string_view user_id);

}  // namespace melvok_desktop::chat
