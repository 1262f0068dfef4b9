#pragma once
// The texts and bytes of linking: the QR text and its reader, the contexts that bind a sealed
// payload to one request, the six digits, and the payloads themselves (raw DEFLATE of compact
// JSON) with their bounds. The payloads carry a private identity key and tokens: they are
// built and read only in wiping buffers and never logged or written unsealed.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "chat/history.hpp"
#include "melvok-crypto/primitives/bytes.hpp"
#include "service/session.hpp"

namespace melvok_desktop::link {

using melvok_crypto::primitives::ByteView;
using melvok_crypto::primitives::Bytes;
using melvok_crypto::primitives::SecretBytes;

inline constexpr std::string_view kLinkUriPrefix = "melvok://link?";
inline constexpr std::size_t kSealedMax = std::size_t{64} << 20;   // a sealed payload
inline constexpr std::size_t kPlainMax = std::size_t{256} << 20;   // a payload's JSON text
inline constexpr std::string_view kLinkTooLarge = "link_too_large";
inline constexpr std::string_view kNotALink = "not_a_link";
inline constexpr std::string_view kPayloadDamaged = "the link payload is damaged";

// Bounds of a camera picture handed in for reading.
inline constexpr std::uint64_t kPictureSideMax = 2048;
inline constexpr std::size_t kPictureLumaMax = 5'592'413;

// What the QR text of a waiting device carries.
struct LinkUri {
  std::string id;
  SecretBytes secret;   // 16 bytes
  Bytes commitment;     // SHA-256 of the waiting device's public key, 32 bytes
};

// "melvok://link?v=1&id=<id>&s=<secret>&c=<commitment>", both values unpadded base64url.
std::string link_uri_make(std::string_view id, ByteView secret, ByteView commitment);
// The reader: the prefix, pairs split at "&", each of v, id, s, c exactly once (other keys are
// passed over), v "1", a UUID id, a 16-byte secret and a 32-byte commitment; none otherwise.
std::optional<LinkUri> link_uri_read(std::string_view text);

// The context of a request: "link:" + id for linking this computer, "handover:" + id for a
// hand-over to a new device.
Bytes link_context_link(std::string_view id);
Bytes link_context_handover(std::string_view id);

// The six digits both devices show: bound to the secret, the waiting device's public key and
// the sealed payload. The error is the crypto library's text.
Result<std::string> link_digits(ByteView secret, ByteView public_key, ByteView sealed);

// Raw DEFLATE of a JSON text; "link_too_large" for a text over the bound.
Result<SecretBytes> payload_deflate(ByteView text);
// Inflates a raw DEFLATE stream that must end exactly where `packed` does, stopping as soon as
// the output passes `bound` ("link_too_large"); a broken, cut or trailing stream gives
// "the link payload is damaged".
Result<SecretBytes> payload_inflate(ByteView packed, std::size_t bound = kPlainMax);

// The payload that links this computer, as the phone builds it.
struct LinkPayload {
  service::Session session;
  SecretBytes identity;             // the IdentityExport document
  std::optional<nlohmann::json> vault;  // {id, key} or none
  chat::History history = nlohmann::json::object();
  std::string phone_name;           // as given; callers tidy it
  std::string phone_platform;
  LinkPayload() = default;
  LinkPayload(const LinkPayload&) = delete;
  LinkPayload& operator=(const LinkPayload&) = delete;
  LinkPayload(LinkPayload&&) = default;
  LinkPayload& operator=(LinkPayload&&) = default;
  ~LinkPayload();
};

// The compact JSON text of a link payload (the sealing side's form).
SecretBytes link_payload_text(const LinkPayload& payload);
// Reads an inflated link payload: v 1, kind "link", the four session texts, the identity in
// standard Base64, vault null or an object, history an object, phone name and platform texts.
// Anything else is "the link payload is damaged".
Result<LinkPayload> link_payload_read(ByteView text);

// The hand-over payload for a new device of the account.
SecretBytes handover_payload_text(std::string_view user_id, const chat::History& history);
struct HandoverPayload {
  std::string user_id;
  chat::History history;
};
Result<HandoverPayload> handover_payload_read(ByteView text);

// Overwrites every text inside a JSON value with zeros (before it is dropped).
void json_wipe(nlohmann::json& value) noexcept;

// Standard Base64 with padding, and its strict reader.
std::string base64_text(ByteView bytes);
std::optional<SecretBytes> base64_read(std::string_view text);

// The grey picture of `link_ref_read` decoded from its Base64, or none when it is refused:
// a side over 2048, a text over 5,592,413 characters or of another length than w x h bytes
// take, or bad Base64 (all checked before anything is decoded).
std::optional<Bytes> link_ref_picture(std::uint64_t width, std::uint64_t height, std::string_view luma);

}  // namespace melvok_desktop::link
