/*
 * Checks HPKE in base mode with the X-Wing and X25519 KEMs. Published vectors are followed through
 * every stage: key pair from ikm, encapsulation, key schedule, messages in sequence and exports.
 * Sender setup gives enc and a context, and the receiver rebuilds a matching context from enc, its
 * private key and the same info. Both contexts count messages, so seals and opens must run in the
 * same order. The remaining tests cover the separate KEM id used for MLS, tampering, export
 * without a message, and a refused public key.
 */
#include "melvok-crypto/primitives/hpke.hpp"

#include <gtest/gtest.h>

#include "melvok-crypto/primitives/keccak.hpp"
#include "melvok-crypto/primitives/xwing.hpp"
#include "test_util.hpp"

namespace melvok_crypto::primitives {
namespace {

using test::hex;
using test::hexs;
using test::ok;

// Shares KEM, KDF and AEAD with kHpkeMlsXWing but carries KEM id 0x647a instead of 0x004D. The
// tests below set the two against each other.
constexpr HpkeSuite kXWingStandard = hpke_suite(HpkeKem::XWing, HpkeKdf::HkdfSha256, HpkeAead::ChaCha20Poly1305);

// Both published X-Wing HPKE entries (KEM id 0x647a): HKDF-SHA256 and SHAKE256 as KDF, each
// with ChaCha20-Poly1305, and skRm from ikmR by the HPKE-PQ DeriveKeyPair rule.
TEST(Hpke, XWingPublishedVectors) {
  const auto doc = test::load_json("xwing/hpke-xwing-test-vectors.json");
  ASSERT_EQ(doc.size(), 2u);
  int with_hkdf = 0;
  for (const auto& v : doc) {
    // Mode 0 is base mode, with neither a pre-shared key nor sender authentication, which is what
    // the setup functions used here implement.
    ASSERT_EQ(v.at("mode"), 0);
    ASSERT_EQ(v.at("kem_id"), 0x647a);
    ASSERT_EQ(v.at("aead_id"), 3);
    const auto kdf = static_cast<HpkeKdf>(v.at("kdf_id").get<std::uint16_t>());
    SCOPED_TRACE(static_cast<int>(kdf));
    // Counts the HKDF entry. Together with the size of 2 and the final check for exactly 1, this
    // makes sure the other entry uses the other KDF.
    with_hkdf += kdf == HpkeKdf::HkdfSha256 ? 1 : 0;
    const HpkeSuite suite = hpke_suite(HpkeKem::XWing, kdf, HpkeAead::ChaCha20Poly1305);
    EXPECT_EQ(hexs(hpke_suite_id(suite)), v.at("suite_id").get<std::string>());

    const auto kp = ok(hpke_derive_keypair(suite, hex(v.at("ikmR"))));
    EXPECT_EQ(hexs(kp.private_key), v.at("skRm").get<std::string>());
    EXPECT_EQ(hexs(kp.public_key), v.at("pkRm").get<std::string>());

    const Bytes info = hex(v.at("info"));
    // The derand form takes the encapsulation randomness as an argument. With ikmE from the
    // vector, enc and everything derived from it can be compared byte for byte.
    auto sender = ok(hpke_setup_base_sender_derand(suite, kp.public_key, info, hex(v.at("ikmE"))));
    EXPECT_EQ(hexs(sender.enc), v.at("enc").get<std::string>());
    EXPECT_EQ(hexs(sender.shared_secret), v.at("shared_secret").get<std::string>());
    EXPECT_EQ(hexs(sender.context.key()), v.at("key").get<std::string>());
    EXPECT_EQ(hexs(sender.context.base_nonce()), v.at("base_nonce").get<std::string>());
    EXPECT_EQ(hexs(sender.context.exporter_secret()), v.at("exporter_secret").get<std::string>());

    // The receiver starts from the sender's enc, which was compared with the vector above, so both
    // contexts should hold the same key.
    auto receiver = ok(hpke_setup_base_receiver(suite, kp.private_key, sender.enc, info));
    EXPECT_EQ(hexs(receiver.key()), v.at("key").get<std::string>());
    ASSERT_EQ(v.at("encryptions").size(), 10u);
    std::uint64_t seq = 0;
    for (const auto& e : v.at("encryptions")) {
      // The listed nonce is base_nonce XOR the sequence number.
      Bytes nonce = to_bytes(sender.context.base_nonce());
      // Only the last byte is changed, which is enough while the sequence number stays below 256;
      // here it goes from 0 to 9. seq is the test's own counter, since the contexts keep theirs
      // internally.
      nonce.back() ^= static_cast<std::uint8_t>(seq++);
      EXPECT_EQ(hexs(nonce), e.at("nonce").get<std::string>());
      const Bytes aad = hex(e.at("aad"));
      const Bytes pt = hex(e.at("pt"));
      // Each seal and each open moves its context on by one message. Entries must be handled once
      // each and in the listed order, or the nonces no longer fit.
      EXPECT_EQ(hexs(ok(sender.context.seal(aad, pt))), e.at("ct").get<std::string>());
      EXPECT_EQ(hexs(ok(receiver.open(aad, hex(e.at("ct"))))), hexs(pt));
    }
    ASSERT_EQ(v.at("exports").size(), 5u);
    for (const auto& x : v.at("exports")) {
      // Exports come from the exporter secret and not from the message counter, so they still
      // match after ten opened messages.
      const auto out = ok(receiver.export_secret(hex(x.at("exporter_context")), x.at("L").get<std::size_t>()));
      EXPECT_EQ(hexs(out), x.at("exported_value").get<std::string>());
    }
  }
  EXPECT_EQ(with_hkdf, 1);
}

// One RFC 9180 base mode vector, all values in hex. ikm_e and ikm_r are the inputs, and the rest
// is what each stage must produce from them.
struct Rfc9180Case {
  const char* name;
  HpkeSuite suite;
  const char* ikm_e;
  const char* ikm_r;
  const char* sk_r;
  const char* pk_r;
  const char* enc;
  const char* shared_secret;
  const char* key;
  const char* base_nonce;
  const char* exporter_secret;
  const char* ct0;  // sequence 0, aad "Count-0"
  const char* ct1;  // sequence 1, aad "Count-1"
  const char* export_empty;  // exporter context "", L = 32
  const char* export_zero;   // exporter context 00, L = 32
};

// RFC 9180 appendices A.1.1 and A.2.1 (base mode).
const Rfc9180Case kRfc9180[] = {
    {"A.1.1", kHpkeMlsX25519Aes128, "7268600d403fce431561aef583ee1613527cff655c1343f29812e66706df3234",
     "6db9df30aa07dd42ee5e8181afdb977e538f5e1fec8a06223f33f7013e525037",
     "4612c550263fc8ad58375df3f557aac531d26850903e55a9f23f21d8534e8ac8",
     "3948cfe0ad1ddb695d780e59077195da6c56506b027329794ab02bca80815c4d",
     "37fda3567bdbd628e88668c3c8d7e97d1d1253b6d4ea6d44c150f741f1bf4431",
     "fe0e18c9f024ce43799ae393c7e8fe8fce9d218875e8227b0187c04e7d2ea1fc", "4531685d41d65f03dc48f6b8302c05b0",
     "56d890e5accaaf011cff4b7d", "45ff1c2e220db587171952c0592d5f5ebe103f1561a2614e38f2ffd47e99e3f8",
     "f938558b5d72f1a23810b4be2ab4f84331acc02fc97babc53a52ae8218a355a96d8770ac83d07bea87e13c512a",
     "af2d7e9ac9ae7e270f46ba1f975be53c09f8d875bdc8535458c2494e8a6eab251c03d0c22a56b8ca42c2063b84",
     "3853fe2b4035195a573ffc53856e77058e15d9ea064de3e59f4961d0095250ee",
     "2e8f0b54673c7029649d4eb9d5e33bf1872cf76d623ff164ac185da9e88c21a5"},
    {"A.2.1", kHpkeMlsX25519ChaCha, "909a9b35d3dc4713a5e72a4da274b55d3d3821a37e5d099e74a647db583a904b",
     "1ac01f181fdf9f352797655161c58b75c656a6cc2716dcb66372da835542e1df",
     "8057991eef8f1f1af18f4a9491d16a1ce333f695d4db8e38da75975c4478e0fb",
     "4310ee97d88cc1f088a5576c77ab0cf5c3ac797f3d95139c6c84b5429c59662a",
     "1afa08d3dec047a643885163f1180476fa7ddb54c6a8029ea33f95796bf2ac4a",
     "0bbe78490412b4bbea4812666f7916932b828bba79942424abb65244930d69a7",
     "ad2744de8e17f4ebba575b3f5f5a8fa1f69c2a07f6e7500bc60ca6e3e3ec1c91", "5c4d98150661b848853b547f",
     "a3b010d4994890e2c6968a36f64470d3c824c8f5029942feb11e7a74b2921922",
     "1c5250d8034ec2b784ba2cfd69dbdb8af406cfe3ff938e131f0def8c8b60b4db21993c62ce81883d2dd1b51a28",
     "6b53c051e4199c518de79594e1c4ab18b96f081549d45ce015be002090bb119e85285337cc95ba5f59992dc98c",
     "4bbd6243b8bb54cec311fac9df81841b6fd61f56538a775e7c80a9f40160606e",
     "8c1df14732580e5501b00f82b10a1647b40713191b7c1240ac80e2b68808ba69"},
};

TEST(Hpke, DhKemRfc9180Vectors) {
  const Bytes info = to_bytes(as_bytes("Ode on a Grecian Urn"));
  const Bytes pt = to_bytes(as_bytes("Beauty is truth, truth beauty"));
  for (const auto& c : kRfc9180) {
    SCOPED_TRACE(c.name);
    // Both halves of the recipient key pair come from ikm_r, so a mistake in key derivation shows
    // here before any encapsulation is compared.
    const auto kp = ok(hpke_derive_keypair(c.suite, hex(c.ikm_r)));
    EXPECT_EQ(hexs(kp.private_key), c.sk_r);
    EXPECT_EQ(hexs(kp.public_key), c.pk_r);
    auto sender = ok(hpke_setup_base_sender_derand(c.suite, kp.public_key, info, hex(c.ikm_e)));
    EXPECT_EQ(hexs(sender.enc), c.enc);
    EXPECT_EQ(hexs(sender.shared_secret), c.shared_secret);
    EXPECT_EQ(hexs(sender.context.key()), c.key);
    EXPECT_EQ(hexs(sender.context.base_nonce()), c.base_nonce);
    EXPECT_EQ(hexs(sender.context.exporter_secret()), c.exporter_secret);
    EXPECT_EQ(hexs(ok(sender.context.seal(as_bytes("Count-0"), pt))), c.ct0);
    EXPECT_EQ(hexs(ok(sender.context.seal(as_bytes("Count-1"), pt))), c.ct1);
    // The receiver is fed the enc from the vector and later the listed ciphertexts, so it is
    // tested independently of what the sender above produced.
    auto receiver = ok(hpke_setup_base_receiver(c.suite, kp.private_key, hex(c.enc), info));
    EXPECT_EQ(ok(receiver.open(as_bytes("Count-0"), hex(c.ct0))), pt);
    // Out of order: the second ciphertext needs sequence 1, which the receiver is now at.
    EXPECT_EQ(ok(receiver.open(as_bytes("Count-1"), hex(c.ct1))), pt);
    EXPECT_EQ(hexs(ok(receiver.export_secret({}, 32))), c.export_empty);
    // Bytes{0} is a single zero byte, not an empty buffer. The two exporter contexts must give
    // different secrets.
    EXPECT_EQ(hexs(ok(receiver.export_secret(Bytes{0}, 32))), c.export_zero);
    EXPECT_EQ(hexs(ok(hpke_public_key(c.suite, kp.private_key))), c.pk_r);
  }
}

// The MLS suite 0x004D writes 0x004D into suite_id: the same shared secret gives other keys
// than under 0x647a, and what one seals the other cannot open.
TEST(Hpke, MlsXWingKemIdIsPartOfTheKeySchedule) {
  EXPECT_EQ(kHpkeMlsXWing.kem_id, 0x004D);
  // The id is the ASCII text HPKE (48504b45) followed by KEM 004d, KDF 0001 and AEAD 0003, each as
  // two bytes with the high byte first.
  EXPECT_EQ(hexs(hpke_suite_id(kHpkeMlsXWing)), "48504b45004d00010003");
  // Feeding one shared secret straight into both key schedules leaves the KEM out, so the suite id
  // is the single difference between a and b.
  const Bytes ss(32, 9);
  const auto a = ok(hpke_key_schedule(kHpkeMlsXWing, ss, as_bytes("info")));
  const auto b = ok(hpke_key_schedule(kXWingStandard, ss, as_bytes("info")));
  EXPECT_NE(hexs(a.key()), hexs(b.key()));

  DeterministicRandom rng(std::uint64_t{0x4d});
  const auto kp = ok(hpke_generate_keypair(kHpkeMlsXWing, rng));
  const auto sealed = ok(hpke_seal_base(kHpkeMlsXWing, kp.public_key, as_bytes("i"), {}, as_bytes("hello"), rng));
  EXPECT_EQ(ok(hpke_open_base(kHpkeMlsXWing, kp.private_key, sealed.enc, as_bytes("i"), {}, sealed.ciphertext)),
            to_bytes(as_bytes("hello")));
  // The private key and enc are valid for this suite too, since the KEM is the same. The contexts
  // differ only by the KEM id, so the mismatch surfaces when the tag is checked.
  const auto other = hpke_open_base(kXWingStandard, kp.private_key, sealed.enc, as_bytes("i"), {}, sealed.ciphertext);
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error(), Error::DecryptionFailed);
}

// Node keys of suite 0x004D come from the X-Wing draft rule, the published HPKE vector's
// from the HPKE-PQ rule; both are reachable and they differ.
TEST(Hpke, XWingDeriveKeyPairRules) {
  const Bytes ikm(32, 0x01);
  const auto mls = ok(hpke_derive_keypair(kHpkeMlsXWing, ikm));
  // Under the MLS suite the private key is the first 32 bytes of SHAKE256 over ikm. The public key
  // must agree with xwing_derive_keypair on the same ikm.
  EXPECT_EQ(hexs(mls.private_key), hexs(shake256(ikm, 32)));
  EXPECT_EQ(hexs(mls.public_key), hexs(ok(xwing_derive_keypair(ikm)).public_key));
  // The same ikm under the other KEM id takes the other rule, so choosing the wrong suite constant
  // changes the keys themselves and not just the key schedule.
  const auto pq = ok(hpke_derive_keypair(kXWingStandard, ikm));
  EXPECT_NE(hexs(pq.private_key), hexs(mls.private_key));
}

// Any flipped byte of enc or ciphertext, and any change of info or aad, fails the open.
TEST(Hpke, TamperedMessagesFailToOpen) {
  for (const HpkeSuite& suite : {kHpkeMlsXWing, kHpkeMlsX25519ChaCha, kHpkeMlsX25519Aes128}) {
    // The seed is the KEM id, which keeps runs repeatable. The two X25519 suites share a KEM id
    // and therefore draw the same random stream.
    DeterministicRandom rng(std::uint64_t{static_cast<std::uint64_t>(suite.kem_id)});
    const auto kp = ok(hpke_generate_keypair(suite, rng));
    const Bytes pt(100, 0x61);
    const Bytes info = to_bytes(as_bytes("melvok-link-v1"));
    const Bytes aad = to_bytes(as_bytes("aad"));
    const auto sealed = ok(hpke_seal_base(suite, kp.public_key, info, aad, pt, rng));
    ASSERT_EQ(sealed.enc.size(), hpke_enc_size(suite));
    // The untouched message has to open first. Otherwise the failures below could have some other
    // cause and would prove nothing.
    ASSERT_EQ(ok(hpke_open_base(suite, kp.private_key, sealed.enc, info, aad, sealed.ciphertext)), pt);
    for (std::size_t i = 0; i < sealed.enc.size(); ++i) {
      Bytes enc = sealed.enc;
      enc[i] ^= 0x10;
      // An altered enc does not fail inside the KEM. ML-KEM, for one, answers a bad ciphertext
      // with an unrelated shared secret, so the receiver derives other keys and the tag check
      // reports DecryptionFailed.
      const auto r = hpke_open_base(suite, kp.private_key, enc, info, aad, sealed.ciphertext);
      ASSERT_FALSE(r.has_value()) << "enc byte " << i;
      ASSERT_EQ(r.error(), Error::DecryptionFailed);
    }
    for (std::size_t i = 0; i < sealed.ciphertext.size(); ++i) {
      Bytes ct = sealed.ciphertext;
      ct[i] ^= 0x01;
      ASSERT_FALSE(hpke_open_base(suite, kp.private_key, sealed.enc, info, aad, ct).has_value()) << "ct byte " << i;
    }
    // info enters the key schedule and aad enters the tag, so changing either one fails the open
    // although enc and ciphertext are intact.
    EXPECT_FALSE(hpke_open_base(suite, kp.private_key, sealed.enc, as_bytes("other"), aad, sealed.ciphertext));
    EXPECT_FALSE(hpke_open_base(suite, kp.private_key, sealed.enc, info, {}, sealed.ciphertext));
    // A shortened enc has to fail as an error result. No particular error code is required here.
    EXPECT_FALSE(hpke_open_base(suite, kp.private_key, ByteView(sealed.enc).first(sealed.enc.size() - 1), info, aad,
                                sealed.ciphertext));
    const auto other = ok(hpke_generate_keypair(suite, rng));
    EXPECT_FALSE(hpke_open_base(suite, other.private_key, sealed.enc, info, aad, sealed.ciphertext));
  }
}

TEST(Hpke, SingleShotExportAgrees) {
  for (const HpkeSuite& suite : {kHpkeMlsXWing, kHpkeMlsX25519ChaCha}) {
    DeterministicRandom rng(std::uint64_t{3});
    const auto kp = ok(hpke_generate_keypair(suite, rng));
    // No ciphertext is sent in this mode. The recipient gets enc alone and derives the same 48
    // bytes from it, given equal info and exporter context.
    const auto sent = ok(hpke_send_export(suite, kp.public_key, as_bytes("info"), as_bytes("ctx"), 48, rng));
    EXPECT_EQ(sent.secret.size(), 48u);
    const auto got = ok(hpke_receive_export(suite, kp.private_key, sent.enc, as_bytes("info"), as_bytes("ctx"), 48));
    EXPECT_EQ(hexs(got), hexs(sent.secret));
    // Exports have the same limit as HKDF expansion: 255 blocks of 32 bytes, 8160 in all, so 8161
    // is refused.
    EXPECT_EQ(ok(hpke_key_schedule(suite, Bytes(32), {})).export_secret({}, 255 * 32 + 1).error(),
              Error::InvalidLength);
  }
}

// A DHKEM encapsulation to a low-order point is refused at the sender.
TEST(Hpke, DhKemRefusesLowOrderRecipient) {
  // The refusal happens during setup, so no context or enc is ever returned for such a key. It is
  // reported as InvalidPublicKey, which a sender can tell apart from a failed decryption.
  const auto r = hpke_setup_base_sender_derand(kHpkeMlsX25519ChaCha, Bytes(32, 0), {}, Bytes(32, 5));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), Error::InvalidPublicKey);
}

}  // namespace
}  // namespace melvok_crypto::primitives
