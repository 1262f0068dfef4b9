/*
 * Checks the X-Wing hybrid KEM against published vectors and against its own rules for bad input.
 * The vector tests feed fixed seeds to the derandomised key generation and encapsulation, so that
 * each output can be compared byte for byte, and then decapsulate. The remaining tests alter one
 * input at a time, starting from the first JSON vector, or run the randomised calls and require
 * both sides to agree on the secret.
 */
#include "melvok-crypto/primitives/xwing.hpp"

#include <gtest/gtest.h>

#include <cctype>

#include "melvok-crypto/primitives/keccak.hpp"
#include "melvok-crypto/primitives/x25519.hpp"
#include "test_util.hpp"

namespace melvok_crypto::primitives {
namespace {

using test::hex;
using test::hexs;
using test::ok;

TEST(XWing, PublishedVectors) {
  const auto doc = test::load_json("xwing/xwing-kem-test-vectors.json");
  ASSERT_EQ(doc.size(), 3u);
  for (const auto& v : doc) {
    const auto kp = ok(xwing_keygen_derand(hex(v.at("seed"))));
    EXPECT_EQ(hexs(kp.private_key), hexs(hex(v.at("sk"))));
    EXPECT_EQ(hexs(kp.public_key), hexs(hex(v.at("pk"))));
    const auto e = ok(xwing_encaps_derand(kp.public_key, hex(v.at("eseed"))));
    EXPECT_EQ(hexs(e.ciphertext), hexs(hex(v.at("ct"))));
    EXPECT_EQ(hexs(e.shared_secret), hexs(hex(v.at("ss"))));
    // Decapsulates the published ciphertext, not the one just computed, so this result does not
    // depend on encapsulation being right.
    EXPECT_EQ(hexs(ok(xwing_decaps(kp.private_key, hex(v.at("ct"))))), hexs(hex(v.at("ss"))));
    EXPECT_EQ(hexs(ok(xwing_public_key(kp.private_key))), hexs(kp.public_key));
  }
}

// The same vectors as printed in the draft's appendix (the text file).
TEST(XWing, PublishedVectorsTextForm) {
  const auto text = melvok_test::read_vector_file("xwing/xwing-kem-test-vectors.txt");
  // A field starts at the line's first column ("name  hex..." or "name" alone); indented
  // lines continue it.
  std::vector<std::pair<std::string, std::string>> fields;
  std::string name, value;
  for (const auto& line : test::lines(text)) {
    std::size_t from = 0;
    // lines() drops empty lines, so line[0] exists. A line that starts in the first column closes
    // the field before it and opens a new one.
    if (line[0] != ' ' && line[0] != '\t') {
      if (!name.empty()) fields.emplace_back(name, value);
      from = line.find_first_of(" \t");
      name = line.substr(0, from);
      value.clear();
      // A name alone on its line has no value yet; without this, the loop below would start at
      // npos.
      if (from == std::string::npos) continue;
    }
    for (std::size_t i = from; i < line.size(); ++i) {
      // Keeps the hex digits and drops the indentation and spacing, which joins a value that runs
      // over several lines.
      if (std::isxdigit(static_cast<unsigned char>(line[i]))) value += line[i];
    }
  }
  // The last field has no following name to close it, so it is stored after the loop.
  if (!name.empty()) fields.emplace_back(name, value);
  int checked = 0;
  Bytes seed, eseed, pk, ct, ss;
  for (const auto& [n, v] : fields) {
    if (n == "seed") seed = hex(v);
    if (n == "eseed") eseed = hex(v);
    if (n == "pk") pk = hex(v);
    if (n == "ct") ct = hex(v);
    // The secret serves as the end of a vector, so seed, eseed, pk and ct must come before it in
    // the file. A different field order would check against values of the previous vector.
    if (n == "ss") {
      ss = hex(v);
      const auto kp = ok(xwing_keygen_derand(seed));
      EXPECT_EQ(hexs(kp.public_key), hexs(pk));
      const auto e = ok(xwing_encaps_derand(pk, eseed));
      EXPECT_EQ(hexs(e.ciphertext), hexs(ct));
      EXPECT_EQ(hexs(e.shared_secret), hexs(ss));
      // The 32-byte seed itself is passed as the private key.
      EXPECT_EQ(hexs(ok(xwing_decaps(seed, ct))), hexs(ss));
      ++checked;
    }
  }
  EXPECT_EQ(checked, 3);
}

// A flipped byte anywhere in the ciphertext never yields the real secret: in the ML-KEM part
// it gives the implicit-rejection secret, in the X25519 part a different DH value.
TEST(XWing, TamperedCiphertextNeverYieldsTheSecret) {
  const auto doc = test::load_json("xwing/xwing-kem-test-vectors.json");
  const Bytes sk = hex(doc[0].at("sk"));
  const Bytes ct = hex(doc[0].at("ct"));
  const Bytes ss = hex(doc[0].at("ss"));
  for (std::size_t i = 0; i < ct.size(); ++i) {
    Bytes bad = ct;
    bad[i] ^= 0x04;
    const auto r = xwing_decaps(sk, bad);
    // Both outcomes are allowed: a secret that differs from the real one, or a refusal, which may
    // only be InvalidPublicKey. A wrong length or any other error would fail the test.
    if (r) {
      ASSERT_NE(hexs(*r), hexs(ss)) << "byte " << i;
    } else {
      EXPECT_EQ(r.error(), Error::InvalidPublicKey) << "byte " << i;
    }
  }
}

TEST(XWing, DeriveKeyPairUsesShake256OfIkm) {
  const Bytes ikm = hex("00112233445566778899aabbccddeeff");
  const auto kp = ok(xwing_derive_keypair(ikm));
  // The first 32 bytes of SHAKE256 over the input are the private key itself, and the public key
  // must be the one that this seed generates.
  EXPECT_EQ(hexs(kp.private_key), hexs(shake256(ikm, 32)));
  EXPECT_EQ(hexs(kp.public_key), hexs(ok(xwing_keygen_derand(shake256(ikm, 32))).public_key));
}

TEST(XWing, BadKeysAndSizesAreRefused) {
  const auto doc = test::load_json("xwing/xwing-kem-test-vectors.json");
  const Bytes pk = hex(doc[0].at("pk"));
  const Bytes eseed = hex(doc[0].at("eseed"));
  // Each of these inputs is one byte short: the full sizes are 32 for the seed, 1216 for the
  // public key, 64 for the encapsulation seed and 1120 for the ciphertext.
  EXPECT_EQ(xwing_keygen_derand(Bytes(31)).error(), Error::InvalidLength);
  EXPECT_EQ(xwing_encaps_derand(ByteView(pk).first(1215), eseed).error(), Error::InvalidLength);
  EXPECT_EQ(xwing_encaps_derand(pk, ByteView(eseed).first(63)).error(), Error::InvalidLength);
  EXPECT_EQ(xwing_decaps(Bytes(32), Bytes(1119)).error(), Error::InvalidLength);
  // A coefficient of the ML-KEM key at q fails the modulus check.
  Bytes bad = pk;
  bad[0] = 0x01;  // 0xd01 = 3329
  // ML-KEM packs 12-bit coefficients low byte first, so the first one is byte 0 plus the low four
  // bits of byte 1 shifted up by 8. The high four bits belong to the second coefficient and are
  // kept.
  bad[1] = static_cast<std::uint8_t>((bad[1] & 0xF0) | 0x0D);
  EXPECT_EQ(xwing_encaps_derand(bad, eseed).error(), Error::InvalidPublicKey);
  // A low-order X25519 half is refused rather than giving an all-zero DH value.
  Bytes low = pk;
  // The X25519 key is the last 32 bytes, after the ML-KEM part, and zero is a low-order point.
  std::fill(low.end() - 32, low.end(), 0);
  EXPECT_EQ(xwing_encaps_derand(low, eseed).error(), Error::InvalidPublicKey);
  Bytes ct = hex(doc[0].at("ct"));
  // The ciphertext ends in the sender's X25519 key, so decapsulation has to refuse the same point.
  std::fill(ct.end() - 32, ct.end(), 0);
  EXPECT_EQ(xwing_decaps(hex(doc[0].at("sk")), ct).error(), Error::InvalidPublicKey);
}

TEST(XWing, RandomisedRoundTrip) {
  // A fixed seed gives the same ten rounds on each run, so a failure can be repeated.
  DeterministicRandom rng(std::uint64_t{0x4d});
  for (int i = 0; i < 10; ++i) {
    const auto kp = ok(xwing_keygen(rng));
    ASSERT_EQ(kp.public_key.size(), kXWingPublicKeySize);
    const auto e = ok(xwing_encaps(kp.public_key, rng));
    ASSERT_EQ(e.ciphertext.size(), kXWingCiphertextSize);
    EXPECT_EQ(hexs(ok(xwing_decaps(kp.private_key, e.ciphertext))), hexs(e.shared_secret));
  }
}

}  // namespace
}  // namespace melvok_crypto::primitives
