#pragma once
// The readers of the history that take the history lock themselves, for code that does not
// hold it. Code that holds it uses the forms of src/chat that take the loaded History.
#include <string>
#include <string_view>
#include <vector>

#include "base/data_layout.hpp"
#include "base/result.hpp"
#include "service/key_store.hpp"

namespace melvok_desktop::messages {

struct Messenger;

// The chats the duress view is to show, as the history lists them: under the history lock, the
// History loaded and read. For whoever opens the view or shows its settings; a chat's
// visibility is asked of the kept list (`duress_hides_chat`).
Result<std::vector<std::string>> duress_visible_load(Messenger& messenger, const DataLayout& layout,
                                                     const service::KeyStore& keys);

// Whether the open duress view hides the chat: `chat::duress_hides`, which asks the list kept
// when the view opened. It neither loads the history nor takes the history lock, so a caller
// may hold that lock; the messenger, layout and keys are not read.
bool duress_hides_chat(Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                       std::string_view chat_id);

// Whether the chat is a group; false when the history cannot be loaded.
bool chat_is_group(Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                   std::string_view chat_id);

// Whether sending into the chat's group is free of held members; false when the crypto store
// cannot be opened or the group read.
bool chat_group_check(Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                      std::string_view chat_id);

}  // namespace melvok_desktop::messages
