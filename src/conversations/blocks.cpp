/*
 * Carries blocks, reports and message requests between this program and the service. The functions
 * that call the service check the id and the data folder first, so a bad id ends without a
 * request. Setting or looking up a block leaves nothing on this side, while accepting a request
 * goes on to change the saved history and then deal with receipts. Failures come back in the
 * result as a word or text.
 */
#include "conversations/blocks.hpp"

#include "chat/names.hpp"
#include "chat/records.hpp"
#include "chat/standing.hpp"
#include "live/text.hpp"
#include "messages/history_file.hpp"
#include "messages/path_segment.hpp"
#include "messages/sending/message_send.hpp"
#include "messages/sending/privacy.hpp"
#include "messages/sending/record_readers.hpp"
#include "messages/sending/seen.hpp"
#include "service/rest.hpp"
#include "service/settings.hpp"

namespace melvok_desktop::conversations {
namespace {

using json = nlohmann::json;

constexpr std::size_t kReportDetailsMax = 1000;

// The length test also keeps an empty `user_id` from matching a row whose id is an empty text.
bool id_text_is(const json& object, std::string_view key, std::string_view user_id) {
  const std::string* text = chat::text_at(object, key);
  return text != nullptr && text->size() == 36 && *text == user_id;
}

}  // namespace

bool block_row_names(const json& row, std::string_view user_id) {
  if (!row.is_object()) return false;
  return id_text_is(row, "userId", user_id) || id_text_is(row, "id", user_id) ||
         id_text_is(chat::object_get(row, "user"), "id", user_id);
}

std::string refusal_word(const json& answer, std::string_view fallback) {
  if (const std::string* code = chat::text_at(answer, "code")) return *code;
  return std::string(fallback);
}

nlohmann::ordered_json report_body(std::string_view user_id, std::string_view reason,
                                   const std::optional<std::string>& conversation, std::string_view details) {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["userId"] = user_id;
  body["reason"] = reason;
  if (conversation && live::uuid_check(*conversation)) body["conversationId"] = *conversation;
  // Trimming comes before the cut, so white space in front uses up none of the limit: five spaces
  // and 1000 letters keep all 1000 letters.
  std::string kept = chat::text_cut(messages::text_trim(details), kReportDetailsMax);
  if (!kept.empty()) body["details"] = std::move(kept);
  return body;
}

Status block_set(const DataLayout& layout, const service::KeyStore& keys, std::string_view user, bool on) {
  if (!live::uuid_check(user)) return fail("no_such_person");
  if (layout.empty()) return fail(std::string(messages::kNoDataFolder));
  auto segment = messages::path_segment(user);
  if (!segment) return fail("no_such_person");
  auto answer = service::api_call(layout.root(), keys, on ? "PUT" : "DELETE", "/blocks/" + *segment);
  if (!answer) return fail(answer.error());
  // Anything below 300 counts as done, so a 204 without a body passes; the body is only looked at
  // for a refusal's word.
  if (answer->status >= 300) return fail(refusal_word(answer->body, "not_done"));
  return {};
}

Result<bool> blocked(const DataLayout& layout, const service::KeyStore& keys, std::string_view user) {
  if (!live::uuid_check(user)) return false;
  if (layout.empty()) return fail(std::string(messages::kNoDataFolder));
  auto answer = service::api_call(layout.root(), keys, "GET", "/blocks");
  if (!answer) return fail(answer.error());
  if (answer->status != 200) return fail("the server did not answer (" + std::to_string(answer->status) + ")");
  // Rows that are not objects match nobody and are passed over, and an empty list gives false.
  for (const json& row : chat::records_of(answer->body)) {
    if (block_row_names(row, user)) return true;
  }
  return false;
}

Status request_accept(messages::Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                      std::string_view conversation) {
  if (layout.empty()) return fail(std::string(messages::kNoDataFolder));
  const bool read_receipts = service::settings_load(layout.root()).read_receipts;
  if (!live::uuid_check(conversation)) return fail("gone");
  auto segment = messages::path_segment(conversation);
  if (!segment) return fail("gone");
  auto answer = service::api_call(layout.root(), keys, "POST", "/conversations/" + *segment + "/accept");
  if (!answer) return fail(answer.error());
  if (answer->status >= 300) return fail(refusal_word(answer->body, "not_done"));

  // Taken only after the service has answered, so the request above does not hold up other users
  // of the messenger. It stays held from load to save and through the receipts.
  auto held = messages::messenger_lock(messenger);
  auto loaded = messages::history_load(layout, keys, messenger.history);
  if (!loaded) return fail(loaded.error());
  chat::History history = std::move(*loaded);
  // An id that was not marked ends here as a success, with nothing saved and no receipts.
  if (!chat::request_asked_set(history, conversation, false)) return {};
  if (auto saved = messages::history_save(layout, keys, history, messenger.history); !saved) return saved;

  const messages::ApiCtx ctx{layout.root(), keys};
  const messages::ChatKindPeer found = messages::chat_kind_peer(history, conversation);
  // Only a direct chat hands its peer to the privacy rule; other kinds pass none.
  const std::optional<std::string> peer = found.kind == "direct" ? found.peer : std::nullopt;
  const bool send_read = messages::stealth_rule(ctx, read_receipts, peer);
  // The acceptance is already saved by now, so a failure here costs only the receipts and is not
  // reported.
  auto opened = messages::crypto_open(held, layout, keys);
  if (!opened) return {};
  messages::receipt_apply(ctx, opened->crypto, history, conversation, send_read);
  return {};
}

}  // namespace melvok_desktop::conversations
