#pragma once
// Index arithmetic of array-based complete binary trees: leaf L sits at node 2L, parents at
// odd indices, and a tree of n leaves (n a power of two here) has 2n - 1 nodes.
#include <cstdint>
#include <vector>

#include "melvok-crypto/mls/types.hpp"

namespace melvok_crypto::mls::tree_math {

constexpr NodeIndex leaf_to_node(LeafIndex leaf) noexcept { return 2 * leaf; }
constexpr LeafIndex node_to_leaf(NodeIndex node) noexcept { return node / 2; }
constexpr bool is_leaf(NodeIndex node) noexcept { return (node & 1) == 0; }

// Largest k with 2^k <= x (0 for x == 0).
std::uint32_t log2(std::uint32_t x) noexcept;
// Leaves are level 0, their parents level 1, ...
std::uint32_t level(NodeIndex x) noexcept;
// Number of nodes for n leaves.
std::uint32_t node_width(std::uint32_t n_leaves) noexcept;
NodeIndex root(std::uint32_t n_leaves) noexcept;
// Children of a parent node (level > 0).
NodeIndex left(NodeIndex x) noexcept;
NodeIndex right(NodeIndex x) noexcept;
// Parent and sibling inside a tree of n leaves; x must not be the root.
NodeIndex parent(NodeIndex x, std::uint32_t n_leaves) noexcept;
NodeIndex sibling(NodeIndex x, std::uint32_t n_leaves) noexcept;
// From x's parent up to the root.
std::vector<NodeIndex> direct_path(NodeIndex x, std::uint32_t n_leaves);
// Siblings of x and of every node of its direct path below the root.
std::vector<NodeIndex> copath(NodeIndex x, std::uint32_t n_leaves);
// The lowest node that has both nodes below it (or is one of them).
NodeIndex common_ancestor(NodeIndex x, NodeIndex y) noexcept;
// Whether `descendant` lies in the subtree headed by `ancestor` (or is it).
bool in_subtree(NodeIndex ancestor, NodeIndex descendant) noexcept;
// The leaves of the subtree under x: [first, last] leaf indices.
LeafIndex first_leaf(NodeIndex x) noexcept;
LeafIndex last_leaf(NodeIndex x) noexcept;

}  // namespace melvok_crypto::mls::tree_math
