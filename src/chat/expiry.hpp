#pragma once
// Disappearing messages and the leftovers of cleared chats leave the history here, and the
// attachment files no remaining message names leave the `files` folder. The message sync runs
// them in this order, under the messenger's lock: `messages_expire`; when it removed
// something, the history is saved; only after a successful save, `files_sweep` with
// `files_in_use` of the saved history, so a file goes only once the history that no longer
// names it is on disk.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>

#include "base/data_layout.hpp"
#include "chat/history.hpp"

namespace melvok_desktop::chat {

// Drops the reactions whose message is gone (the reactions' own rule).
using ReactionsPrune = std::function<void(History&)>;

// Removes from `messages`, keeping the order of the rest, every message that `expiry_keep`
// drops at `now`; blanks the `lastText` of a chat that showed the text of a removed expired
// message; then prunes the reactions. Gives how many messages went: anything but 0 is a change
// to save.
std::size_t messages_expire(History& history, std::int64_t now, const ReactionsPrune& reactions_prune);

// The ids of the attachment files the history's messages name (`message_files`, each record's
// text `id`), with A-Z folded to a-z. The attachment store names its files by that lower-case
// form, so a file a message names is always in the set.
std::unordered_set<std::string> files_in_use(const History& history);

// Deletes every entry of the `files` folder whose name is not valid UTF-8 or not in the set
// (exact bytes). Folders inside are left alone; a folder that cannot be listed, and an entry
// that cannot be deleted, are passed over.
void files_sweep(const DataLayout& layout, const std::unordered_set<std::string>& in_use);

}  // namespace melvok_desktop::chat
