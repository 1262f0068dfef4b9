#pragma once
// The cryptography of linking a new device: the link key pair and secret of the waiting
// device, the six-digit code both devices show, and the sealed payload the linking device
// sends, authenticated with the link secret. Stateless: no lock, no crypto state.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "melvok-crypto/lib/error.hpp"
#include "melvok-crypto/primitives/bytes.hpp"
#include "melvok-crypto/primitives/random.hpp"

namespace melvok_crypto {

using primitives::Bytes;
using primitives::ByteView;
using primitives::SecretBytes;

// Labels; each enters a derivation followed by one zero byte.
inline constexpr std::string_view kLinkCodeLabel = "melvok-link-code-v2";
inline constexpr std::string_view kLinkAuthLabel = "melvok-link-auth-v2";
inline constexpr std::string_view kLinkInfoLabel = "melvok-link-v1";
inline constexpr std::size_t kLinkSecretMinSize = 16;
inline constexpr std::size_t kLinkSecretSize = 16;
inline constexpr std::size_t kLinkAuthSize = 32;

// HMAC-SHA256(secret, label 0x00 || for each part: u32be(length) || part); "link secret"
// for a secret under 16 bytes. The label is given without its zero byte.
CryptoResult<Bytes> link_derive(ByteView secret, std::string_view label, std::span<const ByteView> parts);

// Six decimal digits (leading zeros kept) bound to the secret and the two parts.
CryptoResult<std::string> link_code(ByteView secret, ByteView first_part, ByteView second_part);

struct LinkKeys {
  SecretBytes private_key;  // X-Wing seed, 32 bytes
  Bytes public_key;         // 1216 bytes
  SecretBytes secret;       // 16 bytes
};
// A fresh HPKE key pair of the MLS suite 0x004D (DeriveKeyPair of 32 random bytes) and a
// fresh 16-byte link secret.
CryptoResult<LinkKeys> link_keys_make();
CryptoResult<LinkKeys> link_keys_make(primitives::RandomSource& random);

// u32be(len(enc)) || enc || HPKE ciphertext || auth, where auth is link_derive under
// "melvok-link-auth-v2" of (context, recipient public key, everything before auth).
CryptoResult<Bytes> link_payload_seal(ByteView recipient_public_key, ByteView context, ByteView secret,
                                      ByteView plaintext);
CryptoResult<Bytes> link_payload_seal(ByteView recipient_public_key, ByteView context, ByteView secret,
                                      ByteView plaintext, primitives::RandomSource& random);
// Checks the authentication value first (in constant time), then opens.
CryptoResult<SecretBytes> link_payload_open(ByteView private_key, ByteView context, ByteView own_public_key,
                                            ByteView secret, ByteView sealed);

// SHA-256 of the bytes.
CryptoResult<Bytes> link_hash(ByteView data);
inline CryptoResult<Bytes> sha256_digest(ByteView data) { return link_hash(data); }

}  // namespace melvok_crypto
