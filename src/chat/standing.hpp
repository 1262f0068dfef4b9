#pragma once
// Where a chat stands: whether the history knows it, whether this device joined it before the
// chat list held it, whether the service marks it as a message request, whether sending into
// it is refused, whether the group is gone, and whether a member may change a group's info.
// The caller holds the messenger's lock; nothing here saves.
//
// A chat id these functions store must be a UUID text (36 characters, hexadecimal digits of
// either case, "-" at positions 8, 13, 18 and 23); any other id stores nothing.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "chat/history.hpp"
#include "melvok-crypto/lib/store/state.hpp"

namespace melvok_desktop::chat {

inline constexpr std::size_t kRequestsAskedMax = 1000;

// Whether a record in `conversations` has this id.
bool chat_listed(const History& history, std::string_view chat_id);

// Whether a record has this id, or `joined` holds it with a value that is not null.
bool chat_known_or_joined(const History& history, std::string_view chat_id);

// Notes a chat this device joined before the chat list held it: `joined`[chat] = {kind, peer
// (a UUID text, else null)}. Nothing for an id that is no UUID text, a kind other than "self",
// "group" and "direct", or a chat already known or joined.
void joined_add(History& history, std::string_view chat_id, std::string_view kind,
                const std::optional<std::string>& peer);

// Marks (true) or unmarks (false) the chat as a message request waiting for the person's
// answer in `requestAsked` (at most 1000 ids, oldest first; the oldest goes when a new one
// comes to a full list; the key goes with the last id). Gives whether the history changed.
bool request_asked_set(History& history, std::string_view chat_id, bool asked);

// Why sending into the chat is refused by its record: "direct_only" when `directOnly` is true,
// else "chat_closed" when `closedAt` is present and not null; none otherwise (also for a chat
// without a record).
std::optional<std::string> chat_refusal(const History& history, std::string_view chat_id);

// Whether the chat's record has a `goneAt` that is present and not null.
bool chat_gone(const History& history, std::string_view chat_id);

// Whether `goneRemoved` holds the chat id.
bool gone_removed_has(const History& history, std::string_view chat_id);

// Whether the user may change the group's info, by the group's roles as the service gives
// them ({permissions: {info}, members: [{userId, role}]}): anybody unless `info` is "admins",
// then only a member whose role is "admin".
bool group_info_allowed(const nlohmann::json& roles, std::string_view user_id);

// Whether sending into the chat's group is free of held members (people whose changed identity
// key waits for the person's acceptance and, in strict mode, people not verified). False when
// some are held or the group cannot be read. For callers that already hold the messenger's
// lock and opened the crypto state.
bool chat_group_check(const melvok_crypto::CryptoHandle& crypto, std::string_view chat_id);

// A diagnostic event's fields: (name, value) pairs, values short ids and words only.
using DiagFields = std::vector<std::pair<std::string, std::string>>;
// Appends one event to the diagnostic log.
using DiagWrite = std::function<void(std::string_view event, const DiagFields& fields)>;

// The refusal of a send into a chat whose group this device does not hold yet: writes the
// event "send_refused" {chat: "notin:" and the chat's short id, why: "not_in_chat_yet"} and
// gives the error word "not_in_chat_yet".
std::unexpected<std::string> send_refusal(std::string_view chat_id, const DiagWrite& diag_write);

}  // namespace melvok_desktop::chat
