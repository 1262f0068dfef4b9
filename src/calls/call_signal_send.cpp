// Sending a call signal: a small sealed message of the chat's group, posted like any other.
#include <nlohmann/json.hpp>

#include "base/clock.hpp"
#include "calls/call_ops.hpp"
#include "calls/calls_state.hpp"
#include "chat/ids.hpp"
#include "chat/standing.hpp"
#include "melvok-crypto/lib/crypto.hpp"
#include "messages/base64.hpp"
#include "messages/diag_log.hpp"
#include "messages/messenger.hpp"
#include "service/rest.hpp"

namespace melvok_desktop::calls {

namespace mc = melvok_crypto;

// `sent` is passed in rather than read from the clock, so the same arguments always give the same
// text.
std::string call_signal_text(std::string_view call_id, std::string_view action, bool video, std::int64_t sent) {
  // nlohmann::json keeps object keys sorted by bytes, so the text comes out in the signal's order.
  const nlohmann::json signal{
      {"call", {{"action", std::string(action)}, {"callId", std::string(call_id)}, {"video", video}}},
      {"sentAt", sent},
      {"type", "call"},
      {"v", 1},
  };
  // The replace handler turns invalid UTF-8 into the replacement character; with the default
  // handler dump would throw on such a call id or action.
  return signal.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Status call_signal_send(const CallCtx& ctx, std::string_view chat, std::string_view call_id, std::string_view action,
                        bool video) {
  // The id is checked before the lock because it is put into the request path below.
  if (!chat::uuid_shaped(chat)) return fail("bad_id");
  // `held` lives to the end of the function, so sealing and posting happen under one lock and
  // other holders wait for the request too.
  auto held = messages::messenger_lock(*ctx.messenger);
  auto opened = messages::crypto_open(held, ctx.layout, ctx.keys);
  if (!opened) return fail(opened.error());
  // Checked before sealing, which needs the chat's group in the crypto store. The refusal's text
  // comes from send_refusal, which gets a writer for the diagnostic log.
  if (!mc::conversation_known(opened->crypto, chat)) {
    return chat::send_refusal(chat, [&](std::string_view event, const chat::DiagFields& fields) {
      messages::diag_log_write(ctx.layout, event, fields);
    });
  }
  const std::string text = call_signal_text(call_id, action, video, now_ms());
  const mc::Bytes content(text.begin(), text.end());
  auto sealed = mc::message_encrypt(opened->crypto, chat, content);
  if (!sealed) {
    // This one error gets a fixed word, which callers compare against, as call_failure_reason does
    // to end a call as blocked; others pass on the library's text.
    if (sealed.error().kind == mc::CryptoErrorKind::IdentityNotVerified) return fail("identity_held");
    return fail(mc::crypto_error_text(sealed.error()));
  }
  auto id = chat::random_uuid();
  if (!id) return fail(id.error());
  const nlohmann::json post{{"kind", "call"}, {"messageId", *id}, {"payload", messages::base64_text(*sealed)}};
  auto answer = service::api_call(ctx.layout.root(), ctx.keys, "POST",
                                  "/conversations/" + std::string(chat) + "/mls/message", &post);
  if (!answer) return fail(answer.error());
  // A reply that arrived can still be a refusal: 204 passes, 403 becomes the error text with its
  // number.
  if (answer->status >= 300) {
    return fail("the server did not take the call's signal (" + std::to_string(answer->status) + ")");
  }
  return {};
}

}  // namespace melvok_desktop::calls
