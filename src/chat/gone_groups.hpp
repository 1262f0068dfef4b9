#pragma once
// A group that a member announces as gone: the local copy is wiped and, unless the person's own
// account announced it or the person already removed that gone group from the list, a closed,
// empty chat record takes its place that tells the chat list when and by whom the group went.
// The caller holds the messenger's lock and saves when something changed.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "chat/history.hpp"

namespace melvok_desktop::chat {

// Drops the chat's `joined` entry (that alone is a change); then, for a chat record of kind
// "group" that is not gone yet (no `goneAt`, or a null one), forgets the chat with all its
// messages and, when `from_own_account` is false and `goneRemoved` does not hold the chat,
// appends the closed record {id, kind "group", title (the old one, else null), lastText "",
// lastAt, unread 0, timerSec 0, closedAt, goneAt, goneBy} with `at_ms` as its times.
// A record without `kind`, of another kind, or with a `goneAt` of any other value is left as
// it is. Gives whether the history changed.
bool group_gone_apply(History& history, std::string_view chat_id, std::string_view announced_by,
                      bool from_own_account, std::int64_t at_ms);

// Whether the list holds the text, byte for byte.
bool text_in_list(std::string_view text, std::span<const std::string> list);

}  // namespace melvok_desktop::chat
