#pragma once
// The profile cipher: the fields of a person's profile that only holders of their profile key
// may read (the about text, the away note, the round photo, the wraps of the photo keys) are
// sealed with AES-256-GCM under that 32-byte key. A sealed field is the 4-byte big-endian key
// version, a 12-byte nonce, the ciphertext and the 16-byte tag; its associated data
// "melvok profile v1|" + owner id + "|" + label binds it to one owner and one field.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "chat/history.hpp"
#include "melvok-crypto/primitives/bytes.hpp"

namespace melvok_desktop::people {

using melvok_crypto::primitives::Bytes;
using melvok_crypto::primitives::ByteView;
using melvok_crypto::primitives::SecretBytes;

inline constexpr std::size_t kProfileKeySize = 32;
inline constexpr std::size_t kGcmNonceSize = 12;
inline constexpr std::size_t kGcmTagSize = 16;
// Version, nonce and tag: the size of a sealed empty field.
inline constexpr std::size_t kSealedFieldMin = 4 + kGcmNonceSize + kGcmTagSize;

struct ProfileOpened {
  std::uint32_t key_version = 0;
  Bytes plaintext;
};

// Opens a sealed field of `owner_id` under `label`; none when the key is not 32 bytes, the
// field is shorter than 32 bytes or the tag does not verify. The key version is returned as
// read; it takes no part in the decryption.
std::optional<ProfileOpened> profile_open(ByteView key, std::string_view owner_id, std::string_view label,
                                          ByteView sealed);

// Seals with a fresh random nonce; "could not seal" when the key is not 32 bytes or no random
// nonce could be drawn.
Result<Bytes> profile_seal(ByteView key, std::uint32_t key_version, std::string_view owner_id,
                           std::string_view label, ByteView plaintext);

// The 32 bytes of the `profileKey` of the person's `users` entry (standard Base64 with
// padding); none without a `users` list, an entry, a text, or when it does not decode to 32.
std::optional<SecretBytes> profile_key_of(const chat::History& history, std::string_view user_id);

// AES-256-GCM opening of ciphertext followed by its 16-byte tag under a 32-byte key and a
// 12-byte nonce; none on a wrong size or a tag that does not verify. The profile photos use it
// with their own layout.
std::optional<Bytes> gcm256_open(ByteView key, ByteView nonce, std::string_view aad, ByteView sealed_with_tag);

}  // namespace melvok_desktop::people
