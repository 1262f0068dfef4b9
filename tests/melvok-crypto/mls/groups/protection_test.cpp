// The secret tree as the group layer stores it and PrivateMessage protection in two steps: the
// secret-tree and message-protection vectors, a round trip through the encoding, and the
// two-step receive that uses a key up only when the caller says so.
#include <gtest/gtest.h>

#include "melvok-crypto/mls/framing.hpp"
#include "melvok-crypto/mls/mls_vectors.hpp"

namespace {

namespace mls = melvok_crypto::mls;
using mls::Bytes;
using mls_test::hex;
using mls_test::hexstr;

// Checks that secret tree keys come out right when the tree is encoded and decoded between uses,
// and that a key is spent by commit_key, not by prepare_key. The helper here does that round trip
// and is used wherever stored state must behave like live state. The vector tests compare derived
// keys and opened messages with published values, then seal the same content again and open it
// with a separate tree. The last test walks one ratchet through reuse, skipped generations and
// both distance limits, so its steps depend on their order.
mls::SecretTree reencoded(const mls::Suite& suite, const mls::SecretTree& state) {
  mls::Writer w;
  state.encode(w);
  mls::Reader r(w.bytes());
  auto out = mls::SecretTree::decode(suite, r);
  EXPECT_TRUE(r.finish());
  return out;
}

TEST(StoredSecretTree, Vectors) {
  const mls::SecretTreeSettings settings{64, 1u << 20};
  const std::size_t run = mls_test::for_each_vector("secret-tree.json", [&](const mls_test::Json& v, const mls::Suite& suite) {
    const auto& leaves = v["leaves"];
    // The state goes through its encoding between every lookup.
    mls::SecretTree tree(suite, hex(v["encryption_secret"]), static_cast<std::uint32_t>(leaves.size()));
    for (std::uint32_t leaf = 0; leaf < leaves.size(); ++leaf) {
      for (const auto& g : leaves[leaf]) {
        const auto gen = g["generation"].get<std::uint32_t>();
        for (auto kind : {mls::RatchetKind::handshake, mls::RatchetKind::application}) {
          tree = reencoded(suite, tree);
          auto key = tree.prepare_key(leaf, kind, gen, settings);
          // ASSERT_TRUE returns from the lambda alone, so a failure ends this vector and the count
          // after the loop is still checked.
          ASSERT_TRUE(key) << key.error().render();
          const bool hs = kind == mls::RatchetKind::handshake;
          EXPECT_EQ(hexstr(key->key.key), g[hs ? "handshake_key" : "application_key"].get<std::string>());
          EXPECT_EQ(hexstr(key->key.nonce), g[hs ? "handshake_nonce" : "application_nonce"].get<std::string>());
          // Committing moves the ratchet on, so the next pass encodes a tree that has been used
          // and not just a fresh one.
          tree.commit_key(std::move(*key));
        }
      }
    }
  });
  EXPECT_EQ(run, 6u);
}

TEST(StoredSecretTree, MessageProtectionVectors) {
  const std::size_t run = mls_test::for_each_vector("message-protection.json", [&](const mls_test::Json& v, const mls::Suite& suite) {
    const mls::GroupContext ctx = mls_test::message_protection_context(v);
    const Bytes sd_secret = hex(v["sender_data_secret"]);
    melvok_crypto::primitives::DeterministicRandom random(std::uint64_t{1});
    for (const char* kind : {"proposal", "commit", "application"}) {
      SCOPED_TRACE(kind);
      // Opening the vector's PrivateMessage.
      mls::SecretTree tree(suite, hex(v["encryption_secret"]), 2);
      // The struct holds a pointer to the tree, so the tree has to outlive it and opening works on
      // that very object.
      mls::PrivateProtection keys{sd_secret, &tree, 0, mls::SecretTreeSettings{}};
      auto message = mls::decode<mls::MLSMessage>(hex(v[std::string(kind) + "_priv"]));
      ASSERT_TRUE(message);
      const auto& pm = std::get<mls::PrivateMessage>(message->body);
      std::optional<mls::SenderData> seen;
      // The callback is handed the sender data during opening. Returning an empty Status lets the
      // opening go on; here it just records what it saw.
      auto opened = mls::open_private(suite, pm, keys, [&](const mls::SenderData& sd) -> mls::Status {
        seen = sd;
        return {};
      });
      ASSERT_TRUE(opened) << opened.error().render();
      ASSERT_TRUE(seen);
      // The tree has two leaves and the vector's sender is leaf 1. The callback and the returned
      // result must agree on that.
      EXPECT_EQ(seen->leaf_index, 1u);
      EXPECT_EQ(opened->sender_data.leaf_index, 1u);
      // The signature is verified as a separate step after decryption, and it needs the group
      // context because that is part of what a member signs.
      EXPECT_TRUE(mls::verify_framed_content(suite, hex(v["signature_pub"]), opened->content, ctx));
      Bytes raw;
      // Application data is already raw bytes, while a proposal or commit was decoded into a
      // struct and must be encoded again before it can be compared with the vector.
      if (std::string(kind) == "application") {
        raw = std::get<Bytes>(opened->content.content.body);
      } else if (std::string(kind) == "proposal") {
        raw = *mls::encode(std::get<mls::Proposal>(opened->content.content.body));
      } else {
        raw = *mls::encode(std::get<mls::Commit>(opened->content.content.body));
      }
      EXPECT_EQ(hexstr(raw), v[kind].get<std::string>());

      // Sealing our own and opening it with a fresh tree.
      mls::SecretTree sender(suite, hex(v["encryption_secret"]), 2);
      mls::SecretTree receiver(suite, hex(v["encryption_secret"]), 2);
      // No signature key is passed: the content is sealed with the signature it already carries,
      // which is why the opened copy can equal it in full.
      auto sealed = mls::protect_private(suite, opened->content, mls::PrivateProtection{sd_secret, &sender, 32}, random);
      ASSERT_TRUE(sealed) << sealed.error().render();
      // Sender data opens with its own secret and no tree, since a receiver must learn the leaf
      // before it can look up a message key.
      auto sd2 = mls::open_sender_data(suite, *sealed, sd_secret);
      ASSERT_TRUE(sd2);
      EXPECT_EQ(sd2->leaf_index, 1u);
      // The receiver's tree shares nothing with the sender's but the starting secret, so it has to
      // derive the same key by itself.
      auto again = mls::open_private(suite, *sealed, mls::PrivateProtection{sd_secret, &receiver, 0});
      ASSERT_TRUE(again) << again.error().render();
      EXPECT_EQ(again->content, opened->content);
    }
  });
  EXPECT_EQ(run, 2u);
}

TEST(StoredSecretTree, KeyUsedOnlyWhenCommitted) {
  const mls::Suite& suite = mls_test::suite(0x004D);
  const Bytes secret(32, 7);
  // Up to 4 past generations are kept, and a lookup may reach about 10 ahead.
  const mls::SecretTreeSettings settings{4, 10};
  mls::SecretTree tree(suite, secret, 4);
  // Preparing without committing leaves the generation available.
  for (int round = 0; round < 2; ++round) {
    auto k = tree.prepare_key(2, mls::RatchetKind::application, 3, settings);
    ASSERT_TRUE(k);
  }
  auto k3 = tree.prepare_key(2, mls::RatchetKind::application, 3, settings);
  ASSERT_TRUE(k3);
  // The key is copied out first because the next line moves k3 away; the copy is compared with the
  // one-step lookup at the end.
  const mls::SecretBytes key3 = k3->key.key;
  tree.commit_key(std::move(*k3));
  tree = reencoded(suite, tree);
  // Used up; the skipped ones inside the window stay, one use each.
  EXPECT_EQ(tree.prepare_key(2, mls::RatchetKind::application, 3, settings).error().code, mls::Errc::GenerationTooOld);
  // Generation 1 was skipped on the way to 3. It lies within the window of 4, so its key was kept,
  // and it survived the encoding.
  auto k1 = tree.prepare_key(2, mls::RatchetKind::application, 1, settings);
  ASSERT_TRUE(k1);
  tree.commit_key(std::move(*k1));
  EXPECT_EQ(tree.prepare_key(2, mls::RatchetKind::application, 1, settings).error().code, mls::Errc::GenerationTooOld);
  // Out of the window, beyond the forward distance.
  auto k9 = tree.prepare_key(2, mls::RatchetKind::application, 9, settings);
  ASSERT_TRUE(k9);
  tree.commit_key(std::move(*k9));
  // With 9 used and a window of 4, the oldest kept generation is 9 - 4 = 5. Generation 2 was
  // skipped and not used, yet it has been dropped.
  EXPECT_EQ(tree.prepare_key(2, mls::RatchetKind::application, 2, settings).error().code, mls::Errc::GenerationTooOld);
  EXPECT_TRUE(tree.prepare_key(2, mls::RatchetKind::application, 5, settings));
  // 21 is 12 past the last used generation, more than the 10 allowed, so the tree refuses before
  // it would ratchet that far.
  EXPECT_EQ(tree.prepare_key(2, mls::RatchetKind::application, 21, settings).error().code, mls::Errc::GenerationTooFar);
  // The one-step lookup gives the same keys.
  mls::SecretTree core(suite, secret, 4, settings);
  auto c3 = core.key_for(2, mls::RatchetKind::application, 3);
  ASSERT_TRUE(c3);
  EXPECT_EQ(c3->key, key3);
  // The tree has 4 leaves, numbered 0 to 3, so leaf 4 is the first index out of range.
  EXPECT_EQ(tree.prepare_key(4, mls::RatchetKind::application, 0, settings).error().code, mls::Errc::InvalidSender);
}

}  // namespace
