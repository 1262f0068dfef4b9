// The room pass and the media key: the key is derived here from the chat's group (the service
// never learns it), the pass is asked of the service.
#include "calls/room_pass.hpp"

#include "calls/call_ops.hpp"
#include "calls/calls_state.hpp"
#include "chat/ids.hpp"
#include "chat/standing.hpp"
#include "melvok-crypto/lib/crypto.hpp"
#include "messages/base64.hpp"
#include "messages/diag_log.hpp"
#include "messages/locked_readers.hpp"
#include "messages/messenger.hpp"
#include "service/rest.hpp"

namespace melvok_desktop::calls {
namespace {

namespace mc = melvok_crypto;

// This label and the context both go into the export, so two devices get the same key only when
// both strings agree. Changing it cuts this device off from members who still use the old one.
constexpr std::string_view kKeyLabel = "melvok call v1";
// 32 bytes become 44 characters of Base64, the length `RoomPass::media_key` states.
constexpr std::uint32_t kKeyBytes = 32;

mc::ByteView bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The pointer reaches into `object` and is valid only while that JSON value lives. A missing key,
// a value of another type and a non-object all give null.
const std::string* string_at(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

}  // namespace

// The Messenger lock is held from opening the crypto state to the end of the export. `context`
// keeps keys of one chat apart: a call passes its room name, the push-to-talk room "ptt".
Result<std::string> call_key_derive(const CallCtx& ctx, std::string_view chat, std::string_view context) {
  auto held = messages::messenger_lock(*ctx.messenger);
  auto opened = messages::crypto_open(held, ctx.layout, ctx.keys);
  if (!opened) return fail(opened.error());
  if (!mc::conversation_known(opened->crypto, chat)) {
    return chat::send_refusal(chat, [&](std::string_view event, const chat::DiagFields& fields) {
      messages::diag_log_write(ctx.layout, event, fields);
    });
  }
  auto secret = mc::group_export_secret(opened->crypto, chat, bytes_of(kKeyLabel), bytes_of(context), kKeyBytes);
  if (!secret) return fail(mc::crypto_error_text(secret.error()));
  return messages::base64_text(mc::ByteView(secret->data(), secret->size()));
}

Result<RoomPass> room_pass_request(const CallCtx& ctx, std::string_view chat, std::string_view key_context,
                                   std::string_view purpose) {
  if (purpose != "call" && purpose != "ptt") return fail("unknown purpose");
  // The id goes into the request path unescaped, so its shape is checked before the path is built.
  if (!chat::uuid_shaped(chat)) return fail("bad_id");
  // Derived before the service is asked: a chat without a usable group fails here and no pass is
  // requested.
  auto key = call_key_derive(ctx, chat, key_context);
  if (!key) return fail(key.error());

  const std::string path = "/conversations/" + std::string(chat) + "/call/token?purpose=" + std::string(purpose);
  auto sent = service::api_send(ctx.layout.root(), ctx.keys, [&](const std::string& token) {
    return service::api_agent()->send(service::api_request("POST", path, token, nullptr));
  });
  if (!sent) return fail(sent.error());
  auto body = service::api_answer(*sent);
  if (sent->status == 200) {
    if (!body) return fail(body.error());
    const std::string* url = string_at(*body, "url");
    // Each lookup runs only when the one before it succeeded, so a non-null `room` proves that all
    // three strings are there.
    const std::string* token = url ? string_at(*body, "token") : nullptr;
    const std::string* room = token ? string_at(*body, "room") : nullptr;
    if (!room) return fail("the server's answer has no pass");
    return RoomPass{*url, *token, std::move(*key), *room};
  }
  if (body) {
    // Only these two codes reach the caller as they are. Any other refusal, or an unreadable body,
    // becomes the general text with the status, such as "(403)".
    const std::string* code = string_at(*body, "code");
    if (code && (*code == "privacy_calls" || *code == "call_full")) return fail(*code);
  }
  return fail("the server gave no pass into the call (" + std::to_string(sent->status) + ")");
}

Result<RoomPass> call_pass_get(const CallCtx& ctx, std::string_view chat, std::string_view room_name) {
  return room_pass_request(ctx, chat, room_name, "call");
}

bool chat_group_check(const CallCtx& ctx, std::string_view chat) {
  return messages::chat_group_check(*ctx.messenger, ctx.layout, ctx.keys, chat);
}

}  // namespace melvok_desktop::calls
