#pragma once
// melvok_crypto::primitives: the cryptographic building blocks of the library.
//
//   error.hpp    Error (the failure cases), Result<T>, Status, error_name()
//   bytes.hpp    Bytes, ByteView, MutableByteView, SecretBytes (zeroes itself), secure_zero,
//                ct_equal, concat, to_hex / from_hex
//   random.hpp   RandomSource; OsRandom / os_random() (kernel); DeterministicRandom (tests)
//   hash.hpp     SHA-256/384/512, Sha256Hasher, HMAC, HKDF extract/expand (SHA-256 and by HashAlg)
//   aead.hpp     ChaCha20-Poly1305 (IETF), XChaCha20-Poly1305, AES-128-GCM, by AeadAlg or by name
//   ed25519.hpp  Ed25519 key pair from seed, sign, verify
//   x25519.hpp   X25519 scalar multiplication and key pairs
//   keccak.hpp   Keccak-f[1600], SHA3-256, SHA3-512, SHAKE128/256 with incremental squeeze
//   mlkem.hpp    ML-KEM-768 (FIPS 203): keygen, encaps with the modulus check, decaps with
//                implicit rejection, both key checks
//   xwing.hpp    X-Wing KEM (draft-connolly-cfrg-xwing-kem-06), seed private keys
//   hpke.hpp     HPKE base mode (RFC 9180): DHKEM(X25519, HKDF-SHA256) and X-Wing; contexts,
//                single-shot seal/open, export, DeriveKeyPair. kMlsXWingHpkeKemId and
//                kMlsXWingDeriveRule fix what MLS suite 0x004D uses.
//   suite.hpp    Suite: one MLS cipher suite's hash, MAC, KDF, AEAD, signature and HPKE
//                (suites 0x0001, 0x0003, 0x004D)
//
// Libsodium supplies SHA-2, HMAC, ChaCha20-Poly1305, XChaCha20-Poly1305, Ed25519, X25519 and
// the kernel random source; OpenSSL supplies AES-128-GCM and SHA-384. Keccak, ML-KEM-768,
// X-Wing and HPKE are our own code.
#include "melvok-crypto/primitives/aead.hpp"
#include "melvok-crypto/primitives/bytes.hpp"
#include "melvok-crypto/primitives/ed25519.hpp"
#include "melvok-crypto/primitives/error.hpp"
#include "melvok-crypto/primitives/hash.hpp"
#include "melvok-crypto/primitives/hpke.hpp"
#include "melvok-crypto/primitives/keccak.hpp"
#include "melvok-crypto/primitives/mlkem.hpp"
#include "melvok-crypto/primitives/random.hpp"
#include "melvok-crypto/primitives/suite.hpp"
#include "melvok-crypto/primitives/x25519.hpp"
#include "melvok-crypto/primitives/xwing.hpp"
