#pragma once
// The backup vault's public identifier and the franking of messages: a fresh key per
// message, and the tag that binds the message to it. Stateless: no lock, no crypto state.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "melvok-crypto/lib/error.hpp"
#include "melvok-crypto/primitives/bytes.hpp"
#include "melvok-crypto/primitives/random.hpp"

namespace melvok_crypto {

using primitives::ByteView;

inline constexpr std::size_t kVaultKeySize = 32;
inline constexpr std::size_t kFrankingKeySize = 32;

// 32 lowercase hex digits: HKDF-SHA256(salt "melvok vault v1", ikm key, info "id", 16 bytes).
CryptoResult<std::string> vault_id(ByteView vault_key);
inline CryptoResult<std::string> vault_key_id(ByteView vault_key) { return vault_id(vault_key); }

// 32 random bytes as unpadded URL-safe Base64 (43 characters).
CryptoResult<std::string> franking_key_make();
CryptoResult<std::string> franking_key_make(primitives::RandomSource& random);
inline CryptoResult<std::string> franking_key_new() { return franking_key_make(); }

// HMAC-SHA256 under the decoded key over "melvok-frank-v1" 0x00, the three parts each as
// u32be(length) || bytes, u64be(number) and SHA-256(body); unpadded URL-safe Base64.
// Trailing "=" of the key text are ignored. A caller's signed number (a time in
// milliseconds) goes in as its two's-complement bit pattern.
CryptoResult<std::string> franking_tag(std::string_view key_text, ByteView first_part, ByteView second_part,
                                       ByteView third_part, std::uint64_t number, ByteView body);

// Unpadded URL-safe Base64 (RFC 4648 section 5), and its strict reader.
std::string base64url_encode(ByteView data);
std::optional<primitives::Bytes> base64url_decode(std::string_view text);

}  // namespace melvok_crypto
