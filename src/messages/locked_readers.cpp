/*
 * Answers questions about chats for callers outside the history lock. The readers that need stored
 * state take the lock first and keep it until they return, so loading and reading happen under one
 * hold; the duress check goes straight to the kept list.
 */
#include "messages/locked_readers.hpp"

#include "chat/chat_list.hpp"
#include "chat/readers.hpp"
#include "chat/standing.hpp"
#include "messages/history_file.hpp"
#include "messages/messenger.hpp"

namespace melvok_desktop::messages {

Result<std::vector<std::string>> duress_visible_load(Messenger& messenger, const DataLayout& layout,
                                                     const service::KeyStore& keys) {
  auto held = messenger_lock(messenger);
  // Passing the Messenger's memo spares reading and parsing the file again while it and the key
  // are unchanged.
  auto history = history_load(layout, keys, messenger.history);
  if (!history) return fail(history.error());
  return chat::duress_visible_read(*history);
}

bool duress_hides_chat(Messenger&, const DataLayout&, const service::KeyStore&, std::string_view chat_id) {
  return chat::duress_hides(chat_id);
}

bool chat_is_group(Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                   std::string_view chat_id) {
  auto held = messenger_lock(messenger);
  auto history = history_load(layout, keys, messenger.history);
  // The left side guards the dereference: a failed load gives false, so its error text is lost
  // here.
  return history && chat::chat_is_group(*history, chat_id);
}

bool chat_group_check(Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                      std::string_view chat_id) {
  auto held = messenger_lock(messenger);
  auto opened = crypto_open(held, layout, keys);
  return opened && chat::chat_group_check(opened->crypto, chat_id);
}

}  // namespace melvok_desktop::messages
