/*
 * Checks ML-KEM-768 key generation, encapsulation and decapsulation against vector files, then
 * against properties the scheme must have. The internal functions take their randomness (d, z and
 * m) as arguments, which is what lets outputs be compared byte for byte; the last test uses the
 * forms that draw from a generator. Two kinds of bad input are kept apart throughout: malformed
 * keys and wrong lengths return an Error, while a well-sized but altered ciphertext still returns
 * a key. Most tests unwrap results with ok() and compare them as hex text.
 */
#include "melvok-crypto/primitives/mlkem.hpp"

#include <gtest/gtest.h>

#include "melvok-crypto/primitives/keccak.hpp"
#include "melvok-crypto/primitives/mlkem_internal.hpp"
#include "test_util.hpp"

namespace melvok_crypto::primitives {
namespace {

using test::hex;
using test::hexs;
using test::ok;

// Finds the first test group with the given function name. The result refers into doc, so the
// caller must keep the document in a variable for as long as it uses the group. A missing group
// throws instead of returning something empty, which would let a test pass without checking
// anything.
const nlohmann::json& group(const nlohmann::json& doc, const std::string& function) {
  for (const auto& g : doc.at("testGroups")) {
    if (g.value("function", "") == function) return g;
  }
  throw std::runtime_error("no test group " + function);
}

TEST(MlKem768, AcvpKeyGen) {
  const auto doc = test::load_json("mlkem/acvp-keyGen-ML-KEM-768.json");
  int count = 0;
  for (const auto& g : doc.at("testGroups")) {
    ASSERT_EQ(g.at("parameterSet"), "ML-KEM-768");
    for (const auto& t : g.at("tests")) {
      const auto kp = ok(mlkem768_keygen_internal(hex(t.at("d")), hex(t.at("z"))));
      // The expected text is decoded and encoded again so that both sides use the same letter
      // case, whatever case the file has.
      EXPECT_EQ(hexs(kp.encaps_key), hexs(hex(t.at("ek")))) << "tcId " << t.at("tcId");
      EXPECT_EQ(hexs(kp.decaps_key), hexs(hex(t.at("dk")))) << "tcId " << t.at("tcId");
      ++count;
    }
  }
  // Without the count, a file with no groups or no tests would pass unnoticed.
  EXPECT_EQ(count, 25);
}

TEST(MlKem768, AcvpEncapsulation) {
  const auto doc = test::load_json("mlkem/acvp-encapDecap-ML-KEM-768.json");
  const auto& tests = group(doc, "encapsulation").at("tests");
  ASSERT_EQ(tests.size(), 25u);
  for (const auto& t : tests) {
    const auto e = ok(mlkem768_encaps_internal(hex(t.at("ek")), hex(t.at("m"))));
    EXPECT_EQ(hexs(e.ciphertext), hexs(hex(t.at("c")))) << "tcId " << t.at("tcId");
    EXPECT_EQ(hexs(e.shared_secret), hexs(hex(t.at("k")))) << "tcId " << t.at("tcId");
  }
}

TEST(MlKem768, AcvpDecapsulationIncludingImplicitRejection) {
  const auto doc = test::load_json("mlkem/acvp-encapDecap-ML-KEM-768.json");
  const auto& tests = group(doc, "decapsulation").at("tests");
  ASSERT_EQ(tests.size(), 10u);
  for (const auto& t : tests) {
    // ok() is applied to rejected ciphertexts too, because implicit rejection hands back a
    // pseudorandom key and no error. Only the comparison with k tells the two outcomes apart.
    const auto k = ok(mlkem768_decaps(hex(t.at("dk")), hex(t.at("c"))));
    EXPECT_EQ(hexs(k), hexs(hex(t.at("k")))) << "tcId " << t.at("tcId");
  }
}

TEST(MlKem768, AcvpDecapsulationKeyCheck) {
  const auto doc = test::load_json("mlkem/acvp-encapDecap-ML-KEM-768.json");
  const auto& tests = group(doc, "decapsulationKeyCheck").at("tests");
  ASSERT_EQ(tests.size(), 10u);
  int passed = 0;
  // The ciphertext is filler of the right length, so the key is the only thing that can make
  // decapsulation fail. With an acceptable key it still yields a value, through implicit
  // rejection.
  const Bytes ct(kMlKem768CiphertextSize, 0x42);
  for (const auto& t : tests) {
    const bool expected = t.at("testPassed").get<bool>();
    const Bytes dk = hex(t.at("dk"));
    // The standalone check and the check inside decapsulation must give the same verdict, so both
    // are held to the same expectation.
    EXPECT_EQ(mlkem768_check_decaps_key(dk), expected) << "tcId " << t.at("tcId");
    const auto k = mlkem768_decaps(dk, ct);
    EXPECT_EQ(k.has_value(), expected) << "tcId " << t.at("tcId");
    if (!expected) {
      EXPECT_EQ(k.error(), Error::InvalidPrivateKey);
    }
    passed += expected ? 1 : 0;
  }
  // Five accepted out of ten shows that both verdicts were exercised; a check that gave one answer
  // for everything could not pass.
  EXPECT_EQ(passed, 5);
}

TEST(MlKem768, AcvpEncapsulationKeyCheck) {
  const auto doc = test::load_json("mlkem/acvp-encapDecap-ML-KEM-768.json");
  const auto& tests = group(doc, "encapsulationKeyCheck").at("tests");
  ASSERT_EQ(tests.size(), 10u);
  int passed = 0;
  // The message has the required 32 bytes, which leaves the key as the sole cause of any error
  // below.
  const Bytes m(32, 7);
  for (const auto& t : tests) {
    const bool expected = t.at("testPassed").get<bool>();
    const Bytes ek = hex(t.at("ek"));
    EXPECT_EQ(mlkem768_check_encaps_key(ek), expected) << "tcId " << t.at("tcId");
    const auto e = mlkem768_encaps_internal(ek, m);
    EXPECT_EQ(e.has_value(), expected) << "tcId " << t.at("tcId");
    if (!expected) {
      // Some failing keys carry a wrong length, the others a coefficient >= q.
      EXPECT_EQ(e.error(), ek.size() == kMlKem768EncapsKeySize ? Error::InvalidPublicKey : Error::InvalidLength);
    }
    passed += expected ? 1 : 0;
  }
  EXPECT_EQ(passed, 5);
}

// SampleNTT draws 12-bit candidates from SHAKE128 and drops those not below 3329. Three blocks are
// 504 bytes, or 336 candidates, which usually hold the 256 needed. With this seed they do not, so
// the sampler has to go on squeezing; one that stopped at three blocks would produce a wrong
// matrix and hence wrong keys.
TEST(MlKem768, UnluckySampleNeedsMoreThanThreeBlocks) {
  const auto r = test::records(melvok_test::read_vector_file("mlkem/unlucky-ML-KEM-768.txt"));
  const auto kp = ok(mlkem768_keygen_internal(test::value_of(r, "d"), test::value_of(r, "z")));
  EXPECT_EQ(hexs(kp.encaps_key), hexs(test::value_of(r, "ek")));
  EXPECT_EQ(hexs(kp.decaps_key), hexs(test::value_of(r, "dk")));
  const auto e = ok(mlkem768_encaps_internal(kp.encaps_key, test::value_of(r, "m")));
  EXPECT_EQ(hexs(e.ciphertext), hexs(test::value_of(r, "c")));
  EXPECT_EQ(hexs(e.shared_secret), hexs(test::value_of(r, "K")));
  EXPECT_EQ(hexs(ok(mlkem768_decaps(kp.decaps_key, e.ciphertext))), hexs(test::value_of(r, "K")));
}

TEST(MlKem768, StrcmpCiphertextIsRejected) {
  const auto r = test::records(melvok_test::read_vector_file("mlkem/strcmp-ML-KEM-768.txt"));
  // Rejection shows up here as a different key, not as an error, so the call must succeed and the
  // result must equal the K on file.
  const auto k = ok(mlkem768_decaps(test::value_of(r, "dk"), test::value_of(r, "c")));
  EXPECT_EQ(hexs(k), hexs(test::value_of(r, "K")));
}

TEST(MlKem768, EveryModulusViolationIsRejected) {
  const auto text = test::gunzip(melvok_test::read_vector_file("mlkem/modulus-ML-KEM-768.txt.gz"));
  const auto keys = test::lines(text);
  ASSERT_EQ(keys.size(), 780u);
  const Bytes m(32, 1);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const Bytes ek = hex(keys[i]);
    // The length is asserted first so that the refusal below can be put down to a coefficient
    // outside the range 0 to 3328.
    ASSERT_EQ(ek.size(), kMlKem768EncapsKeySize) << "line " << i + 1;
    EXPECT_FALSE(mlkem768_check_encaps_key(ek)) << "line " << i + 1;
    const auto e = mlkem768_encaps_internal(ek, m);
    ASSERT_FALSE(e.has_value()) << "line " << i + 1;
    EXPECT_EQ(e.error(), Error::InvalidPublicKey);
  }
}

// The accumulated pq-crystals procedure: 10,000 derandomised runs from one SHAKE-128 stream,
// every output absorbed into a second SHAKE-128.
TEST(MlKem768, Accumulated10000) {
  Shake128 rng;
  Shake128 acc;
  Bytes d(32), z(32), m(32), ct(kMlKem768CiphertextSize);
  for (int i = 0; i < 10000; ++i) {
    // The order of these four draws is part of the procedure: each run takes 32 + 32 + 32 + 1088
    // bytes from the stream, and swapping two would change every later value and the final digest.
    // Nothing is absorbed into rng, so it is the SHAKE128 stream of the empty input.
    rng.squeeze(d);
    rng.squeeze(z);
    rng.squeeze(m);
    rng.squeeze(ct);
    const auto kp = ok(mlkem768_keygen_internal(d, z));
    const auto e = ok(mlkem768_encaps_internal(kp.encaps_key, m));
    const auto k = ok(mlkem768_decaps(kp.decaps_key, e.ciphertext));
    ASSERT_EQ(hexs(k), hexs(e.shared_secret)) << "run " << i;
    // ct is random and not made for this key, so this goes down the rejection path, and kr brings
    // that path into the digest.
    const auto kr = ok(mlkem768_decaps(kp.decaps_key, ct));
    // The absorb order is fixed for the same reason as the draws. k is left out because it was
    // just shown to equal the shared secret.
    acc.absorb(kp.encaps_key);
    acc.absorb(kp.decaps_key);
    acc.absorb(e.ciphertext);
    acc.absorb(e.shared_secret);
    acc.absorb(kr);
  }
  Bytes out(32);
  acc.squeeze(out);
  EXPECT_EQ(hexs(out), "f959d18d3d1180121433bf0e05f11e7908cf9d03edc150b2b07cb90bef5bc1c1");
}

// Given the ek, dk and m of the intermediate-values run, encapsulation and decapsulation
// match (its keygen is the draft one, so only these halves apply).
TEST(MlKem768, IntermediateValuesEncapsAndDecaps) {
  const auto text = melvok_test::read_vector_file("mlkem/intermediate-ML-KEM-768.FIPS203-ipd-keygen.txt");
  const auto r = test::records(text);
  const Bytes ek = test::value_of(r, "ek");
  const Bytes dk = test::value_of(r, "dk");
  const auto e = ok(mlkem768_encaps_internal(ek, test::value_of(r, "m")));
  EXPECT_EQ(hexs(e.ciphertext), hexs(test::value_of(r, "c")));
  EXPECT_EQ(hexs(e.shared_secret), hexs(test::value_of(r, "K")));
  EXPECT_EQ(hexs(ok(mlkem768_decaps(dk, e.ciphertext))), hexs(test::value_of(r, "K")));

  // The building blocks on their own: SampleNTT of rho and the NTT of s[0].
  namespace mk = mlkem_detail;
  const Bytes rho = test::value_of(r, "ρ");
  mk::Poly a00;
  mk::poly_sample_ntt(a00, rho.data(), 0, 0);
  const auto want_a00 = test::number_list(test::raw_value(text, "A[0, 0]"));
  ASSERT_EQ(want_a00.size(), 256u);
  // Coefficients are compared without reduction, so the sampler must deliver them already in the
  // range 0 to 3328.
  for (int i = 0; i < 256; ++i) ASSERT_EQ(a00.c[i], want_a00[i]) << "coefficient " << i;

  const auto s0 = test::number_list(test::raw_value(text, "s[0]"));
  const auto want_ntt = test::number_list(test::raw_value(text, "NTT(s[0])"));
  ASSERT_EQ(s0.size(), 256u);
  ASSERT_EQ(want_ntt.size(), 256u);
  mk::Poly p;
  // Moves the file's values from 0..3328 to a range centred on zero, the form in which small
  // secrets are signed numbers. 3329 / 2 is 1664, so 1664 stays, 1665 becomes -1664 and 3328
  // becomes -1.
  for (int i = 0; i < 256; ++i) p.c[i] = static_cast<std::int16_t>(s0[i] > 3329 / 2 ? s0[i] - 3329 : s0[i]);
  mk::poly_ntt(p);
  for (int i = 0; i < 256; ++i) {
    // The transform may leave negative or unreduced values, and % keeps the sign in C++. Adding
    // 3329 before the second % gives the canonical value: -1 becomes 3328, and 3330 becomes 1.
    const int v = ((p.c[i] % 3329) + 3329) % 3329;
    ASSERT_EQ(v, want_ntt[i]) << "coefficient " << i;
  }
}

// Any changed byte of the ciphertext gives the implicit-rejection key J(z || c'), never the
// real key and never an error.
TEST(MlKem768, TamperedCiphertextYieldsRejectionKey) {
  const Bytes d(32, 0x11), z(32, 0x22), m(32, 0x33);
  const auto kp = ok(mlkem768_keygen_internal(d, z));
  const auto e = ok(mlkem768_encaps_internal(kp.encaps_key, m));
  for (std::size_t i = 0; i < e.ciphertext.size(); ++i) {
    Bytes c = e.ciphertext;
    // Flips one bit in each position's byte, moving through the bits with i: byte 0 gets 0x01,
    // byte 9 gets 0x02. A single-bit XOR cannot leave the byte unchanged.
    c[i] ^= static_cast<std::uint8_t>(1u << (i % 8));
    const auto k = ok(mlkem768_decaps(kp.decaps_key, c));
    // Recomputes J as SHAKE256 over z and the altered ciphertext. z must be the value given to key
    // generation, and the ciphertext absorbed is the changed one, not the original.
    Shake256 j;
    j.absorb(z);
    j.absorb(c);
    Bytes want(32);
    j.squeeze(want);
    ASSERT_EQ(hexs(k), hexs(want)) << "byte " << i;
    ASSERT_NE(hexs(k), hexs(e.shared_secret)) << "byte " << i;
  }
}

// Each call has exactly one argument of the wrong size, so the error can be traced to it. The
// sizes sit one byte off the required 32, 1184, 1088 and 2400.
TEST(MlKem768, WrongSizesAreRefused) {
  const Bytes b32(32, 1);
  EXPECT_EQ(mlkem768_keygen_internal(Bytes(31), b32).error(), Error::InvalidLength);
  EXPECT_EQ(mlkem768_keygen_internal(b32, Bytes(33)).error(), Error::InvalidLength);
  const auto kp = ok(mlkem768_keygen_internal(b32, b32));
  EXPECT_EQ(mlkem768_encaps_internal(ByteView(kp.encaps_key).first(1183), b32).error(), Error::InvalidLength);
  EXPECT_EQ(mlkem768_encaps_internal(kp.encaps_key, Bytes(31)).error(), Error::InvalidLength);
  EXPECT_EQ(mlkem768_decaps(kp.decaps_key, Bytes(1087)).error(), Error::InvalidLength);
  EXPECT_EQ(mlkem768_decaps(ByteView(kp.decaps_key).first(2399), Bytes(1088)).error(), Error::InvalidLength);
}

// Runs the generator-driven forms. One seeded generator serves all 20 rounds, so each round has
// new keys and messages while a failing run can be repeated.
TEST(MlKem768, RandomisedRoundTrip) {
  DeterministicRandom rng(std::uint64_t{6});
  for (int i = 0; i < 20; ++i) {
    const auto kp = ok(mlkem768_keygen(rng));
    const auto e = ok(mlkem768_encaps(kp.encaps_key, rng));
    EXPECT_EQ(hexs(ok(mlkem768_decaps(kp.decaps_key, e.ciphertext))), hexs(e.shared_secret));
  }
}

}  // namespace
}  // namespace melvok_crypto::primitives
