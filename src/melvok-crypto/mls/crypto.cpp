#include "melvok-crypto/mls/crypto.hpp"

#include <string>

#include "melvok-crypto/primitives/hpke.hpp"

namespace melvok_crypto::mls {

namespace {

constexpr std::string_view kLabelPrefix = "MLS 1.0 ";

// label<V> written as "MLS 1.0 " + label without building the string.
void write_label(Writer& w, std::string_view label) {
  w.length(kLabelPrefix.size() + label.size());
  w.fixed(primitives::as_bytes(kLabelPrefix));
  w.fixed(primitives::as_bytes(label));
}

Bytes labeled_pair(std::string_view label, ByteView second) {
  Writer w(kLabelPrefix.size() + label.size() + second.size() + 8);
  write_label(w, label);
  w.opaque(second);
  return w.bytes();
}

}  // namespace

Result<const Suite*> suite_for(std::uint16_t cipher_suite) {
  const Suite* suite = Suite::find(cipher_suite);
  if (suite == nullptr) return fail(Errc::UnsupportedCipherSuite, std::to_string(cipher_suite));
  return suite;
}

Error crypto_error(primitives::Error error) {
  if (error == primitives::Error::DecryptionFailed) return Error{Errc::DecryptionFailed, {}};
  return Error{Errc::CryptoFailure, std::string(primitives::error_name(error))};
}

Bytes ref_hash(const Suite& suite, std::string_view label, ByteView value) {
  Writer w(label.size() + value.size() + 8);
  w.opaque(label);
  w.opaque(value);
  return suite.hash(w.bytes());
}

Result<SecretBytes> expand_with_label(const Suite& suite, ByteView secret, std::string_view label,
                                      ByteView context, std::size_t length) {
  if (length > 0xffff) return fail(Errc::InvalidInput, "length");
  Writer w(kLabelPrefix.size() + label.size() + context.size() + 8);
  w.u16(static_cast<std::uint16_t>(length));
  write_label(w, label);
  w.opaque(context);
  auto out = suite.kdf_expand(secret, w.bytes(), length);
  if (!out) return std::unexpected(crypto_error(out.error()));
  return std::move(*out);
}

Result<SecretBytes> derive_secret(const Suite& suite, ByteView secret, std::string_view label) {
  return expand_with_label(suite, secret, label, {}, suite.kdf_size());
}

Result<SecretBytes> derive_tree_secret(const Suite& suite, ByteView secret, std::string_view label,
                                       std::uint32_t generation, std::size_t length) {
  const std::uint8_t context[4] = {static_cast<std::uint8_t>(generation >> 24),
                                   static_cast<std::uint8_t>(generation >> 16),
                                   static_cast<std::uint8_t>(generation >> 8), static_cast<std::uint8_t>(generation)};
  return expand_with_label(suite, secret, label, context, length);
}

SecretBytes kdf_extract(const Suite& suite, ByteView salt, ByteView ikm) {
  // HKDF treats an empty salt as Nh zero bytes already; MLS passes the zeros explicitly.
  return suite.kdf_extract(salt, ikm);
}

Result<Bytes> sign_with_label(const Suite& suite, ByteView private_key, std::string_view label, ByteView content) {
  auto sig = suite.sign(private_key, labeled_pair(label, content));
  if (!sig) return std::unexpected(crypto_error(sig.error()));
  return std::move(*sig);
}

bool verify_with_label(const Suite& suite, ByteView public_key, std::string_view label, ByteView content,
                       ByteView signature) {
  return suite.verify(public_key, labeled_pair(label, content), signature);
}

Result<HPKECiphertext> encrypt_with_label(const Suite& suite, ByteView public_key, std::string_view label,
                                          ByteView context, ByteView plaintext, RandomSource& random) {
  auto sealed = suite.hpke_seal(public_key, labeled_pair(label, context), {}, plaintext, random);
  if (!sealed) return std::unexpected(crypto_error(sealed.error()));
  return HPKECiphertext{std::move(sealed->enc), std::move(sealed->ciphertext)};
}

Result<SecretBytes> decrypt_with_label(const Suite& suite, ByteView private_key, std::string_view label,
                                       ByteView context, ByteView kem_output, ByteView ciphertext) {
  auto opened = suite.hpke_open(private_key, kem_output, labeled_pair(label, context), {}, ciphertext);
  if (!opened) return std::unexpected(crypto_error(opened.error()));
  SecretBytes out = primitives::to_secret(*opened);
  primitives::secure_zero(*opened);
  return out;
}

Result<HpkeKeyPair> derive_hpke_keypair(const Suite& suite, ByteView ikm) {
  auto kp = suite.hpke_derive_keypair(ikm);
  if (!kp) return std::unexpected(crypto_error(kp.error()));
  return HpkeKeyPair{std::move(kp->private_key), std::move(kp->public_key)};
}

Result<HpkeKeyPair> generate_hpke_keypair(const Suite& suite, RandomSource& random) {
  auto kp = suite.hpke_generate_keypair(random);
  if (!kp) return std::unexpected(crypto_error(kp.error()));
  return HpkeKeyPair{std::move(kp->private_key), std::move(kp->public_key)};
}

Result<Bytes> hpke_public_key_of(const Suite& suite, ByteView private_key) {
  auto pub = primitives::hpke_public_key(suite.hpke(), private_key);
  if (!pub) return std::unexpected(crypto_error(pub.error()));
  return std::move(*pub);
}

Bytes make_key_package_ref(const Suite& suite, ByteView encoded_key_package) {
  return ref_hash(suite, "MLS 1.0 KeyPackage Reference", encoded_key_package);
}

Result<Bytes> key_package_ref(const Suite& suite, const KeyPackage& key_package) {
  MLS_TRY(Bytes encoded, encode(key_package));
  return make_key_package_ref(suite, encoded);
}

Bytes make_proposal_ref(const Suite& suite, ByteView encoded_authenticated_content) {
  return ref_hash(suite, "MLS 1.0 Proposal Reference", encoded_authenticated_content);
}

Bytes mac(const Suite& suite, ByteView key, ByteView data) { return suite.mac(key, data); }

}  // namespace melvok_crypto::mls
