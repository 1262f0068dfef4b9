#include "files/attachment_meta.hpp"

#include <tuple>

#include "base/clock.hpp"
#include "chat/classify.hpp"
#include "chat/message_files.hpp"
#include "chat/records.hpp"
#include "files/file_names.hpp"
#include "melvok-crypto/primitives/bytes.hpp"
#include "messages/base64.hpp"
#include "messages/messenger.hpp"
#include "messages/sending/record_readers.hpp"

namespace melvok_desktop::files {
namespace {

using nlohmann::json;

bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A `key` or `sha256` value: standard Base64 with canonical padding of exactly 32 bytes. A
// value that is no text reads as the empty text, which decodes to nothing.
bool decode_32(const json& record, std::string_view key, std::array<std::uint8_t, 32>& out) {
  const std::string* text = chat::text_at(record, key);
  const auto bytes = messages::base64_strict(text != nullptr ? *text : std::string());
  if (!bytes || bytes->size() != out.size()) return false;
  std::copy(bytes->begin(), bytes->end(), out.begin());
  melvok_crypto::primitives::secure_zero(const_cast<std::uint8_t*>(bytes->data()), bytes->size());
  return true;
}

// The size field when it is a non-negative integer that fits a signed 64-bit number.
std::uint64_t size_of(const json& record) {
  const auto v = chat::int_at(record, "size");
  return v && *v >= 0 ? static_cast<std::uint64_t>(*v) : 0;
}

std::int64_t floor_seconds(std::int64_t ms) { return ms / 1000 - ((ms % 1000) < 0 ? 1 : 0); }

std::size_t media_records(const std::vector<json>& records, std::size_t before) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < before && i < records.size(); ++i) {
    if (messages::media_shown(messages::attachment_info(records[i]), chat::text_or(records[i], "mime"))) ++n;
  }
  return n;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

AttachmentMeta::~AttachmentMeta() { melvok_crypto::primitives::secure_zero(key.data(), key.size()); }

bool attachment_id_valid(std::string_view id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const bool dash_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash_place ? id[i] != '-' : !hex_digit(id[i])) return false;
  }
  return true;
}

Result<AttachmentMeta> attachment_meta_of(const chat::History& history, std::string_view conversation,
                                          std::string_view message, std::uint64_t index, std::int64_t now) {
  const std::int64_t cleared = chat::chat_cleared_at(history, conversation);
  const json& messages_array = chat::object_get(history, "messages");

  const json* found = nullptr;
  for (const json& m : chat::records_of(messages_array)) {
    if (!m.is_object()) continue;
    const std::string* id = chat::text_at(m, "id");
    const std::string* chat_id = chat::text_at(m, "conversationId");
    if (id != nullptr && chat_id != nullptr && *id == message && *chat_id == conversation) {
      found = &m;
      break;
    }
  }
  if (found == nullptr) return fail("gone");
  if (!messages::message_shown(*found, cleared, now)) return fail("gone");
  if (!chat::record_is_message(chat::text_or(*found, "status"), message)) return fail("gone");

  const std::vector<json> records = chat::message_files(*found);
  if (index >= records.size()) return fail("gone");
  const json& record = records[static_cast<std::size_t>(index)];
  const std::string_view kind = messages::attachment_info(record);
  if (kind == "phone") return fail("phone_only");

  const std::string* id = chat::text_at(record, "id");
  if (id == nullptr || !attachment_id_valid(*id)) return fail("not_on_server");

  AttachmentMeta meta;
  if (!decode_32(record, "key", meta.key) || !decode_32(record, "sha256", meta.sha256)) return fail("damaged");

  const std::int64_t time = messages::message_sent_time(*found);
  const std::int64_t created = chat::int_or(*found, "createdAt", 0);
  const auto own_place = std::make_tuple(time, created, message);
  const std::int64_t second = floor_seconds(time);

  std::size_t ordinal = media_records(records, static_cast<std::size_t>(index));
  for (const json& other : chat::records_of(messages_array)) {
    if (!other.is_object()) continue;
    const std::string* chat_id = chat::text_at(other, "conversationId");
    if (chat_id == nullptr || *chat_id != conversation) continue;
    const std::string other_id = chat::text_or(other, "id");
    if (chat::text_at(other, "id") == nullptr || other_id == message) continue;
    const std::int64_t other_time = messages::message_sent_time(other);
    if (floor_seconds(other_time) != second) continue;
    const auto other_place =
        std::make_tuple(other_time, chat::int_or(other, "createdAt", 0), std::string_view(other_id));
    if (!(other_place < own_place)) continue;
    if (!chat::record_is_message(chat::text_or(other, "status"), other_id)) continue;
    if (!messages::message_shown(other, cleared, now)) continue;
    const std::vector<json> other_records = chat::message_files(other);
    ordinal += media_records(other_records, other_records.size());
  }

  meta.id = ascii_lower(*id);
  meta.name = file_name_safe(chat::text_or(record, "name"));
  meta.mime = chat::text_or(record, "mime");
  meta.kind = std::string(kind);
  meta.size = size_of(record);
  meta.time = time;
  meta.ordinal = static_cast<std::uint32_t>(std::min<std::size_t>(ordinal, UINT32_MAX));
  return meta;
}

Result<AttachmentMeta> attachment_meta(messages::Messenger& messenger, const DataLayout& layout,
                                       const service::KeyStore& keys, std::string_view conversation,
                                       std::string_view message, std::uint64_t index) {
  Result<chat::History> loaded = [&]() -> Result<chat::History> {
    auto held = messages::messenger_lock(messenger);
    return messages::history_load(layout, keys, messenger.history);
  }();
  if (!loaded) return fail(loaded.error());
  return attachment_meta_of(*loaded, conversation, message, index, now_ms());
}

}  // namespace melvok_desktop::files
