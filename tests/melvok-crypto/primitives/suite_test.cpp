/*
 * Checks the cipher-suite objects, which bundle hash, KDF, AEAD, signature and HPKE under one
 * numeric id. Suite::find gives a pointer, null for an id it does not support, and the other calls
 * go through that object. The vector test rebuilds the MLS byte structures by hand with put_vec,
 * so only the primitives are under test. A last test runs each suite's operations against their
 * own inverses, which is how 0x004D is exercised beyond its sizes.
 */
#include "melvok-crypto/primitives/suite.hpp"

#include <gtest/gtest.h>

#include "test_util.hpp"

namespace melvok_crypto::primitives {
namespace {

using test::hex;
using test::hexs;
using test::ok;

TEST(Suite, FindsTheSupportedSuites) {
  for (std::uint16_t id : {0x0001, 0x0003, 0x004D}) {
    const Suite* s = Suite::find(id);
    // ASSERT leaves the test when a suite is missing, so the direct dereferences after the loop
    // are reached only once all three ids have been found.
    ASSERT_NE(s, nullptr) << id;
    EXPECT_EQ(s->id(), id);
    EXPECT_EQ(s->hash_size(), 32u);
    EXPECT_EQ(s->kdf_size(), 32u);
    EXPECT_EQ(s->aead_nonce_size(), 12u);
    EXPECT_EQ(s->signature_scheme(), 0x0807);
  }
  EXPECT_EQ(Suite::find(0x0002), nullptr);
  EXPECT_EQ(Suite::find(0x647a), nullptr);
  EXPECT_EQ(Suite::find(1)->aead_key_size(), 16u);
  EXPECT_EQ(Suite::find(3)->aead_key_size(), 32u);
  const Suite& xw = *Suite::find(0x004D);
  // X-Wing joins ML-KEM-768 with X25519, and the sizes are sums: 1184 + 32 for the public key and
  // 1088 + 32 for the encapsulation. The private key is a 32-byte seed from which both halves are
  // expanded.
  EXPECT_EQ(xw.hpke_public_key_size(), 1216u);
  EXPECT_EQ(xw.hpke_private_key_size(), 32u);
  EXPECT_EQ(xw.hpke_enc_size(), 1120u);
  EXPECT_EQ(xw.hpke().kem_id, kMlsXWingHpkeKemId);
  EXPECT_EQ(Suite::find(3)->hpke_public_key_size(), 32u);
}

// The primitive parts of the MLS crypto-basics vectors for suites 1 and 3: RefHash's hash,
// SignWithLabel's Ed25519, EncryptWithLabel's HPKE open, and external_pub of the key
// schedule (the suite's DeriveKeyPair).
void put_vec(Bytes& out, ByteView data) {
  // MLS variable-length vector prefix; every field here is shorter than 64 bytes or 16383.
  if (data.size() < 64) {
    // The top two bits of the first byte give the size of the length field; 00 means the byte
    // holds the length itself, up to 63.
    out.push_back(static_cast<std::uint8_t>(data.size()));
  } else {
    // The bits 01 mark a two-byte length with 14 usable bits. A length of 300 becomes 0x41 0x2c,
    // and 64, the smallest that comes here, becomes 0x40 0x40. Anything above 16383 would spill
    // into the marker bits.
    out.push_back(static_cast<std::uint8_t>(0x40 | (data.size() >> 8)));
    out.push_back(static_cast<std::uint8_t>(data.size()));
  }
  out.insert(out.end(), data.begin(), data.end());
}

TEST(Suite, MlsCryptoBasicsVectors) {
  const auto doc = test::load_json("mls/crypto-basics.json");
  int checked = 0;
  for (const auto& v : doc) {
    const Suite* s = Suite::find(v.at("cipher_suite").get<std::uint16_t>());
    // The vector file also covers suites that are not supported, and these are passed over. The
    // check after the loop makes sure the skipping did not swallow suites 1 and 3 as well.
    if (s == nullptr) continue;
    SCOPED_TRACE(s->id());
    // RefHash: Hash(struct { label<V>; value<V> }).
    const auto& rh = v.at("ref_hash");
    Bytes ref;
    put_vec(ref, as_bytes(rh.at("label").get<std::string>()));
    put_vec(ref, hex(rh.at("value")));
    EXPECT_EQ(hexs(s->hash(ref)), rh.at("out").get<std::string>());

    // SignWithLabel: Ed25519 over struct { "MLS 1.0 " + label<V>; content<V> }.
    const auto& sw = v.at("sign_with_label");
    Bytes content;
    // The "MLS 1.0 " prefix lies inside the length-prefixed label, so the length counts its 8
    // bytes too. The reference hash above takes the label as given.
    put_vec(content, as_bytes("MLS 1.0 " + sw.at("label").get<std::string>()));
    put_vec(content, hex(sw.at("content")));
    const auto kp = ok(s->signature_keypair_from_private(hex(sw.at("priv"))));
    EXPECT_EQ(hexs(kp.public_key), sw.at("pub").get<std::string>());
    EXPECT_TRUE(s->verify(hex(sw.at("pub")), content, hex(sw.at("signature"))));
    // Ed25519 is deterministic, so our signature is the published one.
    EXPECT_EQ(hexs(ok(s->sign(hex(sw.at("priv")), content))), sw.at("signature").get<std::string>());

    // EncryptWithLabel: SealBase(pk, EncryptContext, "", plaintext).
    const auto& ew = v.at("encrypt_with_label");
    Bytes info;
    put_vec(info, as_bytes("MLS 1.0 " + ew.at("label").get<std::string>()));
    put_vec(info, hex(ew.at("context")));
    // The label and context travel in the info argument, and the additional data is empty. Opening
    // is what can be compared with a vector, since sealing picks a fresh ephemeral key each time.
    const auto pt = ok(s->hpke_open(hex(ew.at("priv")), hex(ew.at("kem_output")), info, {}, hex(ew.at("ciphertext"))));
    EXPECT_EQ(hexs(pt), ew.at("plaintext").get<std::string>());
    EXPECT_EQ(hexs(ok(hpke_public_key(s->hpke(), hex(ew.at("priv"))))), ew.at("pub").get<std::string>());
    ++checked;
  }
  EXPECT_EQ(checked, 2);

  const auto ks = test::load_json("mls/key-schedule.json");
  int epochs = 0;
  for (const auto& v : ks) {
    const Suite* s = Suite::find(v.at("cipher_suite").get<std::uint16_t>());
    if (s == nullptr) continue;
    for (const auto& e : v.at("epochs")) {
      // The key pair must follow from external_secret alone, so that members who share the secret
      // arrive at the same external public key.
      const auto kp = ok(s->hpke_derive_keypair(hex(e.at("external_secret"))));
      EXPECT_EQ(hexs(kp.public_key), e.at("external_pub").get<std::string>());
      ++epochs;
    }
  }
  // Guards against a pass in which no epoch was compared.
  EXPECT_GT(epochs, 0);
}

TEST(Suite, RoundTripsThroughEverySuite) {
  for (std::uint16_t id : {0x0001, 0x0003, 0x004D}) {
    const Suite& s = *Suite::find(id);
    // Seeding with the id gives each suite its own repeatable stream.
    DeterministicRandom rng(std::uint64_t{id});
    const auto sig = ok(s.signature_generate(rng));
    const auto signature = ok(s.sign(sig.private_key, as_bytes("tbs")));
    EXPECT_TRUE(s.verify(sig.public_key, as_bytes("tbs"), signature));
    // The messages differ only in the case of one letter, which is a single bit.
    EXPECT_FALSE(s.verify(sig.public_key, as_bytes("tbS"), signature));

    const Bytes key(s.aead_key_size(), 1), nonce(s.aead_nonce_size(), 2);
    const auto ct = ok(s.aead_seal(key, nonce, as_bytes("aad"), as_bytes("msg")));
    EXPECT_EQ(ok(s.aead_open(key, nonce, as_bytes("aad"), ct)), to_bytes(as_bytes("msg")));

    const auto prk = s.kdf_extract(as_bytes("salt"), as_bytes("ikm"));
    EXPECT_EQ(prk.size(), s.kdf_size());
    // 80 bytes are more than two 32-byte outputs, so the expansion has to chain a third block and
    // cut it to 16 bytes.
    EXPECT_EQ(ok(s.kdf_expand(prk, as_bytes("info"), 80)).size(), 80u);
    EXPECT_EQ(s.mac(as_bytes("k"), as_bytes("d")).size(), s.hash_size());

    const auto kp = ok(s.hpke_generate_keypair(rng));
    EXPECT_EQ(kp.public_key.size(), s.hpke_public_key_size());
    const auto sealed = ok(s.hpke_seal(kp.public_key, as_bytes("ctx"), {}, as_bytes("secret"), rng));
    // The info and additional data must match those used for sealing, because both are bound into
    // the encryption. Seal takes the public key first, while open takes the private key and then
    // the encapsulation.
    EXPECT_EQ(ok(s.hpke_open(kp.private_key, sealed.enc, as_bytes("ctx"), {}, sealed.ciphertext)),
              to_bytes(as_bytes("secret")));
    // The sender gets a secret together with the encapsulation, and no message is encrypted. The
    // receiver reaches the same secret only with the same info, exporter context and length.
    const auto x = ok(s.hpke_send_export(kp.public_key, as_bytes("i"), as_bytes("c"), 32, rng));
    EXPECT_EQ(hexs(ok(s.hpke_receive_export(kp.private_key, x.enc, as_bytes("i"), as_bytes("c"), 32))),
              hexs(x.secret));
  }
}

}  // namespace
}  // namespace melvok_crypto::primitives
