#pragma once
// HPKE (RFC 9180), base mode only, with DHKEM(X25519, HKDF-SHA256) or X-Wing as the KEM,
// HKDF-SHA256/SHA-512 as the KDF and AES-128-GCM or ChaCha20-Poly1305 as the AEAD. The
// one-stage SHAKE256 KDF of the HPKE post-quantum draft (0x0011) is there for the published
// X-Wing vectors that use it; no MLS suite does.
//
// The KEM identifier that goes into HPKE's suite_id is a field of HpkeSuite, so the MLS
// suite 0x004D (which puts 0x004D there) and the published X-Wing vectors (0x647a) run
// through the same code.
#include <cstddef>
#include <cstdint>

#include "melvok-crypto/primitives/aead.hpp"
#include "melvok-crypto/primitives/bytes.hpp"
#include "melvok-crypto/primitives/error.hpp"
#include "melvok-crypto/primitives/hash.hpp"
#include "melvok-crypto/primitives/random.hpp"

namespace melvok_crypto::primitives {

enum class HpkeKem : std::uint16_t {
  DhKemX25519HkdfSha256 = 0x0020,
  XWing = 0x647a,  // the HPKE code point of X-Wing (draft -06 on)
};
enum class HpkeKdf : std::uint16_t { HkdfSha256 = 0x0001, HkdfSha512 = 0x0003, Shake256 = 0x0011 };
enum class HpkeAead : std::uint16_t { Aes128Gcm = 0x0001, ChaCha20Poly1305 = 0x0003 };

// How an X-Wing key pair is derived from input keying material.
enum class XWingDeriveRule {
  XWingDraft,  // sk = SHAKE256(ikm, 32)
  HpkePq,      // sk = SHAKE256(ikm || "HPKE-v1" || "KEM" || kem id || I2OSP(13,2) || "DeriveKeyPair" || I2OSP(32,2), 32)
};

// The KEM identifier that MLS cipher suite 0x004D uses in HPKE's suite_id, and the X-Wing
// DeriveKeyPair rule it uses for node keys. Peers of this suite must agree on both; this is
// the one place they are set.
inline constexpr std::uint16_t kMlsXWingHpkeKemId = 0x004D;
inline constexpr XWingDeriveRule kMlsXWingDeriveRule = XWingDeriveRule::XWingDraft;

struct HpkeSuite {
  HpkeKem kem;
  HpkeKdf kdf;
  HpkeAead aead;
  std::uint16_t kem_id;  // the identifier written into suite_id (normally the KEM's own)
  XWingDeriveRule xwing_derive = XWingDeriveRule::HpkePq;
};

// A suite with the standard identifiers (X-Wing: 0x647a and the HPKE-PQ derive rule).
constexpr HpkeSuite hpke_suite(HpkeKem kem, HpkeKdf kdf, HpkeAead aead) {
  return HpkeSuite{kem, kdf, aead, static_cast<std::uint16_t>(kem), XWingDeriveRule::HpkePq};
}

// The HPKE of MLS suite 0x004D: X-Wing, HKDF-SHA256, ChaCha20-Poly1305, KEM id 0x004D.
inline constexpr HpkeSuite kHpkeMlsXWing{HpkeKem::XWing, HpkeKdf::HkdfSha256, HpkeAead::ChaCha20Poly1305,
                                         kMlsXWingHpkeKemId, kMlsXWingDeriveRule};
// The HPKE of MLS suites 1 and 3.
inline constexpr HpkeSuite kHpkeMlsX25519Aes128 =
    hpke_suite(HpkeKem::DhKemX25519HkdfSha256, HpkeKdf::HkdfSha256, HpkeAead::Aes128Gcm);
inline constexpr HpkeSuite kHpkeMlsX25519ChaCha =
    hpke_suite(HpkeKem::DhKemX25519HkdfSha256, HpkeKdf::HkdfSha256, HpkeAead::ChaCha20Poly1305);

// "HPKE" || kem_id || kdf_id || aead_id, the suite_id of the key schedule.
Bytes hpke_suite_id(const HpkeSuite& suite);

// Sizes of the suite's KEM: public key, private key, encapsulation.
std::size_t hpke_public_key_size(const HpkeSuite& suite) noexcept;
std::size_t hpke_private_key_size(const HpkeSuite& suite) noexcept;
std::size_t hpke_enc_size(const HpkeSuite& suite) noexcept;

struct HpkeKeyPair {
  SecretBytes private_key;  // X25519 scalar, or the X-Wing seed
  Bytes public_key;
};

// DeriveKeyPair(ikm). For X-Wing the rule is suite.xwing_derive.
Result<HpkeKeyPair> hpke_derive_keypair(const HpkeSuite& suite, ByteView ikm);
// A fresh key pair from 32 random bytes (through DeriveKeyPair, as RFC 9180 GenerateKeyPair).
Result<HpkeKeyPair> hpke_generate_keypair(const HpkeSuite& suite, RandomSource& random);
// The public key that belongs to a private key.
Result<Bytes> hpke_public_key(const HpkeSuite& suite, ByteView private_key);

// An encryption context of base mode. The sender seals, the receiver opens; both export.
class HpkeContext {
 public:
  Result<Bytes> seal(ByteView aad, ByteView plaintext);
  Result<Bytes> open(ByteView aad, ByteView ciphertext);
  Result<SecretBytes> export_secret(ByteView exporter_context, std::size_t length) const;

  // The key schedule's outputs, for vector tests.
  ByteView key() const noexcept { return key_; }
  ByteView base_nonce() const noexcept { return base_nonce_; }
  ByteView exporter_secret() const noexcept { return exporter_secret_; }
  std::uint64_t sequence() const noexcept { return seq_; }

 private:
  friend Result<HpkeContext> hpke_key_schedule(const HpkeSuite& suite, ByteView shared_secret, ByteView info);
  SecretBytes key_;
  SecretBytes base_nonce_;
  SecretBytes exporter_secret_;
  std::uint64_t seq_ = 0;
  HpkeSuite suite_{};
};

// KeySchedule(mode_base, shared_secret, info, "", "").
Result<HpkeContext> hpke_key_schedule(const HpkeSuite& suite, ByteView shared_secret, ByteView info);

struct HpkeSender {
  Bytes enc;
  HpkeContext context;
  SecretBytes shared_secret;  // the KEM's output, kept for vector tests
};

Result<HpkeSender> hpke_setup_base_sender(const HpkeSuite& suite, ByteView recipient_public_key, ByteView info,
                                          RandomSource& random);
// Deterministic sender, for vectors. ikm_e is what the published vectors call ikmE:
// DHKEM derives the ephemeral key pair from it by DeriveKeyPair; X-Wing takes it as the
// 64-byte encapsulation seed itself.
Result<HpkeSender> hpke_setup_base_sender_derand(const HpkeSuite& suite, ByteView recipient_public_key,
                                                 ByteView info, ByteView ikm_e);
// Fails with DecryptionFailed when the KEM rejects enc (wrong size, low-order point).
Result<HpkeContext> hpke_setup_base_receiver(const HpkeSuite& suite, ByteView private_key, ByteView enc,
                                             ByteView info);

struct HpkeCiphertext {
  Bytes enc;
  Bytes ciphertext;
};

// Single-shot SealBase / OpenBase. Open fails with DecryptionFailed for every bad input
// (enc, ciphertext, key, info, aad).
Result<HpkeCiphertext> hpke_seal_base(const HpkeSuite& suite, ByteView recipient_public_key, ByteView info,
                                      ByteView aad, ByteView plaintext, RandomSource& random);
Result<Bytes> hpke_open_base(const HpkeSuite& suite, ByteView private_key, ByteView enc, ByteView info,
                             ByteView aad, ByteView ciphertext);

struct HpkeExported {
  Bytes enc;
  SecretBytes secret;
};
// Single-shot SendExport / ReceiveExport.
Result<HpkeExported> hpke_send_export(const HpkeSuite& suite, ByteView recipient_public_key, ByteView info,
                                      ByteView exporter_context, std::size_t length, RandomSource& random);
Result<SecretBytes> hpke_receive_export(const HpkeSuite& suite, ByteView private_key, ByteView enc, ByteView info,
                                        ByteView exporter_context, std::size_t length);

}  // namespace melvok_crypto::primitives
