#include "melvok-crypto/mls/treekem.hpp"

#include <algorithm>

#include "melvok-crypto/mls/tree_math.hpp"

namespace melvok_crypto::mls {

namespace tm = tree_math;

TreeKemPrivate::TreeKemPrivate(LeafIndex leaf, SecretBytes leaf_private_key) : leaf_(leaf) {
  keys_[tm::leaf_to_node(leaf)] = std::move(leaf_private_key);
}

const SecretBytes* TreeKemPrivate::private_key(NodeIndex node) const noexcept {
  auto it = keys_.find(node);
  return it == keys_.end() ? nullptr : &it->second;
}

void TreeKemPrivate::set_private_key(NodeIndex node, SecretBytes key) { keys_[node] = std::move(key); }

void TreeKemPrivate::forget(NodeIndex node) { keys_.erase(node); }

namespace {

Result<HpkeKeyPair> node_key_pair(const Suite& suite, ByteView path_secret) {
  MLS_TRY(SecretBytes node_secret, derive_secret(suite, path_secret, "node"));
  return derive_hpke_keypair(suite, node_secret);
}

// Sets the parent_hash field of every node of the filtered path, top down, and returns the
// parent hash the leaf must carry (empty for an empty path).
Bytes chain_parent_hashes(const Suite& suite, RatchetTree& tree, const std::vector<RatchetTree::PathStep>& steps) {
  Bytes above;
  for (std::size_t k = steps.size(); k-- > 0;) {
    ParentNode node = *tree.parent(steps[k].node);
    node.parent_hash = above;
    tree.set_parent(steps[k].node, std::move(node));
    above = tree.parent_hash_of(suite, steps[k].node, steps[k].copath_child);
  }
  return above;
}

Error random_error(primitives::Error e) { return crypto_error(e); }

}  // namespace

Status TreeKemPrivate::set_path_secret(const Suite& suite, NodeIndex node, ByteView path_secret) {
  MLS_TRY(HpkeKeyPair kp, node_key_pair(suite, path_secret));
  keys_[node] = std::move(kp.private_key);
  return {};
}

Result<SecretBytes> TreeKemPrivate::implant(const Suite& suite, const RatchetTree& tree, NodeIndex start,
                                            ByteView path_secret) {
  if (!tree.has_node(start)) return fail(Errc::InvalidInput, "node outside the tree");
  std::map<NodeIndex, SecretBytes> learned;
  SecretBytes secret = primitives::to_secret(path_secret);
  const NodeIndex root = tree.root();
  NodeIndex x = start;
  while (true) {
    if (!tree.is_blank(x)) {
      MLS_TRY(HpkeKeyPair kp, node_key_pair(suite, secret));
      if (kp.public_key != *tree.encryption_key(x)) {
        return fail(Errc::InvalidUpdatePath, "path secret does not match the tree at node " + std::to_string(x));
      }
      learned[x] = std::move(kp.private_key);
      MLS_TRY(secret, derive_secret(suite, secret, "path"));
    }
    if (x == root) break;
    x = tm::parent(x, tree.leaf_count());
  }
  for (auto& [node, key] : learned) keys_[node] = std::move(key);
  return secret;
}

Status TreeKemPrivate::verify(const Suite& suite, const RatchetTree& tree) const {
  for (const auto& [node, key] : keys_) {
    const Bytes* pub = tree.encryption_key(node);
    if (pub == nullptr) return fail(Errc::InvalidTree, "private key for a blank node " + std::to_string(node));
    MLS_TRY(Bytes derived, hpke_public_key_of(suite, key));
    if (derived != *pub) return fail(Errc::InvalidTree, "private key does not match node " + std::to_string(node));
  }
  return {};
}

Result<PreparedPath> prepare_update_path(const Suite& suite, RatchetTree& tree, LeafIndex leaf,
                                         LeafNode leaf_template, ByteView signature_private_key,
                                         ByteView group_id, RandomSource& random) {
  if (tree.leaf(leaf) == nullptr) return fail(Errc::InvalidInput, "committer is not a member");
  RatchetTree next = tree;
  next.blank_direct_path(leaf);
  PreparedPath out;
  out.leaf = leaf;
  out.steps = next.filtered_direct_path(leaf);

  auto leaf_secret = random.secret_bytes(suite.kdf_size());
  if (!leaf_secret) return std::unexpected(random_error(leaf_secret.error()));
  MLS_TRY(HpkeKeyPair leaf_keys, node_key_pair(suite, *leaf_secret));
  MLS_TRY(SecretBytes secret, derive_secret(suite, *leaf_secret, "path"));
  out.private_state = TreeKemPrivate(leaf, std::move(leaf_keys.private_key));

  for (const auto& step : out.steps) {
    MLS_TRY(HpkeKeyPair kp, node_key_pair(suite, secret));
    next.set_parent(step.node, ParentNode{std::move(kp.public_key), {}, {}});
    out.private_state.set_private_key(step.node, std::move(kp.private_key));
    out.path_secrets.push_back(PathSecretAt{step.node, secret});
    MLS_TRY(secret, derive_secret(suite, secret, "path"));
  }
  out.commit_secret = std::move(secret);

  LeafNode node = std::move(leaf_template);
  node.encryption_key = std::move(leaf_keys.public_key);
  node.source = LeafNodeSource::commit;
  node.lifetime = {};
  node.parent_hash = chain_parent_hashes(suite, next, out.steps);
  Writer tbs(512);
  node.encode_tbs(tbs, group_id, leaf);
  MLS_TRY(Bytes tbs_bytes, tbs.take());
  MLS_TRY(node.signature, sign_with_label(suite, signature_private_key, "LeafNodeTBS", tbs_bytes));
  next.set_leaf(leaf, node);
  out.leaf_node = std::move(node);
  tree = std::move(next);
  return out;
}

Result<UpdatePath> encrypt_update_path(const Suite& suite, const RatchetTree& tree, const PreparedPath& prepared,
                                       ByteView group_context, std::span<const LeafIndex> excluded,
                                       RandomSource& random) {
  if (prepared.steps.size() != prepared.path_secrets.size()) return fail(Errc::LibraryError, "prepared path");
  UpdatePath path;
  path.leaf_node = prepared.leaf_node;
  path.nodes.reserve(prepared.steps.size());
  for (std::size_t k = 0; k < prepared.steps.size(); ++k) {
    const Bytes* key = tree.encryption_key(prepared.steps[k].node);
    if (key == nullptr) return fail(Errc::InvalidInput, "tree does not carry the prepared path");
    UpdatePathNode node;
    node.encryption_key = *key;
    for (NodeIndex target : tree.resolution(prepared.steps[k].copath_child, excluded)) {
      MLS_TRY(HPKECiphertext ct, encrypt_with_label(suite, *tree.encryption_key(target), "UpdatePathNode",
                                                    group_context, prepared.path_secrets[k].path_secret, random));
      node.encrypted_path_secret.push_back(std::move(ct));
    }
    path.nodes.push_back(std::move(node));
  }
  return path;
}

Status merge_update_path(const Suite& suite, RatchetTree& tree, LeafIndex sender, const UpdatePath& path,
                         ByteView group_id, const ExtensionList* group_extensions) {
  const LeafNode* old = tree.leaf(sender);
  if (old == nullptr) return fail(Errc::InvalidSender, "committer is not a member");
  LeafNodeCheck check;
  check.group_id = group_id;
  check.leaf_index = sender;
  check.source = LeafNodeSource::commit;
  check.group_extensions = group_extensions;
  MLS_CHECK(validate_leaf_node(suite, path.leaf_node, check));
  if (path.leaf_node.encryption_key == old->encryption_key) {
    return fail(Errc::InvalidUpdatePath, "leaf encryption key unchanged");
  }
  const std::vector<RatchetTree::PathStep> steps = tree.filtered_direct_path(sender);
  if (path.nodes.size() != steps.size()) return fail(Errc::InvalidUpdatePath, "node count");

  // No key of the path may be in the tree already, nor twice in the path.
  std::vector<ByteView> keys;
  for (NodeIndex x = 0; x < tree.node_width(); ++x) {
    if (const Bytes* k = tree.encryption_key(x)) keys.emplace_back(*k);
  }
  const std::size_t existing = keys.size();
  keys.emplace_back(path.leaf_node.encryption_key);
  for (const auto& n : path.nodes) {
    if (n.encryption_key.size() != suite.hpke_public_key_size()) {
      return fail(Errc::InvalidUpdatePath, "encryption key size");
    }
    keys.emplace_back(n.encryption_key);
  }
  auto less = [](ByteView a, ByteView b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
  };
  auto eq = [](ByteView a, ByteView b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); };
  std::sort(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(existing), less);
  std::vector<ByteView> fresh(keys.begin() + static_cast<std::ptrdiff_t>(existing), keys.end());
  std::sort(fresh.begin(), fresh.end(), less);
  if (std::adjacent_find(fresh.begin(), fresh.end(), eq) != fresh.end()) {
    return fail(Errc::DuplicateKey, "update path repeats a key");
  }
  for (ByteView k : fresh) {
    if (std::binary_search(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(existing), k, less)) {
      return fail(Errc::DuplicateKey, "update path key already in the tree");
    }
  }

  RatchetTree next = tree;
  next.blank_direct_path(sender);
  for (std::size_t k = 0; k < steps.size(); ++k) {
    next.set_parent(steps[k].node, ParentNode{path.nodes[k].encryption_key, {}, {}});
  }
  const Bytes expected = chain_parent_hashes(suite, next, steps);
  if (expected != path.leaf_node.parent_hash) return fail(Errc::InvalidParentHash, "committer's leaf");
  next.set_leaf(sender, path.leaf_node);
  tree = std::move(next);
  return {};
}

Result<DecryptedPath> decrypt_update_path(const Suite& suite, const RatchetTree& tree, LeafIndex sender,
                                          const UpdatePath& path, TreeKemPrivate& me, ByteView group_context,
                                          std::span<const LeafIndex> excluded) {
  if (me.leaf() == sender) return fail(Errc::InvalidInput, "own update path");
  const std::vector<RatchetTree::PathStep> steps = tree.filtered_direct_path(sender);
  if (path.nodes.size() != steps.size()) return fail(Errc::InvalidUpdatePath, "node count");
  const NodeIndex my_node = tm::leaf_to_node(me.leaf());
  std::size_t k = 0;
  while (k < steps.size() && !tm::in_subtree(steps[k].copath_child, my_node)) ++k;
  if (k == steps.size()) return fail(Errc::InvalidUpdatePath, "no path node for this member");
  const std::vector<NodeIndex> targets = tree.resolution(steps[k].copath_child, excluded);
  if (path.nodes[k].encrypted_path_secret.size() != targets.size()) {
    return fail(Errc::InvalidUpdatePath, "ciphertext count");
  }
  std::size_t j = 0;
  while (j < targets.size() && me.private_key(targets[j]) == nullptr) ++j;
  if (j == targets.size()) return fail(Errc::InvalidUpdatePath, "no private key for the resolution");
  const HPKECiphertext& ct = path.nodes[k].encrypted_path_secret[j];
  MLS_TRY(SecretBytes secret, decrypt_with_label(suite, *me.private_key(targets[j]), "UpdatePathNode", group_context,
                                                 ct.kem_output, ct.ciphertext));
  DecryptedPath out;
  out.node = steps[k].node;
  out.path_secret = secret;

  TreeKemPrivate next = me;
  for (NodeIndex x : tm::direct_path(tm::leaf_to_node(sender), tree.leaf_count())) next.forget(x);
  for (std::size_t m = k; m < steps.size(); ++m) {
    MLS_TRY(HpkeKeyPair kp, node_key_pair(suite, secret));
    if (kp.public_key != path.nodes[m].encryption_key) {
      return fail(Errc::InvalidUpdatePath, "derived key does not match node " + std::to_string(steps[m].node));
    }
    next.set_private_key(steps[m].node, std::move(kp.private_key));
    MLS_TRY(secret, derive_secret(suite, secret, "path"));
  }
  out.commit_secret = std::move(secret);
  me = std::move(next);
  return out;
}

}  // namespace melvok_crypto::mls
