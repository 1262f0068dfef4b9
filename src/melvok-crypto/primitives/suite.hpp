#pragma once
// The cryptographic side of an MLS cipher suite (RFC 9420 section 5.1): hash, MAC, KDF,
// AEAD, signature and HPKE, behind one object so the MLS engine runs any suite we support.
//   0x0001 MLS_128_DHKEMX25519_AES128GCM_SHA256_Ed25519
//   0x0003 MLS_128_DHKEMX25519_CHACHA20POLY1305_SHA256_Ed25519
//   0x004D MLS_256_XWING_CHACHA20POLY1305_SHA256_Ed25519
#include <cstddef>
#include <cstdint>

#include "melvok-crypto/primitives/aead.hpp"
#include "melvok-crypto/primitives/bytes.hpp"
#include "melvok-crypto/primitives/ed25519.hpp"
#include "melvok-crypto/primitives/error.hpp"
#include "melvok-crypto/primitives/hash.hpp"
#include "melvok-crypto/primitives/hpke.hpp"
#include "melvok-crypto/primitives/random.hpp"

namespace melvok_crypto::primitives {

inline constexpr std::uint16_t kMlsSuiteX25519Aes128GcmSha256Ed25519 = 0x0001;
inline constexpr std::uint16_t kMlsSuiteX25519ChaCha20Poly1305Sha256Ed25519 = 0x0003;
inline constexpr std::uint16_t kMlsSuiteXWingChaCha20Poly1305Sha256Ed25519 = 0x004D;

// TLS SignatureScheme of Ed25519, as MLS names it.
inline constexpr std::uint16_t kSignatureSchemeEd25519 = 0x0807;

struct SignatureKeyPair {
  SecretBytes private_key;  // Ed25519: the 32-byte seed
  Bytes public_key;
};

class Suite {
 public:
  // The suite for an MLS cipher suite number, or nullptr when it is not supported.
  static const Suite* find(std::uint16_t id) noexcept;
  // The suites above; find() returns pointers to these.
  static const Suite& x25519_aes128gcm();
  static const Suite& x25519_chacha20poly1305();
  static const Suite& xwing_chacha20poly1305();

  std::uint16_t id() const noexcept { return id_; }

  // Hash (Nh bytes) and MAC (HMAC with the suite's hash).
  HashAlg hash_alg() const noexcept { return hash_; }
  std::size_t hash_size() const noexcept;
  Bytes hash(ByteView data) const;
  Bytes mac(ByteView key, ByteView data) const;

  // KDF: HKDF with the suite's hash; kdf_size() is Nh.
  std::size_t kdf_size() const noexcept { return hash_size(); }
  SecretBytes kdf_extract(ByteView salt, ByteView ikm) const;
  Result<SecretBytes> kdf_expand(ByteView prk, ByteView info, std::size_t length) const;

  // AEAD.
  AeadAlg aead_alg() const noexcept { return aead_; }
  std::size_t aead_key_size() const noexcept;
  std::size_t aead_nonce_size() const noexcept;
  Result<Bytes> aead_seal(ByteView key, ByteView nonce, ByteView aad, ByteView plaintext) const;
  Result<Bytes> aead_open(ByteView key, ByteView nonce, ByteView aad, ByteView ciphertext) const;

  // Signature (Ed25519 for every suite here).
  std::uint16_t signature_scheme() const noexcept { return kSignatureSchemeEd25519; }
  Result<SignatureKeyPair> signature_generate(RandomSource& random) const;
  Result<SignatureKeyPair> signature_keypair_from_private(ByteView private_key) const;
  Result<Bytes> sign(ByteView private_key, ByteView message) const;
  bool verify(ByteView public_key, ByteView message, ByteView signature) const;

  // HPKE of the suite.
  const HpkeSuite& hpke() const noexcept { return hpke_; }
  std::size_t hpke_public_key_size() const noexcept;
  std::size_t hpke_private_key_size() const noexcept;
  std::size_t hpke_enc_size() const noexcept;
  Result<HpkeKeyPair> hpke_derive_keypair(ByteView ikm) const;
  Result<HpkeKeyPair> hpke_generate_keypair(RandomSource& random) const;
  Result<HpkeCiphertext> hpke_seal(ByteView public_key, ByteView info, ByteView aad, ByteView plaintext,
                                   RandomSource& random) const;
  Result<Bytes> hpke_open(ByteView private_key, ByteView enc, ByteView info, ByteView aad,
                          ByteView ciphertext) const;
  Result<HpkeExported> hpke_send_export(ByteView public_key, ByteView info, ByteView exporter_context,
                                        std::size_t length, RandomSource& random) const;
  Result<SecretBytes> hpke_receive_export(ByteView private_key, ByteView enc, ByteView info,
                                          ByteView exporter_context, std::size_t length) const;

  Suite(std::uint16_t id, HashAlg hash, AeadAlg aead, HpkeSuite hpke) noexcept
      : id_(id), hash_(hash), aead_(aead), hpke_(hpke) {}

 private:
  std::uint16_t id_;
  HashAlg hash_;
  AeadAlg aead_;
  HpkeSuite hpke_;
};

}  // namespace melvok_crypto::primitives
