#include "melvok-crypto/mls/secret_tree.hpp"

#include <limits>

#include "melvok-crypto/mls/tree_math.hpp"

namespace melvok_crypto::mls {

namespace tm = tree_math;

SecretTree::SecretTree(const Suite& suite, ByteView encryption_secret, std::uint32_t leaf_count,
                       SecretTreeSettings settings)
    : suite_(&suite), leaf_count_(leaf_count), settings_(settings) {
  nodes_.resize(tm::node_width(leaf_count));
  ratchets_.resize(2 * std::size_t{leaf_count});
  if (leaf_count > 0) nodes_[tm::root(leaf_count)] = primitives::to_secret(encryption_secret);
}

Status SecretTree::start_ratchets(LeafIndex leaf) {
  const NodeIndex target = tm::leaf_to_node(leaf);
  // Walk down from the lowest ancestor whose secret is still held, deriving both children
  // and dropping the parent's secret at each step.
  std::vector<NodeIndex> path = tm::direct_path(target, leaf_count_);
  path.insert(path.begin(), target);
  std::size_t k = 0;
  while (k < path.size() && nodes_[path[k]].empty()) ++k;
  if (k == path.size()) return fail(Errc::GenerationTooOld, "leaf secret already consumed");
  for (; k > 0; --k) {
    const NodeIndex p = path[k];
    MLS_TRY(SecretBytes left, expand_with_label(*suite_, nodes_[p], "tree", primitives::as_bytes("left"),
                                                suite_->kdf_size()));
    MLS_TRY(SecretBytes right, expand_with_label(*suite_, nodes_[p], "tree", primitives::as_bytes("right"),
                                                 suite_->kdf_size()));
    nodes_[tm::left(p)] = std::move(left);
    nodes_[tm::right(p)] = std::move(right);
    nodes_[p] = SecretBytes{};
  }
  SecretBytes& leaf_secret = nodes_[target];
  Ratchet& hs = ratchets_[2 * std::size_t{leaf}];
  Ratchet& app = ratchets_[2 * std::size_t{leaf} + 1];
  MLS_TRY(hs.secret, expand_with_label(*suite_, leaf_secret, "handshake", {}, suite_->kdf_size()));
  MLS_TRY(app.secret, expand_with_label(*suite_, leaf_secret, "application", {}, suite_->kdf_size()));
  hs.ready = app.ready = true;
  leaf_secret = SecretBytes{};
  return {};
}

Result<RatchetKey> SecretTree::derive_key(const Ratchet& r) const {
  RatchetKey out;
  out.generation = r.next_generation;
  MLS_TRY(out.key, derive_tree_secret(*suite_, r.secret, "key", r.next_generation, suite_->aead_key_size()));
  MLS_TRY(out.nonce, derive_tree_secret(*suite_, r.secret, "nonce", r.next_generation, suite_->aead_nonce_size()));
  return out;
}

Status SecretTree::step(Ratchet& r) const {
  if (r.next_generation == std::numeric_limits<std::uint32_t>::max()) {
    return fail(Errc::GenerationTooFar, "ratchet exhausted");
  }
  MLS_TRY(SecretBytes next, derive_tree_secret(*suite_, r.secret, "secret", r.next_generation, suite_->kdf_size()));
  r.secret = std::move(next);
  ++r.next_generation;
  return {};
}

Result<RatchetKey> SecretTree::next_key(LeafIndex leaf, RatchetKind kind) {
  if (leaf >= leaf_count_) return fail(Errc::InvalidSender, "leaf outside the tree");
  Ratchet& r = ratchets_[2 * std::size_t{leaf} + static_cast<std::size_t>(kind)];
  if (!r.ready) MLS_CHECK(start_ratchets(leaf));
  MLS_TRY(RatchetKey key, derive_key(r));
  MLS_CHECK(step(r));
  return key;
}

Result<RatchetKey> SecretTree::key_for(LeafIndex leaf, RatchetKind kind, std::uint32_t generation) {
  if (leaf >= leaf_count_) return fail(Errc::InvalidSender, "leaf outside the tree");
  Ratchet& r = ratchets_[2 * std::size_t{leaf} + static_cast<std::size_t>(kind)];
  if (!r.ready) MLS_CHECK(start_ratchets(leaf));
  if (generation < r.next_generation) {
    auto it = r.skipped.find(generation);
    if (it == r.skipped.end()) return fail(Errc::GenerationTooOld);
    RatchetKey key = std::move(it->second);
    r.skipped.erase(it);
    return key;
  }
  if (generation - r.next_generation > settings_.maximum_forward_distance) return fail(Errc::GenerationTooFar);
  while (r.next_generation < generation) {
    // Only the generations that stay inside the window once `generation` is the newest are kept.
    if (generation - r.next_generation <= settings_.out_of_order_tolerance) {
      MLS_TRY(RatchetKey skipped, derive_key(r));
      r.skipped.emplace(skipped.generation, std::move(skipped));
    }
    MLS_CHECK(step(r));
  }
  MLS_TRY(RatchetKey key, derive_key(r));
  MLS_CHECK(step(r));
  // Drop what fell out of the window.
  const std::uint32_t newest = generation;
  while (!r.skipped.empty() && newest - r.skipped.begin()->first > settings_.out_of_order_tolerance) {
    r.skipped.erase(r.skipped.begin());
  }
  return key;
}

Result<RatchetKey> sender_data_key_nonce(const Suite& suite, ByteView sender_data_secret, ByteView ciphertext) {
  const ByteView sample = ciphertext.first(std::min(ciphertext.size(), suite.kdf_size()));
  RatchetKey out;
  MLS_TRY(out.key, expand_with_label(suite, sender_data_secret, "key", sample, suite.aead_key_size()));
  MLS_TRY(out.nonce, expand_with_label(suite, sender_data_secret, "nonce", sample, suite.aead_nonce_size()));
  return out;
}

}  // namespace melvok_crypto::mls
