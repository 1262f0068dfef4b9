#include "messages/sending/file_send.hpp"

#include <cstdint>

#include "messages/sending/files.hpp"
#include "messages/sending/message_send.hpp"
#include "messages/sending/reply_ref.hpp"

namespace melvok_desktop::messages {

Status file_message_send(Messenger& messenger, const ApiCtx& app, std::string_view conversation,
                         std::string_view caption, const nlohmann::json& attachment,
                         const std::optional<std::string>& reply, const std::optional<std::string>& quote) {
  auto text = caption_take(caption);
  if (!text) return fail(text.error());
  const std::string chat_id(conversation);
  // The reply reference is made against the history that the send path loaded, at the time
  // it passes, so the answered message is looked up under the same lock as the send.
  auto builder = [&](chat::History& history, std::int64_t now, const auto&) -> Result<nlohmann::json> {
    std::optional<nlohmann::json> reply_to;
    if (reply) {
      auto made = reply_ref_build(history, chat_id, *reply, quote, now);
      if (!made) return fail(made.error());
      reply_to = std::move(*made);
    }
    return file_body_build(*text, attachment, reply_to);
  };
  return message_send(messenger, DataLayout(app.data_dir), app.keys, chat_id, "msg", builder, std::nullopt);
}

}  // namespace melvok_desktop::messages
