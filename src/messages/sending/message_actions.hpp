#pragma once
// The page's actions on one message of a chat: a reaction toggled, a deletion for everyone or
// only here, an edit of an own text, and a pin or unpin. Apart from the deletion here, each is
// a body builder for `message_send`: it checks the message against the loaded history and
// makes one body, and the message application then changes the history here as on every
// other member's device. A refusal sends, changes and saves nothing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/data_layout.hpp"
#include "base/result.hpp"
#include "messages/sending/message_send.hpp"
#include "service/key_store.hpp"

namespace melvok_desktop::messages {

struct Messenger;

inline constexpr std::size_t kOwnReactionsMax = 3;     // one person's emoji on one message
inline constexpr std::size_t kEmojiUnitsMax = 16;      // UTF-16 code units of one emoji
inline constexpr std::size_t kEditTextMax = 4000;      // characters of an edited text

// How many UTF-16 code units the UTF-8 text takes (a character beyond U+FFFF counts 2, a byte
// that is not UTF-8 counts 1).
std::size_t utf16_units(std::string_view text);

// {v 1, type "reaction", reaction {id, emoji, op, set}}: the person's emoji on the message
// after toggling `emoji` (at most the newest 3, oldest first). Errors: "gone" (not shown here,
// deleted, or not a person's message), "nothing to send" (blank, or over 16 UTF-16 units).
BodyBuilder reaction_body_build(std::string conversation, std::string message, std::string emoji);

// {v 1, type "delete", delete {ids [message]}}. Errors: "gone", "cannot_delete" (not own,
// already deleted, or not a person's message).
BodyBuilder delete_body_build(std::string conversation, std::string message);

// {v 1, type "edit", edit {id, text}} with the trimmed text. Errors: "gone", "cannot_edit"
// (`message_editable` says no on the service's clock), "nothing to send" (empty once trimmed,
// or over 4000 characters), "unchanged" (the stored text already).
BodyBuilder edit_body_build(std::string conversation, std::string message, std::string text);

// {v 1, type "pinmsg", pinmsg {id, op "pin" | "unpin"}}. Pinning errors: "gone" (not shown,
// not a person's message, or deleted); unpinning: "unchanged" when the chat does not pin it.
BodyBuilder pin_body_build(std::string conversation, std::string message, bool pin);

// Toggles the person's reaction. Errors: the builder's and those of `message_send`.
Status message_react(Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                     std::string_view conversation, std::string_view message, std::string_view emoji);

// Deletes the message for everyone (a "delete" body, then the attachment files no message
// names any more are swept) or only here (every record with that id in that chat and every
// reaction on that id go in one load-change-save pass, then the sweep). Errors: "gone",
// "cannot_delete", the history's texts and those of `message_send`.
Status message_delete(Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                      std::string_view conversation, std::string_view message, bool everyone);

// Replaces the text of an own message. Errors: the builder's and those of `message_send`.
Status message_edit(Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                    std::string_view conversation, std::string_view message, std::string_view text);

// Pins the message for everyone in the chat, or takes the pin away. Errors: the builder's and
// those of `message_send`.
Status message_pin(Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                   std::string_view conversation, std::string_view message, bool pin);

}  // namespace melvok_desktop::messages
