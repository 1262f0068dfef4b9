// The ratchet tree: tree-validation and tree-operations vectors, and the checks a joiner
// runs on a received tree.
#include <gtest/gtest.h>

#include "melvok-crypto/mls/ratchet_tree.hpp"
#include "melvok-crypto/mls/tree_math.hpp"
#include "mls_fixtures.hpp"
#include "mls_vectors.hpp"

namespace mls = melvok_crypto::mls;
using mls_test::hex;
using mls_test::hexstr;

namespace {

// Checks the ratchet tree against recorded vectors and on a five-member group grown in memory. The
// vector tests decode a tree, then either recompute its resolutions, hashes and signatures or
// apply one proposal and compare the result byte for byte. The fixture tests start from a tree
// already known to validate, damage or reshape a copy, and expect a particular error code or
// shape. The fixture is built afresh for each test, so no change carries over from one to the
// next.
TEST(MlsTreeValidation, Vectors) {
  const std::size_t run = mls_test::for_each_vector("tree-validation.json", [&](const mls_test::Json& v, const mls::Suite& s) {
    auto tree = mls::decode<mls::RatchetTree>(hex(v["tree"]));
    ASSERT_TRUE(tree) << tree.error().render();
    // The loop below indexes the JSON arrays by node number, so a length mismatch has to stop this
    // entry first.
    ASSERT_EQ(v["resolutions"].size(), tree->node_width());
    for (mls::NodeIndex x = 0; x < tree->node_width(); ++x) {
      EXPECT_EQ(tree->resolution(x), v["resolutions"][x].get<std::vector<mls::NodeIndex>>()) << "node " << x;
      EXPECT_EQ(hexstr(tree->node_hash(s, x)), v["tree_hashes"][x]) << "node " << x;
    }
    const mls::Bytes group_id = hex(v["group_id"]);
    EXPECT_TRUE(tree->verify_parent_hashes(s));
    EXPECT_TRUE(tree->verify_leaf_signatures(s, group_id));
    auto full = tree->validate(s, group_id, {});
    EXPECT_TRUE(full) << full.error().render();
    // Bound to its group: another group id breaks the signatures of committed leaves.
    mls::Bytes other = group_id;
    other.push_back(0);
    bool any_group_bound = false;
    for (mls::LeafIndex l = 0; l < tree->leaf_count(); ++l) {
      const auto* leaf = tree->leaf(l);
      // A leaf taken from a key package is signed without a group id, since its owner did not yet
      // know the group. A tree holding only such leaves verifies under any id, so the failure is
      // expected only when some leaf came from an update or a commit. Blank leaves come back as
      // null and are passed over.
      any_group_bound = any_group_bound || (leaf && leaf->source != mls::LeafNodeSource::key_package);
    }
    if (any_group_bound) {
      EXPECT_FALSE(tree->verify_leaf_signatures(s, other));
    }
  });
  // Pins how many entries really ran, so a shortened file or a suite that starts being skipped
  // fails the test.
  EXPECT_EQ(run, 28u);
}

TEST(MlsTreeOperations, Vectors) {
  const std::size_t run = mls_test::for_each_vector("tree-operations.json", [&](const mls_test::Json& v, const mls::Suite& s) {
    auto tree = mls::decode<mls::RatchetTree>(hex(v["tree_before"]));
    ASSERT_TRUE(tree);
    // Checked before the change, so that a later mismatch points at the operation and not at
    // decoding or hashing.
    EXPECT_EQ(hexstr(tree->tree_hash(s)), v["tree_hash_before"]);
    auto proposal = mls::decode<mls::Proposal>(hex(v["proposal"]));
    ASSERT_TRUE(proposal);
    // Needed by an update, which replaces the sender's own leaf. A remove names its target, and an
    // add finds its own place.
    const auto sender = v["proposal_sender"].get<mls::LeafIndex>();
    if (const auto* add = std::get_if<mls::Add>(&proposal->body)) {
      tree->add_leaf(add->key_package.leaf_node);
    } else if (const auto* update = std::get_if<mls::Update>(&proposal->body)) {
      ASSERT_TRUE(tree->update_leaf(sender, update->leaf_node));
    } else if (const auto* remove = std::get_if<mls::Remove>(&proposal->body)) {
      ASSERT_TRUE(tree->remove_leaf(remove->removed));
    } else {
      FAIL() << "unexpected proposal type";
    }
    EXPECT_EQ(hexstr(*mls::encode(*tree)), v["tree_after"]);
    EXPECT_EQ(hexstr(tree->tree_hash(s)), v["tree_hash_after"]);
  });
  EXPECT_EQ(run, 5u);
}

class TreeChecks : public ::testing::Test {
 protected:
  // Members are initialised in the order they are declared, and group uses both s and random, so
  // it must stay last.
  const mls::Suite& s = mls_test::suite(mls::cipher_suite::x25519_chacha20poly1305_sha256_ed25519);
  melvok_crypto::primitives::DeterministicRandom random{std::uint64_t{42}};
  // Each new member is added by the one before it, so leaves 0 to 3 have committed a path and leaf
  // 4 still has the leaf of its key package.
  mls_test::TestGroup group = mls_test::TestGroup::create(s, 5, random);
};

TEST_F(TreeChecks, GrownTreeIsValidAndSurvivesEncoding) {
  EXPECT_TRUE(group.tree.validate(s, group.group_id, {}));
  auto decoded = mls::decode<mls::RatchetTree>(*mls::encode(group.tree));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, group.tree);
  EXPECT_EQ(decoded->tree_hash(s), group.tree.tree_hash(s));
  for (mls::LeafIndex l = 0; l < 5; ++l) EXPECT_TRUE(group.privates[l].verify(s, group.tree)) << l;
}

TEST_F(TreeChecks, TamperedTreesAreRefused) {
  // A parent whose key was swapped breaks its parent-hash chain.
  {
    mls::RatchetTree t = group.tree;
    // The last commit, by leaf 3, filled its path up to the root, so the root is not blank and can
    // be dereferenced. The leaves stay as they were, so their signatures still hold and only the
    // parent-hash chain breaks.
    mls::NodeIndex p = t.root();
    mls::ParentNode node = *t.parent(p);
    auto fresh = mls::generate_hpke_keypair(s, random);
    ASSERT_TRUE(fresh);
    node.encryption_key = fresh->public_key;
    t.set_parent(p, node);
    auto r = t.validate(s, group.group_id, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, mls::Errc::InvalidParentHash);
  }
  // Two leaves with one signature key.
  {
    mls::RatchetTree t = group.tree;
    // The copy carries a signature made for leaf index 2, so it would fail at index 1 as well.
    // Expecting DuplicateKey fixes that duplicates are reported ahead of that.
    t.set_leaf(1, *t.leaf(2));
    auto r = t.validate(s, group.group_id, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, mls::Errc::DuplicateKey);
  }
  // A changed leaf no longer matches its signature.
  {
    mls::RatchetTree t = group.tree;
    mls::LeafNode changed = *t.leaf(3);
    changed.capabilities.proposals.push_back(0x0A0A);
    t.set_leaf(3, changed);
    auto r = t.validate(s, group.group_id, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, mls::Errc::InvalidSignature);
  }
  // An unmerged leaf that is not below its parent.
  {
    mls::RatchetTree t = group.tree;
    // Node 1 sits above leaves 0 and 1 only; leaf 3 is node 6, in the neighbouring subtree.
    mls::NodeIndex p = 1;
    ASSERT_NE(t.parent(p), nullptr);
    mls::ParentNode node = *t.parent(p);
    node.unmerged_leaves = {3};
    t.set_parent(p, node);
    // Called directly, because the edited node would also upset the parent hashes that the full
    // validation looks at.
    auto r = t.verify_unmerged_leaves();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, mls::Errc::InvalidTree);
  }
}

TEST_F(TreeChecks, RequiredCapabilitiesAreEnforced) {
  mls::RequiredCapabilities required;
  // make_member does not list this extension type among a leaf's capabilities, so the group now
  // demands something its leaves do not claim.
  required.extension_types = {0xF0A1};
  mls::ExtensionList group_extensions;
  group_extensions.set({mls::extension_type::required_capabilities, *mls::encode(required)});
  auto r = group.tree.validate(s, group.group_id, group_extensions);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, mls::Errc::InvalidLeafNode);
}

TEST_F(TreeChecks, AddUpdateRemoveKeepTheShapeRules) {
  mls::RatchetTree t = group.tree;  // five members in an eight-leaf tree
  ASSERT_EQ(t.leaf_count(), 8u);
  ASSERT_TRUE(t.remove_leaf(4));
  EXPECT_EQ(t.leaf_count(), 4u);  // the right half is empty now
  // Leaves 2 and 3 are still occupied, so the tree cannot halve again and leaf 1 stays behind as a
  // blank.
  ASSERT_TRUE(t.remove_leaf(1));
  EXPECT_EQ(t.leaf_count(), 4u);
  mls_test::Member m = mls_test::make_member(s, random, 9);
  EXPECT_EQ(t.add_leaf(m.leaf), 1u);  // the leftmost blank leaf
  // The path starts from a node index: leaf 1 is node 2, and in four leaves its path is nodes 1
  // and 3. A parent that is not blank must list the new leaf as unmerged, because the newcomer
  // does not hold that parent's private key.
  for (mls::NodeIndex p : mls::tree_math::direct_path(2, t.leaf_count())) {
    if (const auto* parent = t.parent(p)) {
      EXPECT_NE(std::find(parent->unmerged_leaves.begin(), parent->unmerged_leaves.end(), 1u),
                parent->unmerged_leaves.end());
    }
  }
  // The tree shrank to four leaves, so index 7 now lies outside it, for the remove and for the
  // update alike.
  EXPECT_FALSE(t.remove_leaf(7));
  EXPECT_FALSE(t.update_leaf(3 + 4, m.leaf));
}

}  // namespace
