#pragma once
// Forwarding: copies of messages of one chat sent into other chats as new messages of their
// own, marked as forwarded. Files are not uploaded again: each is shared on the service into
// the target chat, which gives it a new attachment id there, and the copy names that id.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/data_layout.hpp"
#include "base/result.hpp"
#include "chat/history.hpp"
#include "service/key_store.hpp"

namespace melvok_desktop::messages {

struct Messenger;

inline constexpr std::size_t kForwardMessagesMax = 100;
inline constexpr std::size_t kForwardTargetsMax = 20;
// The most characters of a message's text a copy carries, and of a place's text.
inline constexpr std::size_t kForwardTextChars = 4000;
inline constexpr std::size_t kForwardPlaceTextChars = 200;

// One message prepared for forwarding.
struct ForwardItem {
  std::int64_t sort_key = 0;          // the record's `createdAt` (0 when it is no integer)
  std::vector<std::string> file_ids;  // the attachment ids of its files, in order
  nlohmann::json body;                // the body to send, with `fwd` true
};

// The copies of the given messages of `conversation` as they stand in the history at `now`
// (wall clock, Unix ms), oldest `createdAt` first (equal times in the given order). An id
// given twice gives two items. Skipped, and so missing from the answer: ids with no shown
// message in the chat, records that are no person's message or are deleted, messages with a
// view-once file, and messages with nothing to forward.
std::vector<ForwardItem> forward_items_build(const chat::History& history, std::string_view conversation,
                                             const std::vector<std::string>& message_ids, std::int64_t now);

// Sends copies of the messages of `conversation` into each target chat in turn, every copy
// through `message_send`; answers how many copies could not be made (a skipped message
// counts once; a failed share or send counts once per target). Targets that are no UUID text
// are passed over without a count. Errors: "nothing to send" (not 1 to 100 messages or not 1
// to 20 targets, checked before the history is loaded), "cannot_forward" (none of the
// messages can be forwarded), and the history's load texts.
Result<std::int64_t> message_forward(Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                                     std::string_view conversation, const std::vector<std::string>& messages,
                                     const std::vector<std::string>& targets);

}  // namespace melvok_desktop::messages
