#pragma once
// The envelopes of a sync round: reading the page that GET /envelopes hands out, the id under
// which a received message is filed, the acknowledgement of filed envelopes, and the
// forgetting of a chat in the set of chats opened without a group state.
#include <cstdint>
#include <span>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "melvok-crypto/primitives/bytes.hpp"
#include "messages/posting_memory.hpp"
#include "service/http_client.hpp"

namespace melvok_desktop::messages {

// One envelope as the service hands it out, its fields checked.
struct ReceivedEnvelope {
  std::string id;
  std::string conversation_id;
  std::string sender_user_id;
  std::string sender_device_id;
  std::int64_t created_at = 0;  // `createdAt` (RFC 3339, "…Z") in Unix ms
  std::string kind;             // "welcome", "commit", or an application message's kind
  std::string message_id;
  melvok_crypto::primitives::Bytes payload;  // `payload`, decoded from standard Base64
  bool operator==(const ReceivedEnvelope&) const = default;
};

// An envelope whose `id` reads but whose other fields do not: it cannot be filed and is
// acknowledged, so that it does not stall the queue. `why` names the first bad field.
struct RefusedEnvelope {
  std::string id;
  std::string why;
  bool operator==(const RefusedEnvelope&) const = default;
};

struct EnvelopePage {
  std::vector<ReceivedEnvelope> envelopes;  // in the service's order, oldest first
  std::vector<RefusedEnvelope> refused;
  std::size_t unreadable = 0;  // entries without an id text: neither filed nor acknowledged
  bool more = false;           // the service holds more; another round is wanted
};

// Reads the answer {envelopes: [...], more: bool}. Each envelope needs non-empty texts `id`,
// `conversationId`, `senderUserId`, `senderDeviceId` and `kind`, a text `messageId`, a
// `createdAt` time text and a `payload` of non-empty standard Base64; `why` is the name of the
// first field that fails. The error: the answer is no object or has no `envelopes` array.
Result<EnvelopePage> envelopes_read(const nlohmann::json& answer);

// The History id of a received message: `message_key` of the sender's device, the body's
// `sentAt` (when an integer in the signed 64-bit range, else `fallback_ms`) and its `text`
// ("" when no text).
std::string message_key_received(std::string_view device_id, std::int64_t fallback_ms, const nlohmann::json& body);

// POST /envelopes/ack {ids} with the user agent and the bearer `access_token`, for
// `api_send`.
service::HttpRequest ack_request(const std::string& access_token, std::span<const std::string> ids);

// Removes the chat from the set of chats opened without a group state; nothing when it is not
// there.
void waiting_chat_forget(WaitingSet& waiting, std::string_view chat);

}  // namespace melvok_desktop::messages
