#pragma once
// The chat pane's view of one conversation: its rows, whether this computer may write into it
// (and the word that says why not), the identity bar, the pinned bar, the first unread
// message, the timer, the mute, the chat's kind and peer, and the service's clock. Built from
// the history on every call; the history is never written.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/data_layout.hpp"
#include "base/result.hpp"
#include "messages/roles.hpp"
#include "service/key_store.hpp"

namespace melvok_desktop::messages {

struct Messenger;

// Most characters of a message text shown in the pinned bar.
inline constexpr std::size_t kPinnedTextChars = 120;

// Whether the group's cached rights keep the own user from writing: there is an entry, it
// says that only admins may send, and the own user is not one of its admins.
bool group_send_denied(const std::optional<RolesEntry>& entry, std::string_view own_user);

// The view as one JSON object with the keys `lines`, `can_send`, `why_not`, `group`,
// `first_unread`, `pinned`, `timer`, `muted_until`, `kind`, `peer`, `identity` {`state`,
// `held`, `strict`}, `server_now`, in that order. Holds the history lock for its whole run
// (the caller must not hold it, and must have asked the duress view before). A chat that the
// crypto store does not know is added to the set of chats opened without a group state and
// says "not_in_chat_yet"; its rows are listed all the same. With `read_receipts` off, own rows
// read by the other side say "delivered". Errors: those of the crypto store's opening and of
// the history's load.
Result<nlohmann::ordered_json> chat_view_build(Messenger& messenger, const DataLayout& layout,
                                               const service::KeyStore& keys, std::string_view conversation,
                                               bool read_receipts);

// The same view as its compact JSON text (what the dump of `chat_view_build`'s value gives),
// written without building the rows as JSON values: what chat_open answers. Also the JSON
// writer's error for a text that is not UTF-8.
struct ChatViewText {
  std::string text;
  bool group = false;  // the chat is a group
};
Result<ChatViewText> chat_view_text(Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                                    std::string_view conversation, bool read_receipts);

}  // namespace melvok_desktop::messages
