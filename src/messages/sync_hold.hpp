#pragma once
// The history hold of the senders into the self chat (own lists, names): the Messenger's
// history lock, the crypto store, the loaded history, posting and saving, all for the length
// of one run.
#include "base/data_layout.hpp"
#include "chat/own_lists/sync_run.hpp"
#include "messages/messenger.hpp"
#include "service/key_store.hpp"

namespace melvok_desktop::messages {

// A `HoldFn` over this device: each call takes the history lock, opens the crypto store
// (`crypto_open`) and loads the history, and runs the work with a `SyncHeld` whose `post` is
// `message_post` and whose `save` is `history_save`; it lets the lock go when it returns.
// The Messenger, layout and key store must outlive the function value.
chat::HoldFn sync_hold(Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys);

}  // namespace melvok_desktop::messages
