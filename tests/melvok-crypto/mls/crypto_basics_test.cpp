// RefHash, ExpandWithLabel, DeriveSecret, DeriveTreeSecret, Sign/VerifyWithLabel and
// Encrypt/DecryptWithLabel against the crypto-basics vectors.
#include <gtest/gtest.h>

#include "melvok-crypto/mls/crypto.hpp"
#include "mls_vectors.hpp"

namespace mls = melvok_crypto::mls;
using mls_test::hex;
using mls_test::hexstr;

namespace {

TEST(MlsCryptoBasics, Vectors) {
  // Encryption draws fresh randomness, so its output cannot be compared with the vectors and is
  // checked by decrypting it again.
  auto& random = melvok_crypto::primitives::os_random();
  // The callback runs once for each vector handled. A failed ASSERT returns from the callback
  // only, so later vectors still run.
  const std::size_t run = mls_test::for_each_vector("crypto-basics.json", [&](const mls_test::Json& v, const mls::Suite& s) {

    const auto& rh = v["ref_hash"];
    EXPECT_EQ(hexstr(mls::ref_hash(s, rh["label"].get<std::string>(), hex(rh["value"]))), rh["out"]);

    const auto& ewl = v["expand_with_label"];
    auto expanded = mls::expand_with_label(s, hex(ewl["secret"]), ewl["label"].get<std::string>(),
                                           hex(ewl["context"]), ewl["length"].get<std::size_t>());
    ASSERT_TRUE(expanded);
    EXPECT_EQ(hexstr(*expanded), ewl["out"]);

    const auto& ds = v["derive_secret"];
    auto derived = mls::derive_secret(s, hex(ds["secret"]), ds["label"].get<std::string>());
    ASSERT_TRUE(derived);
    EXPECT_EQ(hexstr(*derived), ds["out"]);

    const auto& dts = v["derive_tree_secret"];
    auto tree_secret = mls::derive_tree_secret(s, hex(dts["secret"]), dts["label"].get<std::string>(),
                                               dts["generation"].get<std::uint32_t>(), dts["length"].get<std::size_t>());
    ASSERT_TRUE(tree_secret);
    EXPECT_EQ(hexstr(*tree_secret), dts["out"]);

    const auto& swl = v["sign_with_label"];
    const auto label = swl["label"].get<std::string>();
    const auto content = hex(swl["content"]);
    // The vector's signature is verified first, which checks verification against outside data.
    // Only then is it used to judge a signature made here.
    EXPECT_TRUE(mls::verify_with_label(s, hex(swl["pub"]), label, content, hex(swl["signature"])));
    auto signature = mls::sign_with_label(s, hex(swl["priv"]), label, content);
    ASSERT_TRUE(signature);
    EXPECT_TRUE(mls::verify_with_label(s, hex(swl["pub"]), label, content, *signature));
    // The label is part of what is signed, so one added letter must make the same signature fail.
    EXPECT_FALSE(mls::verify_with_label(s, hex(swl["pub"]), label + "x", content, *signature));

    const auto& e = v["encrypt_with_label"];
    const auto elabel = e["label"].get<std::string>();
    // Opening the vector's own ciphertext shows agreement with the standard; a round trip alone
    // could hide an error made equally on both sides.
    auto opened = mls::decrypt_with_label(s, hex(e["priv"]), elabel, hex(e["context"]), hex(e["kem_output"]),
                                          hex(e["ciphertext"]));
    ASSERT_TRUE(opened) << opened.error().render();
    EXPECT_EQ(hexstr(*opened), e["plaintext"]);
    auto sealed = mls::encrypt_with_label(s, hex(e["pub"]), elabel, hex(e["context"]), hex(e["plaintext"]), random);
    ASSERT_TRUE(sealed);
    auto reopened = mls::decrypt_with_label(s, hex(e["priv"]), elabel, hex(e["context"]), sealed->kem_output,
                                            sealed->ciphertext);
    ASSERT_TRUE(reopened);
    EXPECT_EQ(hexstr(*reopened), e["plaintext"]);
    // The context is bound into the encryption, so the same key and ciphertext must fail once the
    // context is replaced by an empty one.
    auto wrong_context = mls::decrypt_with_label(s, hex(e["priv"]), elabel, {}, sealed->kem_output, sealed->ciphertext);
    ASSERT_FALSE(wrong_context);
    EXPECT_EQ(wrong_context.error().code, mls::Errc::DecryptionFailed);
  });
  // An exact count, so vectors that are skipped unnoticed make the test fail.
  EXPECT_EQ(run, 2u);
}

// The same labeled operations on the X-Wing suite: encryption round trip and key sizes.
TEST(MlsCryptoBasics, XWingSuiteEncryptsWithLabel) {
  const auto& s = mls_test::suite(mls::cipher_suite::xwing_chacha20poly1305_sha256_ed25519);
  auto& random = melvok_crypto::primitives::os_random();
  auto keys = mls::generate_hpke_keypair(s, random);
  ASSERT_TRUE(keys);
  // 1184 bytes of ML-KEM-768 public key plus 32 bytes of X25519.
  EXPECT_EQ(keys->public_key.size(), 1216u);
  const mls::Bytes secret(32, 0x5a);
  const mls::Bytes context = {1, 2, 3};
  auto sealed = mls::encrypt_with_label(s, keys->public_key, "UpdatePathNode", context, secret, random);
  ASSERT_TRUE(sealed);
  // 1088 bytes of ML-KEM-768 ciphertext plus a 32-byte X25519 public key.
  EXPECT_EQ(sealed->kem_output.size(), 1120u);
  auto opened = mls::decrypt_with_label(s, keys->private_key, "UpdatePathNode", context, sealed->kem_output,
                                        sealed->ciphertext);
  ASSERT_TRUE(opened);
  EXPECT_EQ(mls::Bytes(opened->begin(), opened->end()), secret);
  // Key, context and ciphertext stay the same and only the label differs, so a secret sealed for
  // one purpose cannot be opened as another.
  auto other_label = mls::decrypt_with_label(s, keys->private_key, "Welcome", context, sealed->kem_output,
                                             sealed->ciphertext);
  EXPECT_FALSE(other_label);
  // No random source is passed: the key pair depends on the secret alone, so two calls must agree.
  // Members that hold the same secret rely on this to reach the same key.
  auto derived = mls::derive_hpke_keypair(s, secret);
  auto again = mls::derive_hpke_keypair(s, secret);
  ASSERT_TRUE(derived && again);
  EXPECT_EQ(derived->public_key, again->public_key);
  // Recomputing the public key from the private one shows that the two halves belong together.
  EXPECT_EQ(*mls::hpke_public_key_of(s, derived->private_key), derived->public_key);
}

TEST(MlsCryptoBasics, UnknownSuitesAreRefused) {
  // Ids 2 and 4 to 7 are registered MLS suites that are not offered here, 0 is reserved and 0x0A0A
  // is a GREASE value. Each must give an error and not fall back to another suite.
  for (std::uint16_t id : {0, 2, 4, 5, 6, 7, 0x0A0A}) {
    auto s = mls::suite_for(id);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().code, mls::Errc::UnsupportedCipherSuite);
  }
}

}  // namespace
