#pragma once
// Ed25519 (RFC 8032, pure). The private key is the 32-byte seed; a 64-byte libsodium secret
// key (seed || public key) is accepted too where a private key is taken.
#include <cstddef>

#include "melvok-crypto/primitives/bytes.hpp"
#include "melvok-crypto/primitives/error.hpp"
#include "melvok-crypto/primitives/random.hpp"

namespace melvok_crypto::primitives {

inline constexpr std::size_t kEd25519SeedSize = 32;
inline constexpr std::size_t kEd25519PublicKeySize = 32;
inline constexpr std::size_t kEd25519SignatureSize = 64;

struct Ed25519KeyPair {
  SecretBytes private_key;  // the 32-byte seed
  Bytes public_key;         // 32 bytes
};

Result<Ed25519KeyPair> ed25519_keypair_from_seed(ByteView seed);
Result<Ed25519KeyPair> ed25519_generate(RandomSource& random);
Result<Bytes> ed25519_public_key(ByteView private_key);
Result<Bytes> ed25519_sign(ByteView private_key, ByteView message);
// False for a wrong size of key or signature as well as for a bad signature.
bool ed25519_verify(ByteView public_key, ByteView message, ByteView signature);

}  // namespace melvok_crypto::primitives
