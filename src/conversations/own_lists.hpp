#pragma once
// The person's own lists on this device, shared by every device of the account: the chat
// folders and the quick replies. A change handed in by the page is cleaned, compared with
// what is stored, stored with a new stamp, and offered to the other devices through the
// account's own chat.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/data_layout.hpp"
#include "base/result.hpp"
#include "messages/messenger.hpp"
#include "service/key_store.hpp"

namespace melvok_desktop::conversations {

// The error of `folders_set` for a value that is not a JSON array.
inline constexpr std::string_view kNotAList = "not a list";

// Stores the quick replies (cleaned) unless they equal the stored ones, then sends what is
// owed to the other devices (its outcome is not the answer). Errors: the history's load and
// save texts.
Status quick_set(messages::Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                 const std::vector<std::string>& quick);

// The same for the folders; "not a list" when `folders` is not a JSON array.
Status folders_set(messages::Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                   const nlohmann::json& folders);

// {folders, quick}: the stored arrays as they are (empty arrays when missing or not arrays),
// each folder's `id`, `name` and `chats` first in that order.
Result<nlohmann::ordered_json> own_lists(messages::Messenger& messenger, const DataLayout& layout,
                                         const service::KeyStore& keys);

}  // namespace melvok_desktop::conversations
