// X-Wing: ML-KEM-768 and X25519 behind one SHA3-256 combiner.
#include "melvok-crypto/primitives/xwing.hpp"

#include <cstring>
#include <memory>

#include "melvok-crypto/primitives/keccak.hpp"
#include "melvok-crypto/primitives/mlkem_internal.hpp"
#include "melvok-crypto/primitives/x25519.hpp"

namespace melvok_crypto::primitives {

namespace {

namespace mk = mlkem_detail;

// The ASCII label \.//^\, hashed last.
constexpr std::uint8_t kLabel[6] = {0x5c, 0x2e, 0x2f, 0x2f, 0x5e, 0x5c};

constexpr std::size_t kMlKemPk = mk::kEncapsKeyBytes;
constexpr std::size_t kMlKemCt = mk::kCiphertextBytes;

// The private key expanded: ML-KEM key pair in working form and the X25519 half.
struct Expanded {
  mk::PrivateKey sk_m;
  mk::PublicKey pk_m;
  SecretBytes sk_x;
  Bytes pk_x;
};

Status expand(Expanded& out, ByteView seed) {
  if (seed.size() != kXWingPrivateKeySize) return fail(Error::InvalidLength);
  SecretBytes expanded(96);
  Shake256 xof(seed);
  xof.squeeze(expanded);
  mk::keygen(out.sk_m, out.pk_m, expanded.data(), expanded.data() + 32);
  out.sk_x.assign(expanded.begin() + 64, expanded.end());
  auto pk_x = x25519_public_key(out.sk_x);
  if (!pk_x) return std::unexpected(pk_x.error());
  out.pk_x = std::move(*pk_x);
  return {};
}

SecretBytes combine(ByteView ss_m, ByteView ss_x, ByteView ct_x, ByteView pk_x) {
  Sha3_256 h;
  h.absorb(ss_m);
  h.absorb(ss_x);
  h.absorb(ct_x);
  h.absorb(pk_x);
  h.absorb(ByteView(kLabel, sizeof kLabel));
  auto digest = h.finish();
  SecretBytes out(digest.begin(), digest.end());
  secure_zero(digest.data(), digest.size());
  return out;
}

}  // namespace

Result<XWingKeyPair> xwing_keygen_derand(ByteView seed) {
  auto ex = std::make_unique<Expanded>();
  if (auto st = expand(*ex, seed); !st) return std::unexpected(st.error());
  XWingKeyPair out;
  out.private_key = to_secret(seed);
  out.public_key.reserve(kXWingPublicKeySize);
  out.public_key.assign(ex->pk_m.bytes, ex->pk_m.bytes + kMlKemPk);
  out.public_key.insert(out.public_key.end(), ex->pk_x.begin(), ex->pk_x.end());
  return out;
}

Result<XWingKeyPair> xwing_keygen(RandomSource& random) {
  auto seed = random.secret_bytes(kXWingPrivateKeySize);
  if (!seed) return std::unexpected(seed.error());
  return xwing_keygen_derand(*seed);
}

Result<Bytes> xwing_public_key(ByteView private_key) {
  auto kp = xwing_keygen_derand(private_key);
  if (!kp) return std::unexpected(kp.error());
  return std::move(kp->public_key);
}

Result<XWingKeyPair> xwing_derive_keypair(ByteView ikm) {
  SecretBytes seed(kXWingPrivateKeySize);
  Shake256 xof(ikm);
  xof.squeeze(seed);
  return xwing_keygen_derand(seed);
}

Result<XWingEncapsulation> xwing_encaps_derand(ByteView public_key, ByteView eseed) {
  if (public_key.size() != kXWingPublicKeySize || eseed.size() != kXWingEncapsSeedSize) {
    return fail(Error::InvalidLength);
  }
  const ByteView pk_m = public_key.first(kMlKemPk);
  const ByteView pk_x = public_key.subspan(kMlKemPk);
  if (!mk::encaps_key_modulus_ok(pk_m.data())) return fail(Error::InvalidPublicKey);
  const ByteView m = eseed.first(32);
  const ByteView ek_x = eseed.subspan(32);

  auto ct_x = x25519_public_key(ek_x);
  if (!ct_x) return std::unexpected(ct_x.error());
  // A low-order pk_X would make ss_X all zero; no honest key is one, so it is refused.
  auto ss_x = x25519(ek_x, pk_x);
  if (!ss_x) return std::unexpected(ss_x.error());

  auto pk = std::make_unique<mk::PublicKey>();
  mk::public_key_from_bytes(*pk, pk_m.data(), true);
  XWingEncapsulation out;
  out.ciphertext.assign(kXWingCiphertextSize, 0);
  SecretBytes ss_m(32);
  mk::encaps(out.ciphertext.data(), ss_m.data(), *pk, m.data());
  std::memcpy(out.ciphertext.data() + kMlKemCt, ct_x->data(), 32);
  out.shared_secret = combine(ss_m, *ss_x, *ct_x, pk_x);
  return out;
}

Result<XWingEncapsulation> xwing_encaps(ByteView public_key, RandomSource& random) {
  auto eseed = random.secret_bytes(kXWingEncapsSeedSize);
  if (!eseed) return std::unexpected(eseed.error());
  return xwing_encaps_derand(public_key, *eseed);
}

Result<SecretBytes> xwing_decaps(ByteView private_key, ByteView ciphertext) {
  if (private_key.size() != kXWingPrivateKeySize || ciphertext.size() != kXWingCiphertextSize) {
    return fail(Error::InvalidLength);
  }
  auto ex = std::make_unique<Expanded>();
  if (auto st = expand(*ex, private_key); !st) return std::unexpected(st.error());
  const ByteView ct_m = ciphertext.first(kMlKemCt);
  const ByteView ct_x = ciphertext.subspan(kMlKemCt);
  SecretBytes ss_m(32);
  mk::decaps(ss_m.data(), ex->sk_m, ex->pk_m, ct_m.data());
  // Only a forged ct_X can be a low-order point; refusing it makes the open fail.
  auto ss_x = x25519(ex->sk_x, ct_x);
  if (!ss_x) return std::unexpected(ss_x.error());
  return combine(ss_m, *ss_x, ct_x, ex->pk_x);
}

}  // namespace melvok_crypto::primitives
