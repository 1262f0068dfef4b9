/*
 * Turns the service's envelope answer into checked structs and builds the request that
 * acknowledges them. envelopes_read sorts each entry into one of three outcomes: a full envelope,
 * a refused one that keeps its id, or a bare count when even the id is missing. One bad entry
 * therefore does not spoil the rest of the page; only an answer without a list is an error.
 * message_key_received works later, on the body of a message.
 */
#include "messages/sync/envelopes.hpp"

#include "messages/base64.hpp"

#include <sodium.h>

#include <optional>
#include <variant>

#include "chat/classify.hpp"
#include "chat/records.hpp"
#include "live/text.hpp"
#include "service/rest.hpp"

namespace melvok_desktop::messages {

using nlohmann::json;
namespace mp = melvok_crypto::primitives;

namespace {


// The text under `key`, non-empty unless `empty_ok`.
const std::string* field(const json& e, std::string_view key, bool empty_ok = false) {
  // A missing text and a forbidden empty one both come back as null, so callers need a single
  // check.
  const std::string* text = chat::text_at(e, key);
  if (text == nullptr || (!empty_ok && text->empty())) return nullptr;
  return text;
}

// The envelope, or the name of its first bad field.
std::variant<ReceivedEnvelope, std::string> envelope_read(const json& e, const std::string& id) {
  ReceivedEnvelope out;
  out.id = id;
  // `into` points into the local `out`, so one loop can check and fill the five plain texts. Their
  // order here decides which name is reported when several are bad.
  struct Text {
    const char* key;
    std::string* into;
    bool empty_ok;
  };
  for (const Text& t : {Text{"conversationId", &out.conversation_id, false}, Text{"senderUserId", &out.sender_user_id, false},
                        Text{"senderDeviceId", &out.sender_device_id, false}, Text{"kind", &out.kind, false},
                        Text{"messageId", &out.message_id, true}}) {
    const std::string* text = field(e, t.key, t.empty_ok);
    if (text == nullptr) return std::string(t.key);
    *t.into = *text;
  }
  const std::string* created = field(e, "createdAt");
  auto created_ms = created != nullptr ? live::iso_time_ms(*created) : std::nullopt;
  if (!created_ms) return std::string("createdAt");
  out.created_at = *created_ms;
  const std::string* payload = field(e, "payload");
  auto bytes = payload != nullptr ? base64_strict(*payload) : std::nullopt;
  // Undecodable Base64 and a payload that decodes to no bytes are refused alike.
  if (!bytes || bytes->empty()) return std::string("payload");
  out.payload = std::move(*bytes);
  return out;
}

}  // namespace


Result<EnvelopePage> envelopes_read(const json& answer) {
  const json& list = chat::object_get(answer, "envelopes");
  if (!list.is_array()) return fail("the server's envelope list cannot be read");
  EnvelopePage page;
  page.more = chat::flag_set(answer, "more");
  page.envelopes.reserve(list.size());
  for (const json& e : list) {
    const std::string* id = field(e, "id");
    if (id == nullptr) {
      // Without an id there is nothing to acknowledge, so the entry can only be counted.
      ++page.unreadable;
      continue;
    }
    // An entry with id "e1" and a good set of texts but an unreadable time ends up in `refused` as
    // {"e1", "createdAt"}, even if its payload is bad too.
    auto read = envelope_read(e, *id);
    if (auto* envelope = std::get_if<ReceivedEnvelope>(&read)) {
      page.envelopes.push_back(std::move(*envelope));
    } else {
      page.refused.push_back(RefusedEnvelope{*id, std::move(std::get<std::string>(read))});
    }
  }
  return page;
}

std::string message_key_received(std::string_view device_id, std::int64_t fallback_ms, const json& body) {
  const std::int64_t sent = chat::int_at(body, "sentAt").value_or(fallback_ms);
  const std::string* text = chat::text_at(body, "text");
  return chat::message_key(device_id, sent, text != nullptr ? std::string_view(*text) : std::string_view());
}

service::HttpRequest ack_request(const std::string& access_token, std::span<const std::string> ids) {
  // The ids are copied into a vector because the JSON array is built from a container; no ids give
  // {"ids": []}.
  const json body{{"ids", json(std::vector<std::string>(ids.begin(), ids.end()))}};
  return service::api_request("POST", "/envelopes/ack", access_token, &body);
}

void waiting_chat_forget(WaitingSet& waiting, std::string_view chat) { waiting.forget(chat); }

}  // namespace melvok_desktop::messages
