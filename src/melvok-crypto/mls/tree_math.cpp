#include "melvok-crypto/mls/tree_math.hpp"

#include <bit>

namespace melvok_crypto::mls::tree_math {

std::uint32_t log2(std::uint32_t x) noexcept {
  if (x == 0) return 0;
  return 31 - static_cast<std::uint32_t>(std::countl_zero(x));
}

std::uint32_t level(NodeIndex x) noexcept {
  return static_cast<std::uint32_t>(std::countr_one(x));
}

std::uint32_t node_width(std::uint32_t n_leaves) noexcept {
  return n_leaves == 0 ? 0 : 2 * (n_leaves - 1) + 1;
}

NodeIndex root(std::uint32_t n_leaves) noexcept {
  const std::uint32_t w = node_width(n_leaves);
  return (std::uint32_t{1} << log2(w)) - 1;
}

NodeIndex left(NodeIndex x) noexcept {
  const std::uint32_t k = level(x);
  return x ^ (std::uint32_t{1} << (k - 1));
}

NodeIndex right(NodeIndex x) noexcept {
  const std::uint32_t k = level(x);
  return x ^ (std::uint32_t{3} << (k - 1));
}

NodeIndex parent(NodeIndex x, std::uint32_t /*n_leaves*/) noexcept {
  const std::uint32_t k = level(x);
  const std::uint32_t b = (x >> (k + 1)) & 1;
  return (x | (std::uint32_t{1} << k)) ^ (b << (k + 1));
}

NodeIndex sibling(NodeIndex x, std::uint32_t n_leaves) noexcept {
  const NodeIndex p = parent(x, n_leaves);
  return x < p ? right(p) : left(p);
}

std::vector<NodeIndex> direct_path(NodeIndex x, std::uint32_t n_leaves) {
  std::vector<NodeIndex> out;
  const NodeIndex r = root(n_leaves);
  while (x != r) {
    x = parent(x, n_leaves);
    out.push_back(x);
  }
  return out;
}

std::vector<NodeIndex> copath(NodeIndex x, std::uint32_t n_leaves) {
  std::vector<NodeIndex> out;
  const NodeIndex r = root(n_leaves);
  while (x != r) {
    out.push_back(sibling(x, n_leaves));
    x = parent(x, n_leaves);
  }
  return out;
}

bool in_subtree(NodeIndex ancestor, NodeIndex descendant) noexcept {
  const std::uint32_t k = level(ancestor);
  // The subtree under a node of level k spans [a - (2^k - 1), a + (2^k - 1)].
  const std::uint64_t half = (std::uint64_t{1} << k) - 1;
  return std::uint64_t{descendant} + half >= ancestor && descendant <= std::uint64_t{ancestor} + half;
}

NodeIndex common_ancestor(NodeIndex x, NodeIndex y) noexcept {
  const std::uint32_t lx = level(x) + 1;
  const std::uint32_t ly = level(y) + 1;
  if (lx <= ly && (x >> ly) == (y >> ly)) return y;
  if (ly <= lx && (x >> lx) == (y >> lx)) return x;
  std::uint32_t xn = x, yn = y, k = 0;
  while (xn != yn) {
    xn >>= 1;
    yn >>= 1;
    ++k;
  }
  return (xn << k) + (std::uint32_t{1} << (k - 1)) - 1;
}

LeafIndex first_leaf(NodeIndex x) noexcept {
  const std::uint32_t k = level(x);
  return (x - ((std::uint32_t{1} << k) - 1)) / 2;
}

LeafIndex last_leaf(NodeIndex x) noexcept {
  const std::uint32_t k = level(x);
  return (x + ((std::uint32_t{1} << k) - 1)) / 2;
}

}  // namespace melvok_crypto::mls::tree_math
