/*
 * Decides whether a message body is franked, and serialises it either way. body_frank first looks
 * at the kind and the type, then writes the key into the body, dumps it and computes the tag over
 * that dump. Send the returned text as it is: a second dump of a body changed since would no
 * longer match the tag.
 */
#include "messages/sync/franking.hpp"

#include <algorithm>
#include <array>

#include "chat/records.hpp"
#include "melvok-crypto/lib/franking.hpp"
#include "melvok-crypto/primitives/bytes.hpp"

namespace melvok_desktop::messages {

using nlohmann::json;
namespace mc = melvok_crypto;

namespace {

constexpr std::array<std::string_view, 5> kFrankedTypes = {"text", "file", "location", "contact", "edit"};

std::string text_or_empty(const json& object, std::string_view key) {
  const std::string* text = chat::text_at(object, key);
  return text != nullptr ? *text : std::string();
}

Result<std::string> compact(const json& body) {
  try {
    // The strict handler throws on invalid UTF-8 instead of replacing bytes, and the catch turns
    // that into an error result.
    return body.dump(-1, ' ', false, json::error_handler_t::strict);
  } catch (const json::exception&) {
    return fail("the message body is not UTF-8");
  }
}

mc::ByteView bytes_of(std::string_view text) { return mc::primitives::as_bytes(text); }

}  // namespace

FrankFields frank_fields_read(const json& body) {
  FrankFields out;
  const std::string* type = chat::text_at(body, "type");
  out.type = type != nullptr ? *type : std::string("text");
  out.text = text_or_empty(body, "text");
  out.edit_text = text_or_empty(chat::object_get(body, "edit"), "text");
  out.sent_at = chat::int_at(body, "sentAt").value_or(0);
  return out;
}

Result<FrankedBody> body_frank(json& body, std::string_view kind) {
  if (!body.is_object()) return fail("the message body is not an object");
  bool franked = kind == "msg" || kind == "edit";
  if (franked) {
    // A body without `type` reads as "text" and is therefore franked under the kind "msg".
    const std::string type = frank_fields_read(body).type;
    franked = std::find(kFrankedTypes.begin(), kFrankedTypes.end(), type) != kFrankedTypes.end();
  }
  if (!franked) {
    auto text = compact(body);
    if (!text) return fail(text.error());
    return FrankedBody{std::move(*text), std::nullopt};
  }

  auto key = mc::franking_key_new();
  if (!key) return fail(mc::crypto_error_text(key.error()));
  // The key has to be in the body before the dump, since the tag covers the JSON text with `fk` in
  // it.
  body["fk"] = *key;
  auto text = compact(body);
  if (!text) return fail(text.error());

  const FrankFields f = frank_fields_read(body);
  // The tag reads `text` and the strings in `f` through views, so `text` may be moved into the
  // result only after this call.
  auto tag = mc::franking_tag(*key, bytes_of(f.type), bytes_of(f.text), bytes_of(f.edit_text),
                              static_cast<std::uint64_t>(f.sent_at), bytes_of(*text));
  FrankedBody out{std::move(*text), std::nullopt};
  if (tag) out.tag = std::move(*tag);
  return out;
}

}  // namespace melvok_desktop::messages
