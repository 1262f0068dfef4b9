#include "commands/reply.hpp"

#include <cstdint>
#include <cstring>

namespace melvok_desktop::commands {

namespace {

// The binary subtype that marks a prepared JSON text ("JSON" in ASCII).
constexpr std::uint64_t kPreparedSubtype = 0x4a534f4e;

// The bytes of a prepared text, or none for any other value.
const Json::binary_t* prepared_bytes(const Json& value) {
  if (!value.is_binary()) return nullptr;
  const Json::binary_t& bytes = value.get_binary();
  if (!bytes.has_subtype() || bytes.subtype() != kPreparedSubtype) return nullptr;
  return &bytes;
}

}  // namespace

Json prepared_json(std::string_view json_text) {
  Json::binary_t::container_type bytes(json_text.size());
  if (!json_text.empty()) std::memcpy(bytes.data(), json_text.data(), json_text.size());
  return Json::binary(std::move(bytes), kPreparedSubtype);
}

std::optional<std::string> prepared_json_text(const Json& value) {
  const Json::binary_t* bytes = prepared_bytes(value);
  if (bytes == nullptr) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size());
}

void value_reply(shell::Reply& reply, const Json& value) {
  // A prepared text goes out as the bytes it already is: what `Reply::value` would send.
  if (const Json::binary_t* prepared = prepared_bytes(value)) {
    reply.bytes(std::vector<std::uint8_t>(*prepared), "application/json");
    return;
  }
  std::string text;
  try {
    text = value.dump();
  } catch (const nlohmann::json::exception& e) {
    reply.error(e.what());
    return;
  }
  reply.value(std::move(text));
}

void command_reply(shell::Reply& reply, Result<std::optional<std::string>> result) {
  if (!result) {
    reply.error(result.error());
  } else if (!*result) {
    reply.value("null");
  } else {
    reply.value(std::move(**result));
  }
}

void answer_reply(shell::Reply& reply, const Answer& answer) {
  if (answer) {
    value_reply(reply, *answer);
  } else {
    reply.error(answer.error());
  }
}

}  // namespace melvok_desktop::commands
