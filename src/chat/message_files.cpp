/*
 * Reads the attachment records out of a message's JSON texts, and decides for one message at a
 * time whether a sweep keeps it, leaving the message itself unchanged.
 */
#include "chat/message_files.hpp"

#include <optional>

#include "chat/readers_values.hpp"
#include "chat/records.hpp"
#include "service/strict_json.hpp"

namespace melvok_desktop::chat {

namespace {

std::optional<nlohmann::json> parsed_text(const nlohmann::json& message, std::string_view key) {
  const auto* text = text_at(message, key);
  if (text == nullptr) return std::nullopt;
  auto read = service::json_read(*text);
  if (!read) return std::nullopt;
  return std::move(read->value);
}

}  // namespace

std::vector<nlohmann::json> message_files(const nlohmann::json& message) {
  if (auto files = parsed_text(message, "files"); files && files->is_array() && !files->empty()) {
    return std::vector<nlohmann::json>(std::make_move_iterator(files->begin()), std::make_move_iterator(files->end()));
  }
  if (auto one = parsed_text(message, "attachment")) return {std::move(*one)};
  return {};
}

bool expiry_keep(std::int64_t now, const ClearedAt& cleared, std::vector<ExpiredText>& expired,
                 const nlohmann::json& message) {
  const auto expires = int_at(message, "expiresAt").value_or(0);
  const auto* chat = text_at(message, "conversationId");
  // Expiry is tested before the clearing, so an expired message of a cleared chat is still noted.
  // With `expiresAt` 1000 a message passes this test at 999 and is dropped at 1000.
  if (expires > 0 && now >= expires) {
    const auto* text = text_at(message, "text");
    expired.push_back({chat ? *chat : std::string(), text ? *text : std::string()});
    return false;
  }
  if (chat != nullptr) {
    if (const auto it = cleared.find(*chat); it != cleared.end()) {
      // A message created exactly at the clearing goes too. It is not added to `expired`, which
      // takes only messages whose own time ran out.
      return int_at(message, "createdAt").value_or(0) > it->second;
    }
  }
  return true;
}

}  // namespace melvok_desktop::chat
