#pragma once
// X-Wing hybrid KEM (ML-KEM-768 + X25519), draft-connolly-cfrg-xwing-kem-06.
// The private key is a 32-byte seed; keys and ciphertexts are ML-KEM part first.
#include <cstddef>

#include "melvok-crypto/primitives/bytes.hpp"
#include "melvok-crypto/primitives/error.hpp"
#include "melvok-crypto/primitives/random.hpp"

namespace melvok_crypto::primitives {

inline constexpr std::size_t kXWingPrivateKeySize = 32;
inline constexpr std::size_t kXWingPublicKeySize = 1216;
inline constexpr std::size_t kXWingCiphertextSize = 1120;
inline constexpr std::size_t kXWingSharedSecretSize = 32;
inline constexpr std::size_t kXWingEncapsSeedSize = 64;

struct XWingKeyPair {
  SecretBytes private_key;  // the 32-byte seed
  Bytes public_key;         // pk_M (1184) || pk_X (32)
};

struct XWingEncapsulation {
  Bytes ciphertext;           // ct_M (1088) || ct_X (32)
  SecretBytes shared_secret;  // 32 bytes
};

// GenerateKeyPairDerand(seed): the private key is the seed itself.
Result<XWingKeyPair> xwing_keygen_derand(ByteView seed);
Result<XWingKeyPair> xwing_keygen(RandomSource& random);
// The public key of a private key (seed).
Result<Bytes> xwing_public_key(ByteView private_key);
// DeriveKeyPair by the X-Wing draft rule: seed = SHAKE256(ikm, 32), then
// GenerateKeyPairDerand(seed).
Result<XWingKeyPair> xwing_derive_keypair(ByteView ikm);

// EncapsulateDerand(pk, eseed) with eseed 64 bytes (m || ek_X). Runs the ML-KEM modulus
// check (InvalidPublicKey) and fails with InvalidPublicKey when pk_X is a low-order point.
Result<XWingEncapsulation> xwing_encaps_derand(ByteView public_key, ByteView eseed);
Result<XWingEncapsulation> xwing_encaps(ByteView public_key, RandomSource& random);

// Decapsulate(ct, sk). A tampered ML-KEM part yields a different secret (implicit
// rejection), not an error; a low-order ct_X fails with InvalidPublicKey.
Result<SecretBytes> xwing_decaps(ByteView private_key, ByteView ciphertext);

}  // namespace melvok_crypto::primitives
