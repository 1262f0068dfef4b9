#pragma once
// ML-KEM-768 (FIPS 203). Everything that touches a secret runs in constant time.
#include <cstddef>

#include "melvok-crypto/primitives/bytes.hpp"
#include "melvok-crypto/primitives/error.hpp"
#include "melvok-crypto/primitives/random.hpp"

namespace melvok_crypto::primitives {

inline constexpr std::size_t kMlKem768EncapsKeySize = 1184;
inline constexpr std::size_t kMlKem768DecapsKeySize = 2400;  // expanded form
inline constexpr std::size_t kMlKem768CiphertextSize = 1088;
inline constexpr std::size_t kMlKem768SharedSecretSize = 32;
inline constexpr std::size_t kMlKem768SeedSize = 32;  // d, z and m are 32 bytes each

struct MlKem768KeyPair {
  Bytes encaps_key;        // ek, 1184 bytes
  SecretBytes decaps_key;  // dk, 2400 bytes
};

struct MlKem768Encapsulation {
  Bytes ciphertext;          // 1088 bytes
  SecretBytes shared_secret;  // 32 bytes
};

// ML-KEM.KeyGen_internal(d, z).
Result<MlKem768KeyPair> mlkem768_keygen_internal(ByteView d, ByteView z);
Result<MlKem768KeyPair> mlkem768_keygen(RandomSource& random);

// The encapsulation-key check (modulus check: every coefficient below q).
bool mlkem768_check_encaps_key(ByteView ek);
// The decapsulation-key check (size and H(ek) stored in dk).
bool mlkem768_check_decaps_key(ByteView dk);

// ML-KEM.Encaps_internal(ek, m) after the encapsulation-key check; a failed check is
// InvalidPublicKey.
Result<MlKem768Encapsulation> mlkem768_encaps_internal(ByteView ek, ByteView m);
Result<MlKem768Encapsulation> mlkem768_encaps(ByteView ek, RandomSource& random);

// ML-KEM.Decaps with implicit rejection: a ciphertext that does not re-encrypt yields the
// rejection key J(z || c), never an error. Fails only on a wrong size (InvalidLength) or a
// decapsulation key whose hash check fails (InvalidPrivateKey).
Result<SecretBytes> mlkem768_decaps(ByteView dk, ByteView ciphertext);

}  // namespace melvok_crypto::primitives
