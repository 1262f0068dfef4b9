// Secret tree and sender data keys against the secret-tree vectors, and the receiving
// window's rules.
#include <gtest/gtest.h>

#include "melvok-crypto/mls/secret_tree.hpp"
#include "mls_vectors.hpp"

namespace mls = melvok_crypto::mls;
using mls_test::hex;
using mls_test::hexstr;

namespace {

TEST(MlsSecretTree, Vectors) {
  const auto vectors = mls_test::load_vectors("secret-tree.json");
  mls_test::VectorTally tally("secret-tree.json");
  for (std::size_t i = 0; i < vectors.size(); ++i) {
    const auto& v = vectors[i];
    const auto id = v["cipher_suite"].get<std::uint16_t>();
    if (!tally.take(i, id)) continue;
    SCOPED_TRACE("entry " + std::to_string(i));
    const auto& s = mls_test::suite(id);
    const auto& sd = v["sender_data"];
    auto sd_keys = mls::sender_data_key_nonce(s, hex(sd["sender_data_secret"]), hex(sd["ciphertext"]));
    ASSERT_TRUE(sd_keys);
    EXPECT_EQ(hexstr(sd_keys->key), sd["key"]);
    EXPECT_EQ(hexstr(sd_keys->nonce), sd["nonce"]);

    const auto n_leaves = static_cast<std::uint32_t>(v["leaves"].size());
    // The vectors jump far ahead, so the forward distance is opened up here.
    mls::SecretTree tree(s, hex(v["encryption_secret"]), n_leaves, {64, 1u << 20});
    for (std::uint32_t leaf = 0; leaf < n_leaves; ++leaf) {
      for (const auto& g : v["leaves"][leaf]) {
        const auto gen = g["generation"].get<std::uint32_t>();
        SCOPED_TRACE("leaf " + std::to_string(leaf) + " generation " + std::to_string(gen));
        auto hs = tree.key_for(leaf, mls::RatchetKind::handshake, gen);
        auto app = tree.key_for(leaf, mls::RatchetKind::application, gen);
        ASSERT_TRUE(hs) << hs.error().render();
        ASSERT_TRUE(app) << app.error().render();
        EXPECT_EQ(hexstr(hs->key), g["handshake_key"]);
        EXPECT_EQ(hexstr(hs->nonce), g["handshake_nonce"]);
        EXPECT_EQ(hexstr(app->key), g["application_key"]);
        EXPECT_EQ(hexstr(app->nonce), g["application_nonce"]);
      }
    }
  }
  EXPECT_EQ(tally.run_count(), 6u);
}

class SecretTreeWindow : public ::testing::Test {
 protected:
  const mls::Suite& s = mls_test::suite(mls::cipher_suite::xwing_chacha20poly1305_sha256_ed25519);
  mls::Bytes secret = mls::Bytes(32, 0x11);
};

TEST_F(SecretTreeWindow, SenderAndReceiverAgreeAndKeysAreSingleUse) {
  mls::SecretTree sender(s, secret, 4);
  mls::SecretTree receiver(s, secret, 4);
  for (std::uint32_t g = 0; g < 3; ++g) {
    auto k = sender.next_key(2, mls::RatchetKind::application);
    ASSERT_TRUE(k);
    EXPECT_EQ(k->generation, g);
    auto r = receiver.key_for(2, mls::RatchetKind::application, g);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->key, k->key);
    EXPECT_EQ(r->nonce, k->nonce);
  }
  auto again = receiver.key_for(2, mls::RatchetKind::application, 1);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, mls::Errc::GenerationTooOld);
  // The handshake ratchet of the same leaf is independent.
  auto hs = receiver.key_for(2, mls::RatchetKind::handshake, 0);
  ASSERT_TRUE(hs);
  EXPECT_NE(hs->key, sender.next_key(2, mls::RatchetKind::application)->key);
}

TEST_F(SecretTreeWindow, OutOfOrderToleranceAndForwardDistanceAreSettings) {
  mls::SecretTree tree(s, secret, 2, {5, 10});
  ASSERT_TRUE(tree.key_for(0, mls::RatchetKind::application, 8));
  // 3..7 are within 5 behind the newest (8); 2 is not.
  EXPECT_TRUE(tree.key_for(0, mls::RatchetKind::application, 3));
  EXPECT_TRUE(tree.key_for(0, mls::RatchetKind::application, 7));
  EXPECT_EQ(tree.key_for(0, mls::RatchetKind::application, 2).error().code, mls::Errc::GenerationTooOld);
  // Next expected is 9; 19 is 10 ahead (allowed), 31 is beyond.
  EXPECT_EQ(tree.key_for(0, mls::RatchetKind::application, 31).error().code, mls::Errc::GenerationTooFar);
  EXPECT_TRUE(tree.key_for(0, mls::RatchetKind::application, 19));
  // Moving on to 19 pushed 4..6 out of the window.
  EXPECT_EQ(tree.key_for(0, mls::RatchetKind::application, 4).error().code, mls::Errc::GenerationTooOld);
  EXPECT_TRUE(tree.key_for(0, mls::RatchetKind::application, 14));
  EXPECT_EQ(tree.key_for(1, mls::RatchetKind::application, 0xffffffffu).error().code,
            mls::Errc::GenerationTooFar);
  EXPECT_EQ(tree.key_for(2, mls::RatchetKind::application, 0).error().code, mls::Errc::InvalidSender);
}

}  // namespace
