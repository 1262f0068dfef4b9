#pragma once
// The one road by which a message that the person makes leaves this computer. A command hands
// `message_send` the chat, the application-message kind and a body builder; under the
// Messenger lock, held across the post, it checks the chat, lets the builder make the body
// against the loaded history, franks and seals it for the chat's group, posts it, files it as
// this device's own message through the message application, and saves the history. So two
// sends never interleave and no sync round changes the history between the check and the
// record. Every wait inside is a request of the service client (at most 20 s).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/data_layout.hpp"
#include "base/result.hpp"
#include "chat/history.hpp"
#include "melvok-crypto/lib/store/state.hpp"
#include "messages/posting.hpp"
#include "service/key_store.hpp"

namespace melvok_desktop::messages {

struct Messenger;

// Makes the body against the loaded history (which it may read, and change where the message
// needs it), given the wall clock in Unix ms without the service offset and the own user id.
// An error text stops the send before anything is sealed.
using BodyBuilder =
    std::function<Result<nlohmann::json>(chat::History& history, std::int64_t wall_ms, const std::string& own_user_id)>;

// Where one send's time went, in milliseconds, added to by `message_send` when asked for
// (the benchmarks read it; nothing else changes with it).
struct SendTimes {
  double history_load = 0;  // the history's load
  double builder = 0;       // the body builder
  double seal = 0;          // franking and encryption
  double post = 0;          // POST /conversations/{id}/mls/message
  double apply = 0;         // filing the own message
  double history_save = 0;  // the history's saves
};

// Sends one message of `kind` ("msg", "edit", "delete", "reaction", "pin", "timer") into the
// chat; with `send_at` (Unix ms on the service's clock) the service holds it until then and
// the record is "scheduled". Errors: the crypto store's opening ("not linked", ...),
// "not_in_chat_yet", the history's load and save texts, "chat_closed", "direct_only", the
// builder's text, "identity_held", the crypto library's texts, the service client's words,
// and "the server did not take the message (" status ")".
Status message_send(Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                    std::string_view conversation, std::string_view kind, const BodyBuilder& builder,
                    std::optional<std::int64_t> send_at = std::nullopt, SendTimes* times = nullptr);

// Posts "delivered" receipts (and "read" ones with `send_read`) for the newest 200 shown
// incoming messages of the chat, in batches of 100 ids; nothing for a refused chat or one
// without a group here. The posts' outcomes are not looked at.
void receipt_apply(const ApiCtx& ctx, const melvok_crypto::CryptoHandle& crypto, const chat::History& history,
                   std::string_view conversation, bool send_read);

// `ms` as UTC "YYYY-MM-DDTHH:MM:SS.mmmZ" (years outside 0 to 9999 are clamped to them).
std::string iso_time_text(std::int64_t ms);

}  // namespace melvok_desktop::messages
