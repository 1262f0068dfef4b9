#pragma once
// X25519 (RFC 7748). Private keys are 32 bytes, clamped when used.
#include <cstddef>

#include "melvok-crypto/primitives/bytes.hpp"
#include "melvok-crypto/primitives/error.hpp"
#include "melvok-crypto/primitives/random.hpp"

namespace melvok_crypto::primitives {

inline constexpr std::size_t kX25519KeySize = 32;

struct X25519KeyPair {
  SecretBytes private_key;
  Bytes public_key;
};

// X25519(scalar, point). Fails with InvalidPublicKey when the result is all zero (a
// low-order point) and with InvalidLength on wrong sizes.
Result<SecretBytes> x25519(ByteView private_key, ByteView public_key);
// X25519(scalar, 9).
Result<Bytes> x25519_public_key(ByteView private_key);
Result<X25519KeyPair> x25519_generate(RandomSource& random);

}  // namespace melvok_crypto::primitives
