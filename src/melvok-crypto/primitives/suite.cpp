#include "melvok-crypto/primitives/suite.hpp"

#include "melvok-crypto/primitives/primitives.hpp"

namespace melvok_crypto::primitives {

const Suite& Suite::x25519_aes128gcm() {
  static const Suite s(kMlsSuiteX25519Aes128GcmSha256Ed25519, HashAlg::Sha256, AeadAlg::Aes128Gcm,
                       kHpkeMlsX25519Aes128);
  return s;
}

const Suite& Suite::x25519_chacha20poly1305() {
  static const Suite s(kMlsSuiteX25519ChaCha20Poly1305Sha256Ed25519, HashAlg::Sha256, AeadAlg::ChaCha20Poly1305,
                       kHpkeMlsX25519ChaCha);
  return s;
}

const Suite& Suite::xwing_chacha20poly1305() {
  static const Suite s(kMlsSuiteXWingChaCha20Poly1305Sha256Ed25519, HashAlg::Sha256, AeadAlg::ChaCha20Poly1305,
                       kHpkeMlsXWing);
  return s;
}

const Suite* Suite::find(std::uint16_t id) noexcept {
  switch (id) {
    case kMlsSuiteX25519Aes128GcmSha256Ed25519: return &x25519_aes128gcm();
    case kMlsSuiteX25519ChaCha20Poly1305Sha256Ed25519: return &x25519_chacha20poly1305();
    case kMlsSuiteXWingChaCha20Poly1305Sha256Ed25519: return &xwing_chacha20poly1305();
    default: return nullptr;
  }
}

std::size_t Suite::hash_size() const noexcept { return primitives::hash_size(hash_); }
Bytes Suite::hash(ByteView data) const { return primitives::hash(hash_, data); }
Bytes Suite::mac(ByteView key, ByteView data) const { return hmac(hash_, key, data); }

SecretBytes Suite::kdf_extract(ByteView salt, ByteView ikm) const { return hkdf_extract(hash_, salt, ikm); }
Result<SecretBytes> Suite::kdf_expand(ByteView prk, ByteView info, std::size_t length) const {
  return hkdf_expand(hash_, prk, info, length);
}

std::size_t Suite::aead_key_size() const noexcept { return primitives::aead_key_size(aead_); }
std::size_t Suite::aead_nonce_size() const noexcept { return primitives::aead_nonce_size(aead_); }
Result<Bytes> Suite::aead_seal(ByteView key, ByteView nonce, ByteView aad, ByteView plaintext) const {
  return primitives::aead_seal(aead_, key, nonce, aad, plaintext);
}
Result<Bytes> Suite::aead_open(ByteView key, ByteView nonce, ByteView aad, ByteView ciphertext) const {
  return primitives::aead_open(aead_, key, nonce, aad, ciphertext);
}

Result<SignatureKeyPair> Suite::signature_generate(RandomSource& random) const {
  auto kp = ed25519_generate(random);
  if (!kp) return std::unexpected(kp.error());
  return SignatureKeyPair{std::move(kp->private_key), std::move(kp->public_key)};
}

Result<SignatureKeyPair> Suite::signature_keypair_from_private(ByteView private_key) const {
  auto pk = ed25519_public_key(private_key);
  if (!pk) return std::unexpected(pk.error());
  return SignatureKeyPair{to_secret(private_key.first(kEd25519SeedSize)), std::move(*pk)};
}

Result<Bytes> Suite::sign(ByteView private_key, ByteView message) const { return ed25519_sign(private_key, message); }
bool Suite::verify(ByteView public_key, ByteView message, ByteView signature) const {
  return ed25519_verify(public_key, message, signature);
}

std::size_t Suite::hpke_public_key_size() const noexcept { return primitives::hpke_public_key_size(hpke_); }
std::size_t Suite::hpke_private_key_size() const noexcept { return primitives::hpke_private_key_size(hpke_); }
std::size_t Suite::hpke_enc_size() const noexcept { return primitives::hpke_enc_size(hpke_); }

Result<HpkeKeyPair> Suite::hpke_derive_keypair(ByteView ikm) const { return primitives::hpke_derive_keypair(hpke_, ikm); }
Result<HpkeKeyPair> Suite::hpke_generate_keypair(RandomSource& random) const {
  return primitives::hpke_generate_keypair(hpke_, random);
}
Result<HpkeCiphertext> Suite::hpke_seal(ByteView public_key, ByteView info, ByteView aad, ByteView plaintext,
                                        RandomSource& random) const {
  return hpke_seal_base(hpke_, public_key, info, aad, plaintext, random);
}
Result<Bytes> Suite::hpke_open(ByteView private_key, ByteView enc, ByteView info, ByteView aad,
                               ByteView ciphertext) const {
  return hpke_open_base(hpke_, private_key, enc, info, aad, ciphertext);
}
Result<HpkeExported> Suite::hpke_send_export(ByteView public_key, ByteView info, ByteView exporter_context,
                                             std::size_t length, RandomSource& random) const {
  return primitives::hpke_send_export(hpke_, public_key, info, exporter_context, length, random);
}
Result<SecretBytes> Suite::hpke_receive_export(ByteView private_key, ByteView enc, ByteView info,
                                               ByteView exporter_context, std::size_t length) const {
  return primitives::hpke_receive_export(hpke_, private_key, enc, info, exporter_context, length);
}

}  // namespace melvok_crypto::primitives
