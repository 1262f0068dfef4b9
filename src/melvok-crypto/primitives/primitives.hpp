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
//   keccak.hpp   Keccak-f[1600] (also four at once), SHA3-256, SHA3-512, SHAKE128/256 with
//                incremental squeeze
//   mlkem.hpp    ML-KEM-768 (FIPS 203): keygen, encaps with the modulus check, decaps with
//                implicit rejection, both key checks
//   xwing.hpp    X-Wing KEM (draft-connolly-cfrg-xwing-kem-06), seed private keys
//   hpke.hpp     HPKE base mode (RFC 9180): DHKEM(X25519, HKDF-SHA256) and X-Wing; contexts,
//                single-shot seal/open, export, DeriveKeyPair. kMlsXWingHpkeKemId and
//                kMlsXWingDeriveRule fix what MLS suite 0x004D uses; kHpkeMlsXWing is its
//                HPKE suite.
//   mlkem_internal.hpp  ML-KEM working forms (expanded keys, NTT) for X-Wing, tests, benchmarks
//   suite.hpp    Suite: one MLS cipher suite's hash, MAC, KDF, AEAD, signature and HPKE
//                (suites 0x0001, 0x0003, 0x004D)
//
// OpenSSL supplies SHA-256/384, HMAC-SHA256/384, ChaCha20-Poly1305 and AES-128-GCM;
// libsodium supplies SHA-512, HMAC-SHA512, HChaCha20 (for XChaCha20-Poly1305, which runs on
// OpenSSL's ChaCha20-Poly1305), Ed25519, X25519 and the kernel random source. HKDF, Keccak,
// ML-KEM-768, X-Wing and HPKE are our own code.
//
// Whatever can fail returns Result<T> / Status (bad input never throws); private keys,
// seeds and shared secrets come back as SecretBytes, which wipe themselves. All functions
// are safe to call from several threads at once; a DeterministicRandom object is not.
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
