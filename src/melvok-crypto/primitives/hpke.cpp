// HPKE base mode (RFC 9180).
#include "melvok-crypto/primitives/hpke.hpp"

#include <limits>

#include "melvok-crypto/primitives/keccak.hpp"
#include "melvok-crypto/primitives/x25519.hpp"
#include "melvok-crypto/primitives/xwing.hpp"

namespace melvok_crypto::primitives {

namespace {

constexpr std::string_view kVersionLabel = "HPKE-v1";

void put_u16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

void append(Bytes& out, ByteView data) { out.insert(out.end(), data.begin(), data.end()); }
void append(Bytes& out, std::string_view text) { append(out, as_bytes(text)); }

HashAlg kdf_hash(HpkeKdf kdf) { return kdf == HpkeKdf::HkdfSha512 ? HashAlg::Sha512 : HashAlg::Sha256; }

bool one_stage(HpkeKdf kdf) { return kdf == HpkeKdf::Shake256; }

// Nh of the suite's KDF.
std::size_t kdf_size(HpkeKdf kdf) { return one_stage(kdf) ? 64 : hash_size(kdf_hash(kdf)); }

void put_prefixed(Bytes& out, ByteView data) {
  put_u16(out, static_cast<std::uint16_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
}

AeadAlg aead_alg(HpkeAead aead) {
  return aead == HpkeAead::Aes128Gcm ? AeadAlg::Aes128Gcm : AeadAlg::ChaCha20Poly1305;
}

// "KEM" || kem_id, for DHKEM's own derivations (always HKDF-SHA256 here).
Bytes kem_suite_id(std::uint16_t kem_id) {
  Bytes id;
  append(id, std::string_view("KEM"));
  put_u16(id, kem_id);
  return id;
}

SecretBytes labeled_extract(HashAlg alg, ByteView suite_id, ByteView salt, std::string_view label, ByteView ikm) {
  SecretBytes labeled;
  labeled.reserve(kVersionLabel.size() + suite_id.size() + label.size() + ikm.size());
  labeled.insert(labeled.end(), kVersionLabel.begin(), kVersionLabel.end());
  labeled.insert(labeled.end(), suite_id.begin(), suite_id.end());
  labeled.insert(labeled.end(), label.begin(), label.end());
  labeled.insert(labeled.end(), ikm.begin(), ikm.end());
  return hkdf_extract(alg, salt, labeled);
}

Result<SecretBytes> labeled_expand(HashAlg alg, ByteView suite_id, ByteView prk, std::string_view label,
                                   ByteView info, std::size_t length) {
  if (length > 0xFFFF) return fail(Error::InvalidLength);
  Bytes labeled;
  put_u16(labeled, static_cast<std::uint16_t>(length));
  append(labeled, kVersionLabel);
  append(labeled, suite_id);
  append(labeled, label);
  append(labeled, info);
  return hkdf_expand(alg, prk, labeled, length);
}

// LabeledDerive of a one-stage KDF (SHAKE256):
// Derive(ikm || "HPKE-v1" || suite_id || lengthPrefixed(label) || I2OSP(L, 2) || context, L).
Result<SecretBytes> labeled_derive(ByteView suite_id, ByteView ikm, std::string_view label, ByteView context,
                                   std::size_t length) {
  if (length > 0xFFFF || label.size() > 0xFFFF) return fail(Error::InvalidLength);
  Bytes tail;
  append(tail, kVersionLabel);
  append(tail, suite_id);
  put_prefixed(tail, as_bytes(label));
  put_u16(tail, static_cast<std::uint16_t>(length));
  append(tail, context);
  Shake256 xof(ikm);
  xof.absorb(tail);
  SecretBytes out(length);
  xof.squeeze(out);
  return out;
}

// DHKEM(X25519, HKDF-SHA256).
constexpr std::uint16_t kDhKemId = static_cast<std::uint16_t>(HpkeKem::DhKemX25519HkdfSha256);

Result<HpkeKeyPair> dhkem_derive(ByteView ikm) {
  const Bytes sid = kem_suite_id(kDhKemId);
  const SecretBytes prk = labeled_extract(HashAlg::Sha256, sid, {}, "dkp_prk", ikm);
  auto sk = labeled_expand(HashAlg::Sha256, sid, prk, "sk", {}, kX25519KeySize);
  if (!sk) return std::unexpected(sk.error());
  auto pk = x25519_public_key(*sk);
  if (!pk) return std::unexpected(pk.error());
  return HpkeKeyPair{std::move(*sk), std::move(*pk)};
}

Result<SecretBytes> dhkem_extract_and_expand(ByteView dh, ByteView enc, ByteView pk_r) {
  const Bytes sid = kem_suite_id(kDhKemId);
  const SecretBytes prk = labeled_extract(HashAlg::Sha256, sid, {}, "eae_prk", dh);
  const Bytes kem_context = concat({enc, pk_r});
  return labeled_expand(HashAlg::Sha256, sid, prk, "shared_secret", kem_context, 32);
}

struct Encapsulated {
  Bytes enc;
  SecretBytes shared_secret;
};

Result<Encapsulated> dhkem_encap(ByteView pk_r, const HpkeKeyPair& ephemeral) {
  if (pk_r.size() != kX25519KeySize) return fail(Error::InvalidLength);
  auto dh = x25519(ephemeral.private_key, pk_r);
  if (!dh) return std::unexpected(dh.error());
  auto ss = dhkem_extract_and_expand(*dh, ephemeral.public_key, pk_r);
  if (!ss) return std::unexpected(ss.error());
  return Encapsulated{ephemeral.public_key, std::move(*ss)};
}

Result<SecretBytes> dhkem_decap(ByteView enc, ByteView sk_r) {
  if (enc.size() != kX25519KeySize || sk_r.size() != kX25519KeySize) return fail(Error::InvalidLength);
  auto dh = x25519(sk_r, enc);
  if (!dh) return std::unexpected(dh.error());
  auto pk_r = x25519_public_key(sk_r);
  if (!pk_r) return std::unexpected(pk_r.error());
  return dhkem_extract_and_expand(*dh, enc, *pk_r);
}

// X-Wing DeriveKeyPair by the suite's rule.
Result<HpkeKeyPair> xwing_derive(const HpkeSuite& suite, ByteView ikm) {
  SecretBytes seed(kXWingPrivateKeySize);
  if (suite.xwing_derive == XWingDeriveRule::XWingDraft) {
    Shake256 xof(ikm);
    xof.squeeze(seed);
  } else {
    // LabeledDerive(ikm, "DeriveKeyPair", "", 32) with the KEM's suite_id, over SHAKE256.
    auto derived = labeled_derive(kem_suite_id(suite.kem_id), ikm, "DeriveKeyPair", {}, kXWingPrivateKeySize);
    if (!derived) return std::unexpected(derived.error());
    seed = std::move(*derived);
  }
  auto kp = xwing_keygen_derand(seed);
  if (!kp) return std::unexpected(kp.error());
  return HpkeKeyPair{std::move(kp->private_key), std::move(kp->public_key)};
}

Result<Encapsulated> encap_derand(const HpkeSuite& suite, ByteView pk_r, ByteView ikm_e) {
  if (suite.kem == HpkeKem::DhKemX25519HkdfSha256) {
    auto eph = dhkem_derive(ikm_e);
    if (!eph) return std::unexpected(eph.error());
    return dhkem_encap(pk_r, *eph);
  }
  if (suite.kem == HpkeKem::XWing) {
    auto e = xwing_encaps_derand(pk_r, ikm_e);
    if (!e) return std::unexpected(e.error());
    return Encapsulated{std::move(e->ciphertext), std::move(e->shared_secret)};
  }
  return fail(Error::UnsupportedAlgorithm);
}

Result<SecretBytes> decap(const HpkeSuite& suite, ByteView enc, ByteView sk_r) {
  if (suite.kem == HpkeKem::DhKemX25519HkdfSha256) return dhkem_decap(enc, sk_r);
  if (suite.kem == HpkeKem::XWing) return xwing_decaps(sk_r, enc);
  return fail(Error::UnsupportedAlgorithm);
}

std::size_t ephemeral_seed_size(const HpkeSuite& suite) {
  return suite.kem == HpkeKem::XWing ? kXWingEncapsSeedSize : kX25519KeySize;
}

bool suite_known(const HpkeSuite& s) {
  const bool kem = s.kem == HpkeKem::DhKemX25519HkdfSha256 || s.kem == HpkeKem::XWing;
  const bool kdf = s.kdf == HpkeKdf::HkdfSha256 || s.kdf == HpkeKdf::HkdfSha512 || s.kdf == HpkeKdf::Shake256;
  const bool aead = s.aead == HpkeAead::Aes128Gcm || s.aead == HpkeAead::ChaCha20Poly1305;
  return kem && kdf && aead;
}

}  // namespace

Bytes hpke_suite_id(const HpkeSuite& s) {
  Bytes id;
  append(id, std::string_view("HPKE"));
  put_u16(id, s.kem_id);
  put_u16(id, static_cast<std::uint16_t>(s.kdf));
  put_u16(id, static_cast<std::uint16_t>(s.aead));
  return id;
}

std::size_t hpke_public_key_size(const HpkeSuite& suite) noexcept {
  return suite.kem == HpkeKem::XWing ? kXWingPublicKeySize : kX25519KeySize;
}
std::size_t hpke_private_key_size(const HpkeSuite& suite) noexcept {
  return suite.kem == HpkeKem::XWing ? kXWingPrivateKeySize : kX25519KeySize;
}
std::size_t hpke_enc_size(const HpkeSuite& suite) noexcept {
  return suite.kem == HpkeKem::XWing ? kXWingCiphertextSize : kX25519KeySize;
}

Result<HpkeKeyPair> hpke_derive_keypair(const HpkeSuite& suite, ByteView ikm) {
  if (suite.kem == HpkeKem::DhKemX25519HkdfSha256) return dhkem_derive(ikm);
  if (suite.kem == HpkeKem::XWing) return xwing_derive(suite, ikm);
  return fail(Error::UnsupportedAlgorithm);
}

Result<HpkeKeyPair> hpke_generate_keypair(const HpkeSuite& suite, RandomSource& random) {
  auto ikm = random.secret_bytes(32);
  if (!ikm) return std::unexpected(ikm.error());
  return hpke_derive_keypair(suite, *ikm);
}

Result<Bytes> hpke_public_key(const HpkeSuite& suite, ByteView private_key) {
  if (suite.kem == HpkeKem::DhKemX25519HkdfSha256) return x25519_public_key(private_key);
  if (suite.kem == HpkeKem::XWing) return xwing_public_key(private_key);
  return fail(Error::UnsupportedAlgorithm);
}

Result<HpkeContext> hpke_key_schedule(const HpkeSuite& suite, ByteView shared_secret, ByteView info) {
  if (!suite_known(suite)) return fail(Error::UnsupportedAlgorithm);
  const Bytes sid = hpke_suite_id(suite);
  if (one_stage(suite.kdf)) {
    // One LabeledDerive gives key || base_nonce || exporter_secret.
    if (info.size() > 0xFFFF || shared_secret.size() > 0xFFFF) return fail(Error::InvalidLength);
    SecretBytes secrets;
    secrets.assign({0, 0});  // lengthPrefixed(psk = "")
    secrets.push_back(static_cast<std::uint8_t>(shared_secret.size() >> 8));
    secrets.push_back(static_cast<std::uint8_t>(shared_secret.size()));
    secrets.insert(secrets.end(), shared_secret.begin(), shared_secret.end());
    Bytes context{0x00, 0x00, 0x00};  // mode_base, lengthPrefixed(psk_id = "")
    put_prefixed(context, info);
    const AeadAlg aead = aead_alg(suite.aead);
    const std::size_t nk = aead_key_size(aead), nn = aead_nonce_size(aead), nh = kdf_size(suite.kdf);
    auto secret = labeled_derive(sid, secrets, "secret", context, nk + nn + nh);
    if (!secret) return std::unexpected(secret.error());
    HpkeContext ctx;
    ctx.key_.assign(secret->begin(), secret->begin() + static_cast<std::ptrdiff_t>(nk));
    ctx.base_nonce_.assign(secret->begin() + static_cast<std::ptrdiff_t>(nk),
                           secret->begin() + static_cast<std::ptrdiff_t>(nk + nn));
    ctx.exporter_secret_.assign(secret->begin() + static_cast<std::ptrdiff_t>(nk + nn), secret->end());
    ctx.suite_ = suite;
    return ctx;
  }
  const HashAlg h = kdf_hash(suite.kdf);
  const SecretBytes psk_id_hash = labeled_extract(h, sid, {}, "psk_id_hash", {});
  const SecretBytes info_hash = labeled_extract(h, sid, {}, "info_hash", info);
  Bytes context;
  context.push_back(0x00);  // mode_base
  append(context, psk_id_hash);
  append(context, info_hash);
  const SecretBytes secret = labeled_extract(h, sid, shared_secret, "secret", {});
  const AeadAlg aead = aead_alg(suite.aead);
  auto key = labeled_expand(h, sid, secret, "key", context, aead_key_size(aead));
  auto nonce = labeled_expand(h, sid, secret, "base_nonce", context, aead_nonce_size(aead));
  auto exporter = labeled_expand(h, sid, secret, "exp", context, hash_size(h));
  if (!key || !nonce || !exporter) return fail(Error::BackendFailure);
  HpkeContext ctx;
  ctx.key_ = std::move(*key);
  ctx.base_nonce_ = std::move(*nonce);
  ctx.exporter_secret_ = std::move(*exporter);
  ctx.suite_ = suite;
  return ctx;
}

namespace {
// base_nonce XOR I2OSP(seq, Nn)
SecretBytes sequence_nonce(ByteView base, std::uint64_t seq) {
  SecretBytes nonce(base.begin(), base.end());
  for (std::size_t i = 0; i < 8; ++i) nonce[nonce.size() - 1 - i] ^= static_cast<std::uint8_t>(seq >> (8 * i));
  return nonce;
}
}  // namespace

Result<Bytes> HpkeContext::seal(ByteView aad, ByteView plaintext) {
  if (seq_ == std::numeric_limits<std::uint64_t>::max()) return fail(Error::MessageLimitReached);
  auto ct = aead_seal(aead_alg(suite_.aead), key_, sequence_nonce(base_nonce_, seq_), aad, plaintext);
  if (!ct) return std::unexpected(ct.error());
  ++seq_;
  return ct;
}

Result<Bytes> HpkeContext::open(ByteView aad, ByteView ciphertext) {
  if (seq_ == std::numeric_limits<std::uint64_t>::max()) return fail(Error::MessageLimitReached);
  auto pt = aead_open(aead_alg(suite_.aead), key_, sequence_nonce(base_nonce_, seq_), aad, ciphertext);
  if (!pt) return std::unexpected(pt.error());
  ++seq_;
  return pt;
}

Result<SecretBytes> HpkeContext::export_secret(ByteView exporter_context, std::size_t length) const {
  if (one_stage(suite_.kdf)) {
    return labeled_derive(hpke_suite_id(suite_), exporter_secret_, "sec", exporter_context, length);
  }
  const HashAlg h = kdf_hash(suite_.kdf);
  if (length > 255 * hash_size(h)) return fail(Error::InvalidLength);
  return labeled_expand(h, hpke_suite_id(suite_), exporter_secret_, "sec", exporter_context, length);
}

Result<HpkeSender> hpke_setup_base_sender_derand(const HpkeSuite& suite, ByteView recipient_public_key,
                                                 ByteView info, ByteView ikm_e) {
  if (!suite_known(suite)) return fail(Error::UnsupportedAlgorithm);
  auto e = encap_derand(suite, recipient_public_key, ikm_e);
  if (!e) return std::unexpected(e.error());
  auto ctx = hpke_key_schedule(suite, e->shared_secret, info);
  if (!ctx) return std::unexpected(ctx.error());
  return HpkeSender{std::move(e->enc), std::move(*ctx), std::move(e->shared_secret)};
}

Result<HpkeSender> hpke_setup_base_sender(const HpkeSuite& suite, ByteView recipient_public_key, ByteView info,
                                          RandomSource& random) {
  auto ikm = random.secret_bytes(ephemeral_seed_size(suite));
  if (!ikm) return std::unexpected(ikm.error());
  return hpke_setup_base_sender_derand(suite, recipient_public_key, info, *ikm);
}

Result<HpkeContext> hpke_setup_base_receiver(const HpkeSuite& suite, ByteView private_key, ByteView enc,
                                             ByteView info) {
  if (!suite_known(suite)) return fail(Error::UnsupportedAlgorithm);
  auto ss = decap(suite, enc, private_key);
  if (!ss) return fail(Error::DecryptionFailed);
  return hpke_key_schedule(suite, *ss, info);
}

Result<HpkeCiphertext> hpke_seal_base(const HpkeSuite& suite, ByteView recipient_public_key, ByteView info,
                                      ByteView aad, ByteView plaintext, RandomSource& random) {
  auto s = hpke_setup_base_sender(suite, recipient_public_key, info, random);
  if (!s) return std::unexpected(s.error());
  auto ct = s->context.seal(aad, plaintext);
  if (!ct) return std::unexpected(ct.error());
  return HpkeCiphertext{std::move(s->enc), std::move(*ct)};
}

Result<Bytes> hpke_open_base(const HpkeSuite& suite, ByteView private_key, ByteView enc, ByteView info,
                             ByteView aad, ByteView ciphertext) {
  auto ctx = hpke_setup_base_receiver(suite, private_key, enc, info);
  if (!ctx) return std::unexpected(ctx.error());
  auto pt = ctx->open(aad, ciphertext);
  if (!pt) return fail(Error::DecryptionFailed);
  return pt;
}

Result<HpkeExported> hpke_send_export(const HpkeSuite& suite, ByteView recipient_public_key, ByteView info,
                                      ByteView exporter_context, std::size_t length, RandomSource& random) {
  auto s = hpke_setup_base_sender(suite, recipient_public_key, info, random);
  if (!s) return std::unexpected(s.error());
  auto secret = s->context.export_secret(exporter_context, length);
  if (!secret) return std::unexpected(secret.error());
  return HpkeExported{std::move(s->enc), std::move(*secret)};
}

Result<SecretBytes> hpke_receive_export(const HpkeSuite& suite, ByteView private_key, ByteView enc, ByteView info,
                                        ByteView exporter_context, std::size_t length) {
  auto ctx = hpke_setup_base_receiver(suite, private_key, enc, info);
  if (!ctx) return std::unexpected(ctx.error());
  return ctx->export_secret(exporter_context, length);
}

}  // namespace melvok_crypto::primitives
