/*
 * Gives work on the self chat everything it needs for one run. The returned function takes the
 * lock first, opens the crypto store under it, then loads the history; a failure at either step is
 * passed on and the work isn't run.
 */
#include "messages/sync_hold.hpp"

#include "melvok-crypto/lib/store/state.hpp"
#include "messages/history_file.hpp"
#include "messages/posting.hpp"

namespace melvok_desktop::messages {

chat::HoldFn sync_hold(Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys) {
  return [&messenger, &layout, &keys](const chat::SyncWork& work) -> Result<bool> {
    auto held = messenger_lock(messenger);
    auto opened = crypto_open(held, layout, keys);
    if (!opened) return fail(std::move(opened.error()));
    auto loaded = history_load(layout, keys, messenger.history);
    if (!loaded) return fail(std::move(loaded.error()));
    const melvok_crypto::CryptoHandle crypto = opened->crypto;
    const ApiCtx ctx{layout.root(), keys};
    chat::History& history = *loaded;
    // The callbacks refer to locals of this call, so the work must not keep them past its return.
    // Nothing is saved here afterwards; the work has to call the save itself.
    chat::SyncHeld run{
        history,
        [&crypto](std::string_view chat) { return melvok_crypto::conversation_known(crypto, chat); },
        [&ctx, &crypto](std::string_view chat, const nlohmann::json& body, std::string_view kind) {
          return message_post(ctx, crypto, chat, body, kind);
        },
        [&layout, &keys, &messenger](const chat::History& h) { return history_save(layout, keys, h, messenger.history); }};
    return work(run);
  };
}

}  // namespace melvok_desktop::messages
