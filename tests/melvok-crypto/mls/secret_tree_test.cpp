// Secret tree and sender data keys against the secret-tree vectors, and the receiving
// window's rules.
#include <gtest/gtest.h>

#include "melvok-crypto/mls/secret_tree.hpp"
#include "mls_vectors.hpp"

namespace mls = melvok_crypto::mls;
using mls_test::hex;
using mls_test::hexstr;

namespace {

// Checks the secret tree, which turns one encryption secret into message keys for each leaf,
// ratchet and generation. The vector test compares derived keys with recorded ones. The other
// tests build several trees from one fixed secret, so that a sender, a receiver or a decoded copy
// can be held against each other. A tree changes as it is used: key_for and commit_key use keys up
// while prepare_key does not, so later expectations in a test depend on the lookups before them.
TEST(MlsSecretTree, Vectors) {
  const std::size_t run = mls_test::for_each_vector("secret-tree.json", [&](const mls_test::Json& v, const mls::Suite& s) {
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
        // The two ratchets of a leaf advance separately, so asking both for the same generation
        // uses up one key in each.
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
  });
  EXPECT_EQ(run, 6u);
}

class SecretTreeWindow : public ::testing::Test {
 protected:
  const mls::Suite& s = mls_test::suite(mls::cipher_suite::xwing_chacha20poly1305_sha256_ed25519);
  // 32 bytes is the SHA-256 output size, the length of a secret in this suite.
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
  // Generation 1 was handed out in the loop and its key is gone. A used key gives the same error
  // code as one that has fallen out of the window.
  auto again = receiver.key_for(2, mls::RatchetKind::application, 1);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, mls::Errc::GenerationTooOld);
  // The handshake ratchet of the same leaf is independent.
  auto hs = receiver.key_for(2, mls::RatchetKind::handshake, 0);
  ASSERT_TRUE(hs);
  EXPECT_NE(hs->key, sender.next_key(2, mls::RatchetKind::application)->key);
}

TEST_F(SecretTreeWindow, OutOfOrderToleranceAndForwardDistanceAreSettings) {
  // The first setting is how far behind the newest generation a key is still kept, the second how
  // far ahead a request may reach.
  mls::SecretTree tree(s, secret, 2, {5, 10});
  ASSERT_TRUE(tree.key_for(0, mls::RatchetKind::application, 8));
  // 3..7 are within 5 behind the newest (8); 2 is not.
  EXPECT_TRUE(tree.key_for(0, mls::RatchetKind::application, 3));
  // Skipped keys can be fetched in any order; taking 3 first did not drop 7.
  EXPECT_TRUE(tree.key_for(0, mls::RatchetKind::application, 7));
  EXPECT_EQ(tree.key_for(0, mls::RatchetKind::application, 2).error().code, mls::Errc::GenerationTooOld);
  // Next expected is 9; 19 is 10 ahead (allowed), 31 is beyond.
  EXPECT_EQ(tree.key_for(0, mls::RatchetKind::application, 31).error().code, mls::Errc::GenerationTooFar);
  // The refused request for 31 must not have moved the ratchet. Had it advanced, 19 would no
  // longer be ahead of it.
  EXPECT_TRUE(tree.key_for(0, mls::RatchetKind::application, 19));
  // Moving on to 19 pushed 4..6 out of the window.
  EXPECT_EQ(tree.key_for(0, mls::RatchetKind::application, 4).error().code, mls::Errc::GenerationTooOld);
  // The oldest generation still kept, since 19 - 5 = 14.
  EXPECT_TRUE(tree.key_for(0, mls::RatchetKind::application, 14));
  // The largest 32-bit generation, on a leaf not used so far, must be refused by the distance
  // check without any wrap-around.
  EXPECT_EQ(tree.key_for(1, mls::RatchetKind::application, 0xffffffffu).error().code,
            mls::Errc::GenerationTooFar);
  // The tree has leaves 0 and 1, so index 2 is the first one outside it.
  EXPECT_EQ(tree.key_for(2, mls::RatchetKind::application, 0).error().code, mls::Errc::InvalidSender);
}

mls::Bytes encoded(const mls::SecretTree& tree) {
  mls::Writer w(tree.encoded_size_hint());
  tree.encode(w);
  // The hint has to be a true upper bound, not an estimate, whatever state the tree is in.
  EXPECT_LE(w.bytes().size(), tree.encoded_size_hint());
  return w.bytes();
}

TEST_F(SecretTreeWindow, EncodingKeepsTheStateAndRefusesDamagedBytes) {
  mls::SecretTree sender(s, secret, 8);
  mls::SecretTree receiver(s, secret, 8, {4, 20});
  for (std::uint32_t g = 0; g < 6; ++g) ASSERT_TRUE(sender.next_key(3, mls::RatchetKind::application));
  // Jumping to 5 with a tolerance of 4 keeps the skipped keys 1 to 4, drops 0 and uses up 5, so
  // the encoding has to carry a partly used window.
  ASSERT_TRUE(receiver.key_for(3, mls::RatchetKind::application, 5));
  ASSERT_TRUE(receiver.key_for(0, mls::RatchetKind::handshake, 0));

  const mls::Bytes bytes = encoded(receiver);
  mls::Reader r(bytes);
  // The window is not part of the encoding and is handed in again. decode returns a tree even for
  // bad input, and its errors stay in the reader, so finish() must be checked before the copy is
  // used.
  mls::SecretTree copy = mls::SecretTree::decode(s, r, {4, 20});
  ASSERT_TRUE(r.finish()) << r.error().render();
  EXPECT_EQ(encoded(copy), bytes);
  EXPECT_EQ(copy.leaf_count(), 8u);
  // Skipped keys inside the window, the used one refused, the next one derived: as before.
  for (std::uint32_t g : {1u, 4u, 6u}) {
    auto a = receiver.key_for(3, mls::RatchetKind::application, g);
    auto b = copy.key_for(3, mls::RatchetKind::application, g);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->key, b->key);
  }
  EXPECT_EQ(copy.key_for(3, mls::RatchetKind::application, 5).error().code, mls::Errc::GenerationTooOld);
  // The copy also had the refused request for 5, so equal bytes show that a failed lookup leaves
  // no trace.
  EXPECT_EQ(encoded(copy), encoded(receiver));
  // A fresh tree holds only its root secret.
  EXPECT_EQ(encoded(mls::SecretTree(s, secret, 8)).size(), 1u + 4u + 1u + (4u + 1u + 32u) + 1u);

  // The hand-written inputs hold a version byte, a four-byte leaf count, then the nodes and the
  // ratchets, each behind a byte length. 0x00200000 is itself a power of two, so that case is
  // refused for its size alone. In a one-leaf tree node 0 is the only node, so index 1 is already
  // outside.
  struct Case {
    const char* name;
    mls::Bytes bytes;
    mls::Errc expected;
  } cases[] = {
      {"version", [&] { mls::Bytes b = bytes; b[0] = 2; return b; }(), mls::Errc::UnknownValue},
      {"too many leaves", mls::Bytes{1, 0x00, 0x20, 0x00, 0x00, 0, 0}, mls::Errc::DecodingError},
      {"leaf count not a power of two", mls::Bytes{1, 0, 0, 0, 5, 0, 0}, mls::Errc::DecodingError},
      {"node outside the tree", mls::Bytes{1, 0, 0, 0, 1, 5, 0, 0, 0, 1, 0, 0}, mls::Errc::DecodingError},
      {"ratchet outside the tree", mls::Bytes{1, 0, 0, 0, 1, 0, 10, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0}, mls::Errc::DecodingError},
      {"truncated", mls::Bytes(bytes.begin(), bytes.end() - 1), mls::Errc::EndOfStream},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mls::Reader bad(c.bytes);
    (void)mls::SecretTree::decode(s, bad);
    EXPECT_FALSE(bad.finish());
    EXPECT_EQ(bad.error().code, c.expected);
  }
}

TEST_F(SecretTreeWindow, PreparedKeysAreUsedUpOnlyWhenCommitted) {
  mls::SecretTree tree(s, secret, 4);
  ASSERT_TRUE(tree.key_for(1, mls::RatchetKind::application, 0));
  // A snapshot of the whole state; equal bytes later mean that nothing was used up or advanced.
  const mls::Bytes before = encoded(tree);
  // Preparing (even far ahead, with a wider window for this call only) changes nothing.
  auto far = tree.prepare_key(1, mls::RatchetKind::application, 3000, {64, 5000});
  ASSERT_TRUE(far) << far.error().render();
  // Without the wider window the tree's own limit applies again, so the same generation is now out
  // of reach.
  EXPECT_EQ(tree.prepare_key(1, mls::RatchetKind::application, 3000).error().code, mls::Errc::GenerationTooFar);
  auto k2 = tree.prepare_key(1, mls::RatchetKind::application, 2);
  ASSERT_TRUE(k2);
  EXPECT_EQ(encoded(tree), before);
  // Copied out first, because committing takes the prepared key by move.
  const mls::SecretBytes key2 = k2->key.key;
  // Only now does the ratchet pass generation 2, setting aside the key of generation 1 on the way.
  // The key prepared for 3000 is never committed and has no effect.
  tree.commit_key(std::move(*k2));
  EXPECT_NE(encoded(tree), before);
  EXPECT_EQ(tree.key_for(1, mls::RatchetKind::application, 2).error().code, mls::Errc::GenerationTooOld);
  // Generation 1 was skipped and kept; the same keys as a one-step lookup.
  mls::SecretTree other(s, secret, 4);
  EXPECT_EQ(other.key_for(1, mls::RatchetKind::application, 2)->key, key2);
  // Still available after the commit of 2, and handed out here for the first time.
  EXPECT_TRUE(tree.key_for(1, mls::RatchetKind::application, 1));
  // A leaf count that is not a power of two is refused, not walked off the end.
  mls::SecretTree odd(s, secret, 3);
  // The constructor accepts the count; the refusal comes with the first request for a key.
  EXPECT_EQ(odd.key_for(0, mls::RatchetKind::application, 0).error().code, mls::Errc::LibraryError);
  // An empty tree has no senders.
  mls::SecretTree empty;
  // A default-built tree has no leaves, so even index 0 is out of range, both for preparing a key
  // and for sending.
  EXPECT_EQ(empty.prepare_key(0, mls::RatchetKind::handshake, 0).error().code, mls::Errc::InvalidSender);
  EXPECT_EQ(empty.next_key(0, mls::RatchetKind::handshake).error().code, mls::Errc::InvalidSender);
}

}  // namespace
