/*
 * Turns the pieces of linking into text and bytes and back, keeping no state between calls. A
 * payload is built as a JSON document, written as text into a wiping buffer and packed as raw
 * DEFLATE; the way back inflates under a bound, parses strictly and checks the members before a
 * payload is handed out. Both payload readers go through one check of version and kind, so a
 * hand-over text is refused as a link payload and the reverse. The six digits are computed over
 * the sealed bytes, so they can exist only after sealing.
 */
#include "link/link_text.hpp"

#include <zlib.h>

#include <algorithm>
#include <climits>

#include "base/base64.hpp"
#include "live/text.hpp"
#include "melvok-crypto/lib/error.hpp"
#include "melvok-crypto/lib/franking.hpp"
#include "melvok-crypto/lib/link.hpp"
#include "service/strict_json.hpp"

namespace melvok_desktop::link {
namespace {

using nlohmann::json;
using melvok_crypto::primitives::as_bytes;
using melvok_crypto::primitives::secure_zero;

std::string_view as_text(ByteView bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

// The kind, a colon and the id, with no length or terminator: "link" and "ab" give the seven bytes
// of "link:ab". Both devices must build the same bytes, so any change here has to be made on both
// sides.
Bytes context_of(std::string_view kind, std::string_view id) {
  Bytes out(kind.begin(), kind.end());
  out.push_back(':');
  out.insert(out.end(), id.begin(), id.end());
  return out;
}

// The JSON text of a value written into a wiping buffer; the writer's own buffer is wiped too.
SecretBytes json_text(const json& value) {
  // With `replace`, a text that is not valid UTF-8 gets replacement characters; the default
  // handler would throw instead. The copy has to be made before the string is zeroed.
  std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
  SecretBytes out(text.begin(), text.end());
  secure_zero(text.data(), text.size());
  return out;
}

// Reads a text member; none unless it is a JSON string.
const std::string* text_member(const json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

// Only a JSON integer counts: 1 passes, while 1.0, "1" and a missing member do not.
bool version_one(const json& doc) {
  auto v = doc.find("v");
  return v != doc.end() && v->is_number_integer() && v->get<std::int64_t>() == 1;
}

// Reads the JSON text of a payload; it must be an object of `kind` and version 1.
Result<json> payload_object(ByteView text, std::string_view kind) {
  auto read = service::json_read_value(as_text(text));
  if (!read) return fail(std::string(kPayloadDamaged));
  json doc = std::move(*read);
  // The object check comes first because `text_member` calls `find` and compares with `end`, which
  // is meaningful only for an object; any other value leaves `k` null.
  const std::string* k = doc.is_object() ? text_member(doc, "kind") : nullptr;
  if (!doc.is_object() || !version_one(doc) || k == nullptr || *k != kind) {
    // A refused document may already hold tokens or a key, so it is wiped before it is dropped.
    json_wipe(doc);
    return fail(std::string(kPayloadDamaged));
  }
  return doc;
}

// A JSON value wiped when it goes.
struct WipedJson {
  json value;
  // Covers each return path of the readers and writers below, early failures included. A member
  // moved out beforehand is null by then, so the wipe does not reach what was handed on.
  ~WipedJson() { json_wipe(value); }
};

}  // namespace

std::string link_uri_make(std::string_view id, ByteView secret, ByteView commitment) {
  std::string out(kLinkUriPrefix);
  out += "v=1&id=";
  out += id;
  out += "&s=";
  out += melvok_crypto::base64url_encode(secret);
  out += "&c=";
  out += melvok_crypto::base64url_encode(commitment);
  return out;
}

// The views point into `text`, and nothing is percent-decoded. A pair is cut at its first "=", so
// a further "=" stays in the value.
std::optional<LinkUri> link_uri_read(std::string_view text) {
  if (!text.starts_with(kLinkUriPrefix)) return std::nullopt;
  std::string_view rest = text.substr(kLinkUriPrefix.size());
  std::optional<std::string_view> v, id, s, c;
  while (true) {
    const auto amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    const auto eq = pair.find('=');
    const std::string_view key = pair.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    std::optional<std::string_view>* slot = key == "v" ? &v : key == "id" ? &id : key == "s" ? &s : key == "c" ? &c : nullptr;
    if (slot != nullptr) {
      // A second "v", "id", "s" or "c" refuses the whole text, as does one of them without "=", so
      // there is never a choice between two values.
      if (slot->has_value() || eq == std::string_view::npos) return std::nullopt;
      *slot = value;
    }
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  if (!v || !id || !s || !c || *v != "1" || !live::uuid_check(*id)) return std::nullopt;
  auto secret = melvok_crypto::base64url_decode(*s);
  auto commitment = melvok_crypto::base64url_decode(*c);
  if (!secret || secret->size() != 16 || !commitment || commitment->size() != 32) {
    // The decoder returned an ordinary buffer; the secret is zeroed there on this path, and after
    // the copy into `SecretBytes` on the good one.
    if (secret) secure_zero(*secret);
    return std::nullopt;
  }
  LinkUri out{std::string(*id), SecretBytes(secret->begin(), secret->end()), std::move(*commitment)};
  secure_zero(*secret);
  return out;
}

Bytes link_context_link(std::string_view id) { return context_of("link", id); }
Bytes link_context_handover(std::string_view id) { return context_of("handover", id); }

// The sealed payload enters the code only through its hash, so another payload, secret or public
// key normally changes the digits. A person comparing both screens can notice that.
Result<std::string> link_digits(ByteView secret, ByteView public_key, ByteView sealed) {
  auto hash = melvok_crypto::link_hash(sealed);
  if (!hash) return fail(melvok_crypto::crypto_error_text(hash.error()));
  auto code = melvok_crypto::link_code(secret, public_key, *hash);
  if (!code) return fail(melvok_crypto::crypto_error_text(code.error()));
  return std::move(*code);
}

Result<SecretBytes> payload_deflate(ByteView text) {
  // This bound also keeps the length within zlib's 32-bit counters, which the casts below depend
  // on.
  if (text.size() > kPlainMax) return fail(std::string(kLinkTooLarge));
  z_stream z{};
  // Negative window bits select raw DEFLATE without the zlib header and checksum;
  // `payload_inflate` must use the same form.
  if (deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return fail("the payload could not be packed");
  // `deflateBound` gives the worst-case size for these settings, so a single call with `Z_FINISH`
  // can complete. A result other than `Z_STREAM_END` is therefore treated as a failure, and the
  // spare room is cut off afterwards.
  SecretBytes out(deflateBound(&z, static_cast<uLong>(text.size())));
  z.next_in = const_cast<Bytef*>(text.data());
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  const std::size_t written = out.size() - z.avail_out;
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return fail("the payload could not be packed");
  out.resize(written);
  return out;
}

// Input is fed in pieces that fit zlib's counter and output grows on demand, so a small stream
// does not reserve the full bound. Empty input ends as damaged, since no end marker is ever seen.
Result<SecretBytes> payload_inflate(ByteView packed, std::size_t bound) {
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return fail(std::string(kPayloadDamaged));
  SecretBytes out;
  std::size_t used = 0;
  std::size_t left = packed.size();
  const std::uint8_t* next = packed.data();
  int rc = Z_OK;
  while (true) {
    if (z.avail_in == 0 && left > 0) {
      const std::size_t step = std::min<std::size_t>(left, UINT_MAX);
      z.next_in = const_cast<Bytef*>(next);
      z.avail_in = static_cast<uInt>(step);
      next += step;
      left -= step;
    }
    if (used == out.size()) {
      // Room for at most one byte past the bound: reaching it is the proof the bound is passed.
      if (out.size() > bound) break;
      // Starts at 64 KiB and then doubles, capped at one byte over the bound. With a bound of 100
      // the buffer gets 101 bytes: 100 bytes of output leave one spare and pass, while a 101st
      // makes `used` exceed the bound.
      const std::size_t grow = std::min<std::size_t>(std::max<std::size_t>(out.size(), 1 << 16), bound + 1 - out.size());
      out.resize(out.size() + grow);
    }
    z.next_out = out.data() + used;
    z.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size() - used, UINT_MAX));
    const uInt before = z.avail_out;
    rc = inflate(&z, Z_NO_FLUSH);
    used += before - z.avail_out;
    // `Z_BUF_ERROR` is not fatal here: it can mean that output room or input ran out, and the next
    // round supplies either.
    if (rc == Z_STREAM_END || (rc != Z_OK && rc != Z_BUF_ERROR)) break;
    if (rc == Z_BUF_ERROR && z.avail_in == 0 && left == 0) break;  // cut short
  }
  const bool ended = rc == Z_STREAM_END;
  const bool trailing = z.avail_in > 0 || left > 0;
  inflateEnd(&z);
  // Tested before the damage check, because a stream stopped at the bound has not ended and would
  // otherwise be reported as damaged.
  if (used > bound) return fail(std::string(kLinkTooLarge));
  if (!ended || trailing) return fail(std::string(kPayloadDamaged));
  out.resize(used);
  return out;
}

LinkPayload::~LinkPayload() {
  // Only the tokens and the vault need wiping by hand; `identity` is a wiping buffer itself.
  secure_zero(session.access_token.data(), session.access_token.size());
  secure_zero(session.refresh_token.data(), session.refresh_token.size());
  if (vault) json_wipe(*vault);
}

SecretBytes link_payload_text(const LinkPayload& payload) {
  WipedJson doc;
  doc.value = json::object();
  doc.value["v"] = 1;
  doc.value["kind"] = "link";
  doc.value["session"] = json{{"userId", payload.session.user_id},
                              {"deviceId", payload.session.device_id},
                              {"accessToken", payload.session.access_token},
                              {"refreshToken", payload.session.refresh_token}};
  doc.value["identity"] = base64_text(payload.identity);
  // Written as an explicit null when there is no vault, because the reader refuses a payload
  // without the member.
  doc.value["vault"] = payload.vault ? *payload.vault : json(nullptr);
  doc.value["history"] = payload.history;
  doc.value["phone"] = json{{"name", payload.phone_name}, {"platform", payload.phone_platform}};
  return json_text(doc.value);
}

Result<LinkPayload> link_payload_read(ByteView text) {
  auto object = payload_object(text, "link");
  if (!object) return fail(object.error());
  WipedJson doc{std::move(*object)};
  const json& d = doc.value;
  LinkPayload out;
  auto session = d.find("session");
  auto phone = d.find("phone");
  auto vault = d.find("vault");
  auto history = d.find("history");
  const std::string* identity = text_member(d, "identity");
  if (session == d.end() || !session->is_object() || phone == d.end() || !phone->is_object() || vault == d.end() ||
      !(vault->is_null() || vault->is_object()) || history == d.end() || !history->is_object() || identity == nullptr) {
    return fail(std::string(kPayloadDamaged));
  }
  const std::string* user = text_member(*session, "userId");
  const std::string* device = text_member(*session, "deviceId");
  const std::string* access = text_member(*session, "accessToken");
  const std::string* refresh = text_member(*session, "refreshToken");
  const std::string* name = text_member(*phone, "name");
  const std::string* platform = text_member(*phone, "platform");
  // The four session texts must not be empty, but an empty phone name or platform is accepted.
  if (!user || !device || !access || !refresh || !name || !platform || user->empty() || device->empty() ||
      access->empty() || refresh->empty()) {
    return fail(std::string(kPayloadDamaged));
  }
  auto identity_bytes = base64_read(*identity);
  if (!identity_bytes) return fail(std::string(kPayloadDamaged));
  out.session = service::Session{*user, *device, *access, *refresh};
  out.identity = std::move(*identity_bytes);
  if (vault->is_object()) out.vault = *vault;
  // Moved rather than copied, so a large history is not held twice. The pointers used below lead
  // into "phone", which this leaves alone.
  out.history = std::move(doc.value["history"]);
  out.phone_name = *name;
  out.phone_platform = *platform;
  return out;
}

SecretBytes handover_payload_text(std::string_view user_id, const chat::History& history) {
  WipedJson doc;
  doc.value = json::object();
  doc.value["v"] = 1;
  doc.value["kind"] = "handover";
  doc.value["userId"] = std::string(user_id);
  doc.value["history"] = history;
  return json_text(doc.value);
}

Result<HandoverPayload> handover_payload_read(ByteView text) {
  auto object = payload_object(text, "handover");
  if (!object) return fail(object.error());
  WipedJson doc{std::move(*object)};
  const std::string* user = text_member(doc.value, "userId");
  auto history = doc.value.find("history");
  // Only the types are checked here; the user id may be any text, even an empty one.
  if (user == nullptr || history == doc.value.end() || !history->is_object()) return fail(std::string(kPayloadDamaged));
  HandoverPayload out{*user, std::move(*history)};
  return out;
}

void json_wipe(json& value) noexcept {
  // Iterative: the strict reader bounds the depth, but a value built in code need not be.
  std::vector<json*> todo{&value};
  while (!todo.empty()) {
    // Pointers on the stack stay valid because the walk changes no container. Strings keep their
    // length and are filled with zero bytes.
    json* v = todo.back();
    todo.pop_back();
    if (v->is_string()) {
      auto& s = v->get_ref<std::string&>();
      secure_zero(s.data(), s.size());
    } else if (v->is_object()) {
      for (auto& [key, member] : v->items()) todo.push_back(&member);
    } else if (v->is_array()) {
      for (auto& member : *v) todo.push_back(&member);
    }
  }
}

std::string base64_text(ByteView bytes) { return base64::encode(bytes); }

std::optional<SecretBytes> base64_read(std::string_view text) { return base64::decode<SecretBytes>(text); }

std::optional<Bytes> link_ref_picture(std::uint64_t width, std::uint64_t height, std::string_view luma) {
  if (width > kPictureSideMax || height > kPictureSideMax || luma.size() > kPictureLumaMax) return std::nullopt;
  std::uint64_t pixels = 0;
  if (__builtin_mul_overflow(width, height, &pixels)) return std::nullopt;
  // The Base64 length that w x h bytes take, before anything is decoded.
  if (luma.size() != (pixels + 2) / 3 * 4) return std::nullopt;
  auto bytes = base64_read(luma);
  // The length test alone cannot tell 1, 2 and 3 pixels apart, as each takes 4 characters, so the
  // decoded size is compared too. A 640 x 480 picture needs 307200 bytes, hence 409600 characters.
  if (!bytes || bytes->size() != pixels) return std::nullopt;
  return Bytes(bytes->begin(), bytes->end());
}

}  // namespace melvok_desktop::link
