#pragma once
// The reactions of all chats, in the history's top-level `reactions` array. A reaction record
// holds `messageId`, `userId`, `conversationId`, `emoji` and `at` (the ms stamp of the reacting
// person's change); one person may hold several emoji on one message, one record each.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "chat/records.hpp"

namespace melvok_desktop::chat {

// A reaction younger than this survives without its message (it may arrive first).
inline constexpr std::int64_t kLoneReactionKeptMs = 86'400'000;

// Replaces one person's whole reaction state on one message by `emoji` (an empty list removes
// it). Nothing changes when a stored reaction of that person on that message has a newer stamp
// than `at`, nor for a user or chat id that is no UUID text. Of the person's records the first
// of each listed emoji is kept with its old stamp, the others go; listed emoji not kept are
// appended in list order, once each. `reactions` is the array (`reactions_array`); returns
// whether a record was removed or appended.
bool reactions_set(Json& reactions, std::string_view message_id, std::string_view user_id, std::string_view chat_id,
                   const std::vector<std::string>& emoji, std::int64_t at);

// Removes every reaction whose `messageId` is one of the ids.
void reactions_drop_for(Json& reactions, const std::vector<std::string>& message_ids);

// The ids of the message records whose `status` is "deleted", in array order.
std::vector<std::string> deleted_message_ids(const Json& messages);

// After a chat went: keeps a reaction only when its message is live (not "deleted"), or it is
// younger than a day by the wall clock (not the service's) with a non-empty `messageId`; and its
// chat was not cleared at or after its stamp. Nothing is created.
void reactions_prune(History& history);

}  // namespace melvok_desktop::chat
