#include "melvok-crypto/mls/ratchet_tree.hpp"

#include <algorithm>
#include <string>

#include "melvok-crypto/mls/tree_math.hpp"
#include "melvok-crypto/primitives/ed25519.hpp"

namespace melvok_crypto::mls {

namespace tm = tree_math;

namespace {

bool contains(std::span<const LeafIndex> list, LeafIndex v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

bool contains16(const std::vector<std::uint16_t>& list, std::uint16_t v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

// A sorted copy for lookups in lists of any length.
class SortedSet16 {
 public:
  explicit SortedSet16(const std::vector<std::uint16_t>& items) : items_(items) {
    std::sort(items_.begin(), items_.end());
  }
  bool has(std::uint16_t v) const { return std::binary_search(items_.begin(), items_.end(), v); }

 private:
  std::vector<std::uint16_t> items_;
};

bool sorted_contains(std::span<const LeafIndex> sorted, LeafIndex v) {
  return std::binary_search(sorted.begin(), sorted.end(), v);
}

// Whether a sorted list holds a value in [first, last].
bool any_in_range(std::span<const LeafIndex> sorted, LeafIndex first, LeafIndex last) {
  auto it = std::lower_bound(sorted.begin(), sorted.end(), first);
  return it != sorted.end() && *it <= last;
}

std::string node_text(NodeIndex x) { return "node " + std::to_string(x); }

}  // namespace

RatchetTree::RatchetTree(LeafNode first_member) {
  resize_leaves(1);
  set_leaf(0, std::move(first_member));
}

std::uint32_t RatchetTree::node_width() const noexcept { return tm::node_width(leaf_count()); }

NodeIndex RatchetTree::root() const noexcept { return tm::root(leaf_count()); }

const LeafNode* RatchetTree::leaf(LeafIndex i) const noexcept {
  return i < leaves_.size() ? leaves_[i].get() : nullptr;
}

const ParentNode* RatchetTree::parent(NodeIndex x) const noexcept {
  if (tm::is_leaf(x) || x >= node_width()) return nullptr;
  return parents_[x / 2].get();
}

bool RatchetTree::is_blank(NodeIndex x) const noexcept {
  return tm::is_leaf(x) ? leaf(tm::node_to_leaf(x)) == nullptr : parent(x) == nullptr;
}

const Bytes* RatchetTree::encryption_key(NodeIndex x) const noexcept {
  if (tm::is_leaf(x)) {
    const LeafNode* l = leaf(tm::node_to_leaf(x));
    return l ? &l->encryption_key : nullptr;
  }
  const ParentNode* p = parent(x);
  return p ? &p->encryption_key : nullptr;
}

std::uint32_t RatchetTree::member_count() const noexcept {
  std::uint32_t n = 0;
  for (const auto& l : leaves_) n += l ? 1 : 0;
  return n;
}

void RatchetTree::resize_leaves(std::uint32_t n_leaves) {
  leaves_.resize(n_leaves);
  parents_.resize(n_leaves == 0 ? 0 : n_leaves - 1);
  hash_cache_.resize(tm::node_width(n_leaves));
  if (n_leaves > 0) hash_cache_[tm::root(n_leaves)].clear();
}

void RatchetTree::invalidate(NodeIndex x) const {
  if (hash_cache_.empty()) return;
  const NodeIndex r = root();
  while (true) {
    hash_cache_[x].clear();
    if (x == r) break;
    x = tm::parent(x, leaf_count());
  }
}

void RatchetTree::set_leaf(LeafIndex i, LeafNode node) {
  leaves_.at(i) = std::make_shared<const LeafNode>(std::move(node));
  invalidate(tm::leaf_to_node(i));
}

void RatchetTree::blank_leaf(LeafIndex i) {
  leaves_.at(i).reset();
  invalidate(tm::leaf_to_node(i));
}

void RatchetTree::set_parent(NodeIndex x, ParentNode node) {
  parents_.at(x / 2) = std::make_shared<const ParentNode>(std::move(node));
  invalidate(x);
}

void RatchetTree::blank_parent(NodeIndex x) {
  parents_.at(x / 2).reset();
  invalidate(x);
}

void RatchetTree::blank_direct_path(LeafIndex i) {
  for (NodeIndex p : tm::direct_path(tm::leaf_to_node(i), leaf_count())) {
    if (parents_[p / 2]) blank_parent(p);
  }
}

LeafIndex RatchetTree::add_leaf(LeafNode node) {
  std::optional<LeafIndex> slot;
  for (LeafIndex i = 0; i < leaf_count(); ++i) {
    if (!leaves_[i]) {
      slot = i;
      break;
    }
  }
  if (!slot) {
    const std::uint32_t n = leaf_count();
    resize_leaves(n == 0 ? 1 : 2 * n);
    slot = n;
  }
  for (NodeIndex p : tm::direct_path(tm::leaf_to_node(*slot), leaf_count())) {
    const ParentNode* current = parents_[p / 2].get();
    if (!current) continue;
    ParentNode copy = *current;
    copy.unmerged_leaves.insert(std::upper_bound(copy.unmerged_leaves.begin(), copy.unmerged_leaves.end(), *slot),
                                *slot);
    set_parent(p, std::move(copy));
  }
  set_leaf(*slot, std::move(node));
  return *slot;
}

Status RatchetTree::update_leaf(LeafIndex i, LeafNode node) {
  if (leaf(i) == nullptr) return fail(Errc::InvalidInput, "update of a blank leaf");
  set_leaf(i, std::move(node));
  blank_direct_path(i);
  return {};
}

Status RatchetTree::remove_leaf(LeafIndex i) {
  if (leaf(i) == nullptr) return fail(Errc::InvalidInput, "removal of a blank leaf");
  blank_leaf(i);
  blank_direct_path(i);
  truncate();
  return {};
}

void RatchetTree::truncate() {
  while (leaf_count() > 1) {
    const std::uint32_t half = leaf_count() / 2;
    bool occupied = false;
    for (LeafIndex i = half; i < leaf_count() && !occupied; ++i) occupied = leaves_[i] != nullptr;
    if (occupied) break;
    resize_leaves(half);
  }
}

void RatchetTree::resolution_into(NodeIndex x, std::span<const LeafIndex> excluded,
                                  std::vector<NodeIndex>& out) const {
  if (tm::is_leaf(x)) {
    const LeafIndex i = tm::node_to_leaf(x);
    if (leaf(i) && !contains(excluded, i)) out.push_back(x);
    return;
  }
  if (const ParentNode* p = parent(x)) {
    out.push_back(x);
    for (LeafIndex u : p->unmerged_leaves) {
      if (!contains(excluded, u)) out.push_back(tm::leaf_to_node(u));
    }
    return;
  }
  resolution_into(tm::left(x), excluded, out);
  resolution_into(tm::right(x), excluded, out);
}

std::vector<NodeIndex> RatchetTree::resolution(NodeIndex x, std::span<const LeafIndex> excluded) const {
  std::vector<NodeIndex> out;
  if (has_node(x)) resolution_into(x, excluded, out);
  return out;
}

std::vector<RatchetTree::PathStep> RatchetTree::filtered_direct_path(LeafIndex i) const {
  std::vector<PathStep> out;
  if (i >= leaf_count()) return out;
  const NodeIndex r = root();
  NodeIndex x = tm::leaf_to_node(i);
  while (x != r) {
    const NodeIndex p = tm::parent(x, leaf_count());
    const NodeIndex s = tm::sibling(x, leaf_count());
    // The copath child's resolution is empty exactly when its whole subtree is blank.
    const std::uint32_t half = (std::uint32_t{1} << tm::level(s)) - 1;
    bool any = false;
    for (NodeIndex y = s - half; y <= s + half && !any; ++y) any = !is_blank(y);
    if (any) out.push_back(PathStep{p, s});
    x = p;
  }
  return out;
}

Bytes RatchetTree::compute_hash(const Suite& suite, NodeIndex x, const LeafNode* leaf_node,
                                const ParentNode* parent_node, ByteView left, ByteView right) const {
  Writer w(256);
  if (tm::is_leaf(x)) {
    w.u8(static_cast<std::uint8_t>(NodeType::leaf));
    w.u32(tm::node_to_leaf(x));
    w.presence(leaf_node != nullptr);
    if (leaf_node) leaf_node->encode(w);
  } else {
    w.u8(static_cast<std::uint8_t>(NodeType::parent));
    w.presence(parent_node != nullptr);
    if (parent_node) parent_node->encode(w);
    w.opaque(left);
    w.opaque(right);
  }
  return suite.hash(w.bytes());
}

const Bytes& RatchetTree::cached_hash(const Suite& suite, NodeIndex x) const {
  Bytes& slot = hash_cache_[x];
  if (!slot.empty()) return slot;
  if (tm::is_leaf(x)) {
    slot = compute_hash(suite, x, leaf(tm::node_to_leaf(x)), nullptr, {}, {});
  } else {
    const Bytes& l = cached_hash(suite, tm::left(x));
    const Bytes& r = cached_hash(suite, tm::right(x));
    slot = compute_hash(suite, x, nullptr, parent(x), l, r);
  }
  return slot;
}

Bytes RatchetTree::node_hash(const Suite& suite, NodeIndex x) const {
  if (!has_node(x)) return {};
  if (hash_suite_ != suite.id()) {
    for (auto& h : hash_cache_) h.clear();
    hash_suite_ = suite.id();
  }
  return cached_hash(suite, x);
}

Bytes RatchetTree::tree_hash(const Suite& suite) const {
  if (leaf_count() == 0) return {};
  return node_hash(suite, root());
}

Bytes RatchetTree::original_tree_hash(const Suite& suite, NodeIndex x, std::span<const LeafIndex> removed) const {
  if (std::is_sorted(removed.begin(), removed.end())) return original_hash_sorted(suite, x, removed);
  std::vector<LeafIndex> sorted(removed.begin(), removed.end());
  std::sort(sorted.begin(), sorted.end());
  return original_hash_sorted(suite, x, sorted);
}

Bytes RatchetTree::original_hash_sorted(const Suite& suite, NodeIndex x, std::span<const LeafIndex> removed) const {
  if (!any_in_range(removed, tm::first_leaf(x), tm::last_leaf(x))) return node_hash(suite, x);
  if (tm::is_leaf(x)) return compute_hash(suite, x, nullptr, nullptr, {}, {});
  std::optional<ParentNode> trimmed;
  if (const ParentNode* p = parent(x)) {
    trimmed = *p;
    std::erase_if(trimmed->unmerged_leaves, [&](LeafIndex u) { return sorted_contains(removed, u); });
  }
  const Bytes l = original_hash_sorted(suite, tm::left(x), removed);
  const Bytes r = original_hash_sorted(suite, tm::right(x), removed);
  return compute_hash(suite, x, nullptr, trimmed ? &*trimmed : nullptr, l, r);
}

Bytes RatchetTree::parent_hash_of(const Suite& suite, NodeIndex p, NodeIndex s) const {
  const ParentNode* node = parent(p);
  if (!node) return {};
  const Bytes sibling_hash = original_tree_hash(suite, s, node->unmerged_leaves);
  Writer w(128);
  w.opaque(node->encryption_key);
  w.opaque(node->parent_hash);
  w.opaque(sibling_hash);
  return suite.hash(w.bytes());
}

Status RatchetTree::verify_parent_hashes(const Suite& suite) const {
  for (NodeIndex x = 1; x < node_width(); x += 2) {
    const ParentNode* p = parent(x);
    if (!p) continue;
    bool valid = false;
    const NodeIndex children[2] = {tm::left(x), tm::right(x)};
    for (int side = 0; side < 2 && !valid; ++side) {
      const NodeIndex c = children[side];
      const NodeIndex s = children[1 - side];
      const Bytes expected = parent_hash_of(suite, x, s);
      const std::vector<NodeIndex> res = resolution(c);
      for (NodeIndex d : res) {
        const Bytes* field = nullptr;
        if (tm::is_leaf(d)) {
          const LeafNode* l = leaf(tm::node_to_leaf(d));
          if (l && l->source == LeafNodeSource::commit) field = &l->parent_hash;
        } else if (const ParentNode* dp = parent(d)) {
          field = &dp->parent_hash;
        }
        if (!field || *field != expected) continue;
        // The nodes of C's resolution other than D must be exactly P's unmerged leaves below C.
        std::vector<NodeIndex> others;
        for (NodeIndex y : res) {
          if (y != d) others.push_back(y);
        }
        std::vector<NodeIndex> unmerged;
        for (LeafIndex u : p->unmerged_leaves) {
          if (tm::in_subtree(c, tm::leaf_to_node(u))) unmerged.push_back(tm::leaf_to_node(u));
        }
        std::sort(others.begin(), others.end());
        std::sort(unmerged.begin(), unmerged.end());
        if (others == unmerged) {
          valid = true;
          break;
        }
      }
    }
    if (!valid) return fail(Errc::InvalidParentHash, node_text(x));
  }
  return {};
}

Status RatchetTree::verify_unmerged_leaves() const {
  // Sorted lists first, so the lookups below can search them.
  for (NodeIndex x = 1; x < node_width(); x += 2) {
    const ParentNode* p = parent(x);
    if (!p) continue;
    for (std::size_t k = 1; k < p->unmerged_leaves.size(); ++k) {
      if (p->unmerged_leaves[k - 1] >= p->unmerged_leaves[k]) {
        return fail(Errc::InvalidTree, "unmerged leaves not sorted at " + node_text(x));
      }
    }
  }
  for (NodeIndex x = 1; x < node_width(); x += 2) {
    const ParentNode* p = parent(x);
    if (!p) continue;
    for (std::size_t k = 0; k < p->unmerged_leaves.size(); ++k) {
      const LeafIndex u = p->unmerged_leaves[k];
      const NodeIndex un = tm::leaf_to_node(u);
      if (u >= leaf_count() || !leaf(u) || !tm::in_subtree(x, un) || un == x) {
        return fail(Errc::InvalidTree, "unmerged leaf " + std::to_string(u) + " at " + node_text(x));
      }
      for (NodeIndex y = tm::parent(un, leaf_count()); y != x; y = tm::parent(y, leaf_count())) {
        const ParentNode* between = parent(y);
        if (between && !sorted_contains(between->unmerged_leaves, u)) {
          return fail(Errc::InvalidTree, "unmerged leaf " + std::to_string(u) + " missing at " + node_text(y));
        }
      }
    }
  }
  return {};
}

Status RatchetTree::verify_unique_keys() const {
  std::vector<ByteView> enc;
  std::vector<ByteView> sig;
  for (NodeIndex x = 0; x < node_width(); ++x) {
    if (const Bytes* k = encryption_key(x)) enc.emplace_back(*k);
  }
  for (const auto& l : leaves_) {
    if (l) sig.emplace_back(l->signature_key);
  }
  auto less = [](ByteView a, ByteView b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
  };
  auto eq = [](ByteView a, ByteView b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); };
  std::sort(enc.begin(), enc.end(), less);
  std::sort(sig.begin(), sig.end(), less);
  if (std::adjacent_find(enc.begin(), enc.end(), eq) != enc.end()) return fail(Errc::DuplicateKey, "encryption key");
  if (std::adjacent_find(sig.begin(), sig.end(), eq) != sig.end()) return fail(Errc::DuplicateKey, "signature key");
  return {};
}

Status RatchetTree::verify_leaf_signatures(const Suite& suite, ByteView group_id) const {
  for (LeafIndex i = 0; i < leaf_count(); ++i) {
    const LeafNode* l = leaf(i);
    if (!l) continue;
    Writer w(512);
    l->encode_tbs(w, group_id, i);
    if (!verify_with_label(suite, l->signature_key, "LeafNodeTBS", w.bytes(), l->signature)) {
      return fail(Errc::InvalidSignature, "leaf " + std::to_string(i));
    }
  }
  return {};
}

Status RatchetTree::validate(const Suite& suite, ByteView group_id, const ExtensionList& group_extensions) const {
  if (leaf_count() == 0 || member_count() == 0) return fail(Errc::InvalidTree, "no members");
  MLS_CHECK(verify_unmerged_leaves());
  MLS_CHECK(verify_unique_keys());
  // Every member must support every credential type in use.
  std::vector<std::uint16_t> in_use;
  for (const auto& l : leaves_) {
    if (l && !contains16(in_use, l->credential.credential_type)) in_use.push_back(l->credential.credential_type);
  }
  for (LeafIndex i = 0; i < leaf_count(); ++i) {
    const LeafNode* l = leaf(i);
    if (!l) continue;
    LeafNodeCheck check;
    check.group_id = group_id;
    check.leaf_index = i;
    check.group_extensions = &group_extensions;
    MLS_CHECK(validate_leaf_node(suite, *l, check));
    for (auto type : in_use) {
      if (!contains16(l->capabilities.credentials, type)) {
        return fail(Errc::InvalidLeafNode, "leaf " + std::to_string(i) + " lacks a credential type in use");
      }
    }
  }
  return verify_parent_hashes(suite);
}

std::optional<LeafIndex> RatchetTree::find_leaf(const LeafNode& node) const {
  for (LeafIndex i = 0; i < leaf_count(); ++i) {
    if (leaves_[i] && *leaves_[i] == node) return i;
  }
  return std::nullopt;
}

bool RatchetTree::operator==(const RatchetTree& other) const {
  if (leaf_count() != other.leaf_count()) return false;
  auto same = [](const auto& a, const auto& b) { return (!a && !b) || (a && b && *a == *b); };
  for (std::size_t i = 0; i < leaves_.size(); ++i) {
    if (!same(leaves_[i], other.leaves_[i])) return false;
  }
  for (std::size_t i = 0; i < parents_.size(); ++i) {
    if (!same(parents_[i], other.parents_[i])) return false;
  }
  return true;
}

void RatchetTree::encode(Writer& w) const {
  std::uint32_t end = node_width();
  while (end > 0 && is_blank(end - 1)) --end;
  if (end == 0) {
    w.fail(Errc::EncodingError, "empty ratchet tree");
    return;
  }
  w.vector([&](Writer& inner) {
    for (NodeIndex x = 0; x < end; ++x) {
      if (tm::is_leaf(x)) {
        const LeafNode* l = leaf(tm::node_to_leaf(x));
        inner.presence(l != nullptr);
        if (l) {
          inner.u8(static_cast<std::uint8_t>(NodeType::leaf));
          l->encode(inner);
        }
      } else {
        const ParentNode* p = parent(x);
        inner.presence(p != nullptr);
        if (p) {
          inner.u8(static_cast<std::uint8_t>(NodeType::parent));
          p->encode(inner);
        }
      }
    }
  });
}

RatchetTree RatchetTree::decode(Reader& r) {
  RatchetTree tree;
  std::vector<std::shared_ptr<const LeafNode>> leaves;
  std::vector<std::shared_ptr<const ParentNode>> parents;
  std::uint64_t count = 0;
  bool last_blank = true;
  r.vector([&](Reader& in) {
    const bool present = in.presence();
    const bool even = (count % 2) == 0;
    last_blank = !present;
    if (present) {
      const std::uint8_t type = in.u8();
      if (in.ok() && type != (even ? 1 : 2)) {
        in.fail(type == 1 || type == 2 ? Errc::DecodingError : Errc::UnknownValue, "node type at position");
      } else if (even) {
        leaves.push_back(std::make_shared<const LeafNode>(LeafNode::decode(in)));
      } else {
        parents.push_back(std::make_shared<const ParentNode>(ParentNode::decode(in)));
      }
    } else if (even) {
      leaves.emplace_back();
    } else {
      parents.emplace_back();
    }
    ++count;
  });
  if (!r.ok()) return tree;
  if (count == 0) {
    r.fail(Errc::DecodingError, "empty ratchet tree");
    return tree;
  }
  if (last_blank) {
    r.fail(Errc::DecodingError, "ratchet tree ends with a blank node");
    return tree;
  }
  std::uint64_t n_leaves = 1;
  while (2 * n_leaves - 1 < count) n_leaves *= 2;
  if (n_leaves > kMaxTreeLeaves) {
    r.fail(Errc::DecodingError, "ratchet tree too large");
    return tree;
  }
  leaves.resize(n_leaves);
  parents.resize(n_leaves - 1);
  tree.leaves_ = std::move(leaves);
  tree.parents_ = std::move(parents);
  tree.hash_cache_.resize(tm::node_width(static_cast<std::uint32_t>(n_leaves)));
  return tree;
}

Status validate_leaf_node(const Suite& suite, const LeafNode& node, const LeafNodeCheck& check) {
  const std::string where = check.source == LeafNodeSource::key_package ? std::string("key package leaf")
                                                                        : "leaf " + std::to_string(check.leaf_index);
  if (node.encryption_key.size() != suite.hpke_public_key_size()) {
    return fail(Errc::InvalidLeafNode, where + ": encryption key size");
  }
  if (node.signature_key.size() != primitives::kEd25519PublicKeySize) {
    return fail(Errc::InvalidLeafNode, where + ": signature key size");
  }
  if (check.source && node.source != *check.source) return fail(Errc::InvalidLeafNode, where + ": source");
  Writer w(512);
  node.encode_tbs(w, check.group_id, check.leaf_index);
  if (!w.ok()) return std::unexpected(w.error());
  if (!verify_with_label(suite, node.signature_key, "LeafNodeTBS", w.bytes(), node.signature)) {
    return fail(Errc::InvalidSignature, where);
  }
  const SortedSet16 credentials(node.capabilities.credentials);
  const SortedSet16 extensions(node.capabilities.extensions);
  if (!credentials.has(node.credential.credential_type)) {
    return fail(Errc::InvalidLeafNode, where + ": credential type not in capabilities");
  }
  for (const auto& e : node.extensions.entries) {
    if (!is_default_extension(e.extension_type) && !extensions.has(e.extension_type)) {
      return fail(Errc::InvalidLeafNode, where + ": extension not in capabilities");
    }
  }
  if (check.group_extensions) {
    for (const auto& e : check.group_extensions->entries) {
      if (!is_default_extension(e.extension_type) && !extensions.has(e.extension_type)) {
        return fail(Errc::InvalidLeafNode, where + ": group extension not supported");
      }
    }
    if (const Extension* req = check.group_extensions->find(extension_type::required_capabilities)) {
      auto required = decode<RequiredCapabilities>(req->extension_data);
      if (!required) return std::unexpected(required.error());
      const SortedSet16 proposals(node.capabilities.proposals);
      for (auto t : required->extension_types) {
        if (!is_default_extension(t) && !extensions.has(t)) {
          return fail(Errc::InvalidLeafNode, where + ": required extension not supported");
        }
      }
      for (auto t : required->proposal_types) {
        if (!is_default_proposal(t) && !proposals.has(t)) {
          return fail(Errc::InvalidLeafNode, where + ": required proposal not supported");
        }
      }
      for (auto t : required->credential_types) {
        if (!credentials.has(t)) {
          return fail(Errc::InvalidLeafNode, where + ": required credential not supported");
        }
      }
    }
  }
  if (check.now && node.source == LeafNodeSource::key_package) {
    if (*check.now < node.lifetime.not_before || *check.now > node.lifetime.not_after) {
      return fail(Errc::InvalidLeafNode, where + ": lifetime");
    }
  }
  return {};
}

}  // namespace melvok_crypto::mls
