#pragma once
// The public ratchet tree of a group (RFC 9420 sections 4, 7 and 12.1): an array-based
// complete binary tree whose leaves hold members' LeafNodes and whose parents hold
// ParentNodes. Nodes are immutable and shared between copies, so copying a tree (to stage a
// commit) costs one pointer per node. Tree hashes are cached per node and dropped along the
// path of every change.
//
// The cache makes const member functions not safe to call from two threads at once on the
// same tree.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "melvok-crypto/mls/crypto.hpp"
#include "melvok-crypto/mls/group_structs.hpp"

namespace melvok_crypto::mls {

// The largest tree a decoder accepts (leaves, blank ones included); it bounds the memory a
// received tree can claim.
inline constexpr std::uint32_t kMaxTreeLeaves = std::uint32_t{1} << 20;

class RatchetTree {
 public:
  RatchetTree() = default;
  // A tree with one member at leaf 0.
  explicit RatchetTree(LeafNode first_member);

  // optional<Node> ratchet_tree<V> (the ratchet_tree extension): nodes in array order, a leaf
  // at every even and a parent at every odd position, the last entry non-blank; the tree is
  // padded with blanks to the next full size. Encoding drops trailing blanks.
  void encode(Writer& w) const;
  static RatchetTree decode(Reader& r);

  std::uint32_t leaf_count() const noexcept { return static_cast<std::uint32_t>(leaves_.size()); }
  std::uint32_t node_width() const noexcept;
  NodeIndex root() const noexcept;
  bool has_node(NodeIndex x) const noexcept { return x < node_width(); }

  // nullptr for a blank node or an index outside the tree.
  const LeafNode* leaf(LeafIndex i) const noexcept;
  const ParentNode* parent(NodeIndex x) const noexcept;
  bool is_blank(NodeIndex x) const noexcept;
  const Bytes* encryption_key(NodeIndex x) const noexcept;
  // Number of non-blank leaves.
  std::uint32_t member_count() const noexcept;

  // Changes to single nodes (the index must lie inside the tree).
  void set_leaf(LeafIndex i, LeafNode node);
  void blank_leaf(LeafIndex i);
  void set_parent(NodeIndex x, ParentNode node);
  void blank_parent(NodeIndex x);
  void blank_direct_path(LeafIndex i);

  // The proposal operations of RFC 9420 section 12.1.
  // Add: the leftmost blank leaf (the tree grows when there is none); the new leaf is
  // recorded as unmerged at every non-blank parent above it.
  LeafIndex add_leaf(LeafNode node);
  // Update: replaces a member's leaf and blanks its direct path.
  Status update_leaf(LeafIndex i, LeafNode node);
  // Remove: blanks the leaf and its direct path, then truncates.
  Status remove_leaf(LeafIndex i);
  // Halves the tree while its right half holds no member.
  void truncate();

  // Resolution of a node; leaves in `excluded` are left out (as a leaf or as an unmerged leaf).
  std::vector<NodeIndex> resolution(NodeIndex x, std::span<const LeafIndex> excluded = {}) const;

  struct PathStep {
    NodeIndex node;          // a parent on the leaf's direct path
    NodeIndex copath_child;  // its child that is not on the path
  };
  // The leaf's direct path without the nodes whose copath child has an empty resolution.
  std::vector<PathStep> filtered_direct_path(LeafIndex i) const;

  // Tree hashes (section 7.8).
  Bytes tree_hash(const Suite& suite) const;
  Bytes node_hash(const Suite& suite, NodeIndex x) const;
  // The tree hash of x's subtree with the leaves `removed` blanked and taken out of every
  // unmerged_leaves list (the "original sibling tree hash").
  Bytes original_tree_hash(const Suite& suite, NodeIndex x, std::span<const LeafIndex> removed) const;
  // Hash of ParentHashInput for parent p seen from its child on the path, copath child s.
  Bytes parent_hash_of(const Suite& suite, NodeIndex p, NodeIndex s) const;

  // Validation (sections 7.9.2 and 12.4.3.1).
  // Every non-blank parent is parent-hash valid.
  Status verify_parent_hashes(const Suite& suite) const;
  // Unmerged leaves are sorted, non-blank, below their parent, and listed at every non-blank
  // node between them and that parent.
  Status verify_unmerged_leaves() const;
  // No encryption key appears twice among all nodes, no signature key twice among leaves.
  Status verify_unique_keys() const;
  // Each member's LeafNode signature, with the group id for update and commit sources.
  Status verify_leaf_signatures(const Suite& suite, ByteView group_id) const;
  // All of the above plus the LeafNode checks of section 7.3 against the group's extensions.
  Status validate(const Suite& suite, ByteView group_id, const ExtensionList& group_extensions) const;

  // The leaf holding exactly this LeafNode.
  std::optional<LeafIndex> find_leaf(const LeafNode& node) const;

  bool operator==(const RatchetTree& other) const;

 private:
  void resize_leaves(std::uint32_t n_leaves);
  void invalidate(NodeIndex x) const;
  void resolution_into(NodeIndex x, std::span<const LeafIndex> excluded, std::vector<NodeIndex>& out) const;
  const Bytes& cached_hash(const Suite& suite, NodeIndex x) const;
  Bytes original_hash_sorted(const Suite& suite, NodeIndex x, std::span<const LeafIndex> removed) const;
  Bytes compute_hash(const Suite& suite, NodeIndex x, const LeafNode* leaf, const ParentNode* parent,
                     ByteView left, ByteView right) const;

  std::vector<std::shared_ptr<const LeafNode>> leaves_;
  std::vector<std::shared_ptr<const ParentNode>> parents_;  // node 2k+1 at k
  mutable std::vector<Bytes> hash_cache_;                   // by node index; empty = not computed
  mutable std::uint16_t hash_suite_ = 0;
};

// What a LeafNode is checked against (RFC 9420 section 7.3).
struct LeafNodeCheck {
  ByteView group_id;                          // for update and commit sources
  LeafIndex leaf_index = 0;                   // for update and commit sources
  std::optional<LeafNodeSource> source;       // the source the context requires
  const ExtensionList* group_extensions = nullptr;  // required_capabilities are read from here
  std::optional<std::uint64_t> now;           // seconds; checks a key package lifetime when set
};

// Key sizes, signature, source, capabilities against the credential and extensions in use,
// required capabilities, and (when `now` is set) the lifetime.
Status validate_leaf_node(const Suite& suite, const LeafNode& node, const LeafNodeCheck& check);

}  // namespace melvok_crypto::mls
