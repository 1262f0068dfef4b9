#pragma once
// The room passes' tokens: HS256 JSON Web Tokens (RFC 7519, RFC 7515) signed with the room
// secret of the service's state folder. The relay takes a token only when its header names
// exactly "HS256", its signature matches (compared in constant time), its `exp` lies ahead,
// it names a participant (`sub`) and a room, and it grants joining.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace melvok_devservice::room {

inline constexpr std::size_t kSecretBytes = 32;

// DIR/room.secret: 32 random bytes made on the first start (mode 0600) and kept across
// restarts; a file of another size is made anew. Throws when it can be neither read nor made.
std::string room_secret_load(const std::filesystem::path& dir);

// URL-safe Base64 without padding (RFC 4648 section 5), as JWTs carry their parts.
std::string base64url_encode(std::string_view bytes);
std::optional<std::string> base64url_decode(std::string_view text);

// The token of these claims: header {"alg":"HS256","typ":"JWT"}, the claims, and the
// HMAC-SHA256 of both under `secret`.
std::string token_sign(const std::string& secret, const nlohmann::json& claims);

struct Pass {
  std::string identity;  // `sub`
  std::string room;
  std::int64_t exp = 0;
};

// The refusal words the relay sends: "bad_token", "expired" or "wrong_room".
using TokenCheck = std::variant<Pass, std::string>;

// Checks `token` at `now_s` (Unix seconds); `wanted_room`, when given, must be its room.
TokenCheck token_check(const std::string& secret, std::string_view token, std::int64_t now_s,
                       const std::optional<std::string>& wanted_room);

}  // namespace melvok_devservice::room
