// TreeKEM: the treekem vectors (processing and making UpdatePaths), and X-Wing groups.
#include <gtest/gtest.h>

#include <map>

#include "melvok-crypto/mls/treekem.hpp"
#include "mls_fixtures.hpp"
#include "mls_vectors.hpp"

namespace mls = melvok_crypto::mls;
using mls_test::hex;
using mls_test::hexstr;

namespace {

// Each vector is used in both directions. The listed UpdatePaths are merged and decrypted by every
// other occupied leaf, then a fresh path is made from the same sender and put through the same
// steps.
TEST(MlsTreeKem, Vectors) {
  auto& random = melvok_crypto::primitives::os_random();
  const std::size_t run = mls_test::for_each_vector("treekem.json", [&](const mls_test::Json& v, const mls::Suite& s) {
    auto tree = mls::decode<mls::RatchetTree>(hex(v["ratchet_tree"]));
    ASSERT_TRUE(tree) << tree.error().render();
    const mls::Bytes group_id = hex(v["group_id"]);

    std::map<mls::LeafIndex, mls::TreeKemPrivate> privates;
    std::map<mls::LeafIndex, mls::Bytes> signature_keys;
    for (const auto& lp : v["leaves_private"]) {
      const auto index = lp["index"].get<mls::LeafIndex>();
      mls::TreeKemPrivate priv(index, melvok_crypto::primitives::to_secret(hex(lp["encryption_priv"])));
      // Path secrets are given for the nodes above the leaf that this member knows. Each one is
      // set on the private state under its node number.
      for (const auto& ps : lp["path_secrets"]) {
        ASSERT_TRUE(priv.set_path_secret(s, ps["node"].get<mls::NodeIndex>(), hex(ps["path_secret"])));
      }
      // The private keys are checked against the public tree before use, so a bad import stops
      // here and does not show up later as a decryption failure.
      auto consistent = priv.verify(s, *tree);
      ASSERT_TRUE(consistent) << consistent.error().render();
      privates.emplace(index, std::move(priv));
      signature_keys[index] = hex(lp["signature_priv"]);
    }

    // The context carries the hash of the tree passed in. Path secrets are encrypted under the
    // context of the tree after the merge, so calling this with the tree before the merge would
    // make decryption fail.
    auto context_for = [&](const mls::RatchetTree& t) {
      mls::GroupContext ctx;
      ctx.cipher_suite = s.id();
      ctx.group_id = group_id;
      ctx.epoch = v["epoch"].get<std::uint64_t>();
      ctx.tree_hash = t.tree_hash(s);
      ctx.confirmed_transcript_hash = hex(v["confirmed_transcript_hash"]);
      return *mls::encode(ctx);
    };

    for (const auto& up : v["update_paths"]) {
      const auto sender = up["sender"].get<mls::LeafIndex>();
      SCOPED_TRACE("sender " + std::to_string(sender));
      auto path = mls::decode<mls::UpdatePath>(hex(up["update_path"]));
      ASSERT_TRUE(path);
      // Each path starts from the same original tree, so the merge works on a copy and the update
      // paths stay independent of one another.
      mls::RatchetTree merged = *tree;
      auto ok = mls::merge_update_path(s, merged, sender, *path, group_id);
      ASSERT_TRUE(ok) << ok.error().render();
      EXPECT_EQ(hexstr(merged.tree_hash(s)), up["tree_hash_after"]);
      const mls::Bytes ctx = context_for(merged);
      // leaf_count also covers blank leaves, which have neither a member nor private keys, so they
      // are skipped along with the sender.
      for (mls::LeafIndex j = 0; j < tree->leaf_count(); ++j) {
        if (j == sender || tree->leaf(j) == nullptr) continue;
        SCOPED_TRACE("receiver " + std::to_string(j));
        ASSERT_TRUE(privates.count(j));
        // Decrypting updates the private state, as the verify against the merged tree below shows.
        // A copy keeps the starting keys for the next path.
        mls::TreeKemPrivate me = privates.at(j);
        auto got = mls::decrypt_update_path(s, merged, sender, *path, me, ctx, {});
        ASSERT_TRUE(got) << got.error().render();
        // path_secrets is indexed by receiver leaf, since each receiver enters the path at the
        // node it shares with the sender. The commit secret is one value for all of them.
        EXPECT_EQ(hexstr(got->path_secret), up["path_secrets"][j]);
        EXPECT_EQ(hexstr(got->commit_secret), up["commit_secret"]);
        EXPECT_TRUE(me.verify(s, merged));
      }

      // A path of our own from the same leaf reaches everyone with one commit secret.
      mls::RatchetTree mine = *tree;
      // prepare_update_path writes the new keys into mine, while the sender's current leaf is read
      // from the untouched tree.
      auto prepared = mls::prepare_update_path(s, mine, sender, *tree->leaf(sender), signature_keys.at(sender),
                                               group_id, random);
      ASSERT_TRUE(prepared) << prepared.error().render();
      // The order is prepare, then context, then encrypt: the context needs the tree hash that
      // only exists once the new path is in the tree.
      const mls::Bytes my_ctx = context_for(mine);
      auto new_path = mls::encrypt_update_path(s, mine, *prepared, my_ctx, {}, random);
      ASSERT_TRUE(new_path);
      for (mls::LeafIndex j = 0; j < tree->leaf_count(); ++j) {
        if (j == sender || tree->leaf(j) == nullptr) continue;
        mls::RatchetTree theirs = *tree;
        ASSERT_TRUE(mls::merge_update_path(s, theirs, sender, *new_path, group_id));
        // Equal tree hashes show that a receiver merging the public path reaches the same tree as
        // the sender, which the shared context depends on.
        EXPECT_EQ(theirs.tree_hash(s), mine.tree_hash(s));
        mls::TreeKemPrivate me = privates.at(j);
        auto got = mls::decrypt_update_path(s, theirs, sender, *new_path, me, my_ctx, {});
        ASSERT_TRUE(got) << got.error().render();
        EXPECT_EQ(got->commit_secret, prepared->commit_secret);
      }
      EXPECT_TRUE(mine.verify_parent_hashes(s));
    }
  });
  // Pins how many vectors ran, so skipped suites or a cut file cannot pass unnoticed.
  EXPECT_EQ(run, 22u);
}

// Supplies the X-Wing suite and a generator with a fixed seed. googletest builds a new fixture for
// each test, so every test starts from the same random stream whatever ran before it.
class XWingTreeKem : public ::testing::Test {
 protected:
  const mls::Suite& s = mls_test::suite(mls::cipher_suite::xwing_chacha20poly1305_sha256_ed25519);
  melvok_crypto::primitives::DeterministicRandom random{std::uint64_t{1234}};
};

TEST_F(XWingTreeKem, GroupGrowsCommitsAndRemovesWithOneViewOfTheTree) {
  mls_test::TestGroup g = mls_test::TestGroup::create(s, 6, random);
  EXPECT_TRUE(g.tree.validate(s, g.group_id, {}));
  // Everyone commits once; each commit is processed by all others (checked inside).
  for (mls::LeafIndex c : {5u, 2u, 0u, 3u}) g.commit_path(c, {}, random);
  EXPECT_TRUE(g.tree.validate(s, g.group_id, {}));
  // All six leaves are checked, including 1 and 4, which never commit and have learned the new
  // keys purely by processing the others' paths.
  for (mls::LeafIndex l = 0; l < 6; ++l) EXPECT_TRUE(g.privates[l].verify(s, g.tree)) << l;
  // A removal followed by a path: the removed member's old keys open nothing.
  mls::TreeKemPrivate removed = g.privates[4];
  // Only the public tree changes here. The copy taken above still holds the keys member 4 had
  // after the four commits.
  ASSERT_TRUE(g.tree.remove_leaf(4));
  mls::RatchetTree before = g.tree;
  mls::RatchetTree next = before;
  // The leaf is read from before while next is being changed, so the argument does not refer into
  // the tree that the call rewrites.
  auto prepared = mls::prepare_update_path(s, next, 1, *before.leaf(1), g.members[1].signature_private,
                                           g.group_id, random);
  ASSERT_TRUE(prepared);
  const mls::Bytes ctx = g.context_bytes(next);
  auto path = mls::encrypt_update_path(s, next, *prepared, ctx, {}, random);
  ASSERT_TRUE(path);
  for (const auto& node : path->nodes) {
    for (const auto& ct : node.encrypted_path_secret) {
      // Each key the removed member held is tried on each ciphertext, not just the one at the
      // matching node, because a path secret encrypted to any old key would let the member back
      // in.
      for (const auto& [n, key] : removed.keys()) {
        EXPECT_FALSE(mls::decrypt_with_label(s, key, "UpdatePathNode", ctx, ct.kem_output, ct.ciphertext)) << n;
      }
    }
  }
}

TEST_F(XWingTreeKem, JoinersAreLeftOutOfThePathAndLearnItFromTheirPathSecret) {
  mls_test::TestGroup g = mls_test::TestGroup::create(s, 3, random);
  // Two members are added in one commit by leaf 0; both are excluded from the encryption.
  std::vector<mls::LeafIndex> joined;
  for (int k = 0; k < 2; ++k) {
    mls_test::Member m = mls_test::make_member(s, random, 10 + k);
    // add_leaf decides the position, so the vectors are sized from the returned index. Taking the
    // maximum with the current size means that filling an earlier gap never cuts off existing
    // members.
    const mls::LeafIndex at = g.tree.add_leaf(m.leaf);
    g.members.resize(std::max<std::size_t>(g.members.size(), at + 1));
    g.privates.resize(std::max<std::size_t>(g.privates.size(), at + 1));
    // leaf_private has to be read before the next line moves m away.
    g.privates[at] = mls::TreeKemPrivate(at, m.leaf_private);
    g.members[at] = std::move(m);
    joined.push_back(at);
  }
  mls::RatchetTree next = g.tree;
  // This trial runs on the copy next and exists to count ciphertexts. g.tree is left as it was for
  // the real commit further down.
  auto prepared = mls::prepare_update_path(s, next, 0, *g.tree.leaf(0), g.members[0].signature_private,
                                           g.group_id, random);
  ASSERT_TRUE(prepared);
  auto path = mls::encrypt_update_path(s, next, *prepared, g.context_bytes(next), joined, random);
  ASSERT_TRUE(path);
  std::size_t ciphertexts = 0;
  for (const auto& n : path->nodes) ciphertexts += n.encrypted_path_secret.size();
  // With five leaves the copath of leaf 0 is nodes 2, 5 and 11. Node 2 gives one ciphertext for
  // leaf 1, node 5 gives one once leaf 3 is excluded, and node 11 gives none because leaf 4 is its
  // sole member.
  EXPECT_EQ(ciphertexts, 2u);  // leaves 1 and 2 only
  g.commit_path(0, joined, random);
  // The joiners got no ciphertext, so matching private state here must have come by way of the
  // path secret handed to them.
  for (mls::LeafIndex j : joined) EXPECT_TRUE(g.privates[j].verify(s, g.tree));
}

TEST_F(XWingTreeKem, HostilePathsAreRefusedAndLeaveTheTreeAlone) {
  // In a tree of four leaves, leaf 3 is node 6 and its direct path is nodes 5 and 3. The path
  // therefore has the two entries that the cases below index and remove.
  mls_test::TestGroup g = mls_test::TestGroup::create(s, 4, random);
  mls::RatchetTree next = g.tree;
  auto prepared = mls::prepare_update_path(s, next, 3, *g.tree.leaf(3), g.members[3].signature_private,
                                           g.group_id, random);
  ASSERT_TRUE(prepared);
  const mls::Bytes ctx = g.context_bytes(next);
  auto path = mls::encrypt_update_path(s, next, *prepared, ctx, {}, random);
  ASSERT_TRUE(path);

  // One way to spoil a valid path, with the error the merge must give. The expected code also pins
  // the order of checks: a replaced parent key upsets the parent hashes too, yet the duplicate key
  // has to be reported.
  struct Case {
    const char* name;
    std::function<void(mls::UpdatePath&)> change;
    mls::Errc expected;
  } cases[] = {
      {"swapped parent key", [&](mls::UpdatePath& p) { p.nodes[0].encryption_key = p.nodes[1].encryption_key; },
       mls::Errc::DuplicateKey},
      {"node missing", [](mls::UpdatePath& p) { p.nodes.pop_back(); }, mls::Errc::InvalidUpdatePath},
      {"leaf signature", [](mls::UpdatePath& p) { p.leaf_node.signature[0] ^= 1; }, mls::Errc::InvalidSignature},
      {"key of another node", [&](mls::UpdatePath& p) { p.nodes[0].encryption_key = g.tree.leaf(0)->encryption_key; },
       mls::Errc::DuplicateKey},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case edits a fresh copy, so changes do not add up from one case to the next.
    mls::UpdatePath bad = *path;
    c.change(bad);
    mls::RatchetTree theirs = g.tree;
    auto r = mls::merge_update_path(s, theirs, 3, bad, g.group_id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, c.expected);
    // The merge is all or nothing: after an error the caller's tree must equal the one it passed
    // in.
    EXPECT_EQ(theirs, g.tree);
  }
  // A re-signed leaf whose parent hash does not fit the path.
  {
    mls::UpdatePath bad = *path;
    bad.leaf_node.parent_hash[0] ^= 1;
    mls::Writer tbs;
    bad.leaf_node.encode_tbs(tbs, g.group_id, 3);
    // Without a new signature the changed parent hash would be stopped as InvalidSignature, and
    // the parent hash check would never be reached. The signed bytes include the group id and leaf
    // index 3.
    bad.leaf_node.signature = *mls::sign_with_label(s, g.members[3].signature_private, "LeafNodeTBS", tbs.bytes());
    mls::RatchetTree theirs = g.tree;
    auto r = mls::merge_update_path(s, theirs, 3, bad, g.group_id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, mls::Errc::InvalidParentHash);
  }
  // A wrong group context makes decryption fail; the member's keys stay as they were.
  {
    mls::RatchetTree theirs = g.tree;
    // The merge succeeds because it does not take the group context. Only the decryption below
    // depends on it.
    ASSERT_TRUE(mls::merge_update_path(s, theirs, 3, *path, g.group_id));
    mls::TreeKemPrivate me = g.privates[0];
    mls::Bytes wrong = ctx;
    // One changed bit at the end of the encoded context is enough, since the decryption is bound
    // to the context as a whole.
    wrong.back() ^= 1;
    auto r = mls::decrypt_update_path(s, theirs, 3, *path, me, wrong, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, mls::Errc::DecryptionFailed);
    EXPECT_EQ(me.keys().size(), g.privates[0].keys().size());
  }
}

}  // namespace
