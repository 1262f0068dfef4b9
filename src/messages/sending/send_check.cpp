/*
 * Tells whether a chat may take messages and with which timer, asking the crypto store first and
 * the history second under one lock, so a chat without known keys is refused before the history is
 * loaded.
 */
#include "messages/sending/send_check.hpp"

#include <algorithm>

#include "chat/readers.hpp"
#include "chat/standing.hpp"
#include "messages/diag_log.hpp"
#include "messages/history_file.hpp"
#include "messages/messenger.hpp"

namespace melvok_desktop::messages {

Result<std::uint64_t> send_allowed_check(Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                                         std::string_view conversation) {
  auto held = messenger_lock(messenger);
  auto opened = crypto_open(held, layout, keys);
  if (!opened) return fail(opened.error());
  if (!melvok_crypto::conversation_known(opened->crypto, conversation)) {
    return chat::send_refusal(conversation, [&layout](std::string_view event, const chat::DiagFields& fields) {
      diag_log_write(layout, event, fields);
    });
  }
  auto history = history_load(layout, keys, messenger.history);
  if (!history) return fail(history.error());
  if (auto refused = chat::chat_refusal(*history, conversation)) return fail(*refused);
  // Negative timers are raised to 0 before the cast; -1 would otherwise become
  // 18446744073709551615 seconds.
  return static_cast<std::uint64_t>(std::max<std::int64_t>(0, chat::timer_sec(*history, conversation)));
}

}  // namespace melvok_desktop::messages
