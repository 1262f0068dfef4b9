// Array tree arithmetic against the tree-math vectors.
#include <gtest/gtest.h>

#include "melvok-crypto/mls/tree_math.hpp"
#include "mls_vectors.hpp"

namespace tmath = melvok_crypto::mls::tree_math;

namespace {

// Each entry holds arrays indexed by node number, so x walks the whole array tree from 0 to
// node_width(n) - 1 and picks the expected value straight from them.
TEST(MlsTreeMath, Vectors) {
  const auto vectors = mls_test::load_vectors("tree-math.json");
  mls_test::VectorTally tally("tree-math.json");
  for (std::size_t i = 0; i < vectors.size(); ++i) {
    const auto& v = vectors[i];
    const auto n = v["n_leaves"].get<std::uint32_t>();
    SCOPED_TRACE("n_leaves " + std::to_string(n));
    EXPECT_EQ(tmath::node_width(n), v["n_nodes"].get<std::uint32_t>());
    EXPECT_EQ(tmath::root(n), v["root"].get<std::uint32_t>());
    const std::uint32_t r = tmath::root(n);
    for (std::uint32_t x = 0; x < tmath::node_width(n); ++x) {
      const bool leaf = tmath::is_leaf(x);
      // A null child marks a leaf. left and right are called only for the other nodes.
      if (v["left"][x].is_null()) {
        EXPECT_TRUE(leaf) << x;
      } else {
        EXPECT_EQ(tmath::left(x), v["left"][x].get<std::uint32_t>()) << x;
        EXPECT_EQ(tmath::right(x), v["right"][x].get<std::uint32_t>()) << x;
      }
      // A null parent must belong to the root, which has no sibling either, so neither function is
      // asked about it.
      if (v["parent"][x].is_null()) {
        EXPECT_EQ(x, r);
      } else {
        EXPECT_EQ(tmath::parent(x, n), v["parent"][x].get<std::uint32_t>()) << x;
        EXPECT_EQ(tmath::sibling(x, n), v["sibling"][x].get<std::uint32_t>()) << x;
      }
    }
    tally.ran();
  }
  // The fixed count makes a shortened or empty vector file fail instead of passing with nothing
  // checked.
  EXPECT_EQ(tally.run_count(), 10u);
}

TEST(MlsTreeMath, PathsAndAncestors) {
  // Eight leaves: root 7; leaf 2 (node 4) has direct path 5, 3, 7 and copath 6, 1, 11.
  EXPECT_EQ(tmath::direct_path(4, 8), (std::vector<std::uint32_t>{5, 3, 7}));
  EXPECT_EQ(tmath::copath(4, 8), (std::vector<std::uint32_t>{6, 1, 11}));
  EXPECT_TRUE(tmath::direct_path(0, 1).empty());
  // Arguments are node numbers: 0 and 6 are leaves 0 and 3, which meet at node 3.
  EXPECT_EQ(tmath::common_ancestor(0, 6), 3u);
  // Node 5 is the parent of node 4, and a node counts as its own ancestor here.
  EXPECT_EQ(tmath::common_ancestor(4, 5), 5u);
  EXPECT_EQ(tmath::common_ancestor(2, 12), 7u);
  EXPECT_TRUE(tmath::in_subtree(3, 6));
  EXPECT_FALSE(tmath::in_subtree(3, 8));
  EXPECT_TRUE(tmath::in_subtree(5, 5));
  // The results are leaf indices, not node numbers: node 11 spans nodes 8 to 14, whose even
  // entries are leaves 4 to 7.
  EXPECT_EQ(tmath::first_leaf(11), 4u);
  EXPECT_EQ(tmath::last_leaf(11), 7u);
}

}  // namespace
