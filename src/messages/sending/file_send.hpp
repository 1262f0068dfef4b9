#pragma once
// Sending a file message: an uploaded attachment with its caption, as a reply when asked.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "messages/messenger.hpp"
#include "messages/posting.hpp"

namespace melvok_desktop::messages {

// Sends the attachment object (as the upload prepared it, copied unchanged) with the caption
// into the chat through the one send path, as a message of kind "msg" sent now. The caption
// is trimmed and may be empty; more than 16,384 bytes is "nothing to send". With a reply id
// the body answers that message (with the quote, when given); "gone" when it is not shown in
// the chat any more. Every failure of the send path is returned as it gives it.
Status file_message_send(Messenger& messenger, const ApiCtx& app, std::string_view conversation,
                         std::string_view caption, const nlohmann::json& attachment,
                         const std::optional<std::string>& reply, const std::optional<std::string>& quote);

}  // namespace melvok_desktop::messages
