#include "melvok-crypto/mls/secret_tree.hpp"

#include <limits>

#include "melvok-crypto/mls/ratchet_tree.hpp"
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
    // Only a tree whose leaf count is a power of two has both children of every parent.
    if (tm::right(p) >= nodes_.size()) return fail(Errc::LibraryError, "secret tree of an incomplete width");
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

Result<SecretTree::PreparedKey> SecretTree::prepare_key(LeafIndex leaf, RatchetKind kind,
                                                        std::uint32_t generation) {
  return prepare_key(leaf, kind, generation, settings_);
}

Result<SecretTree::PreparedKey> SecretTree::prepare_key(LeafIndex leaf, RatchetKind kind, std::uint32_t generation,
                                                        const SecretTreeSettings& settings) {
  if (leaf >= leaf_count_) return fail(Errc::InvalidSender, "leaf outside the tree");
  Ratchet& current = ratchets_[2 * std::size_t{leaf} + static_cast<std::size_t>(kind)];
  // Deriving a leaf's ratchets only splits tree secrets; that is the same whether or not the
  // key is used in the end.
  if (!current.ready) MLS_CHECK(start_ratchets(leaf));
  PreparedKey out;
  out.leaf = leaf;
  out.kind = kind;
  if (generation < current.next_generation) {
    auto it = current.skipped.find(generation);
    if (it == current.skipped.end()) return fail(Errc::GenerationTooOld);
    out.key = it->second;
    out.after = current;
    out.after.skipped.erase(generation);
    return out;
  }
  if (generation - current.next_generation > settings.maximum_forward_distance) return fail(Errc::GenerationTooFar);
  Ratchet r = current;
  while (r.next_generation < generation) {
    // Only the generations that stay inside the window once `generation` is the newest are kept.
    if (generation - r.next_generation <= settings.out_of_order_tolerance) {
      MLS_TRY(RatchetKey skipped, derive_key(r));
      r.skipped.emplace(skipped.generation, std::move(skipped));
    }
    MLS_CHECK(step(r));
  }
  MLS_TRY(out.key, derive_key(r));
  MLS_CHECK(step(r));
  // Drop what fell out of the window.
  while (!r.skipped.empty() && generation - r.skipped.begin()->first > settings.out_of_order_tolerance) {
    r.skipped.erase(r.skipped.begin());
  }
  out.after = std::move(r);
  return out;
}

void SecretTree::commit_key(PreparedKey prepared) {
  if (prepared.leaf >= leaf_count_) return;
  ratchets_[2 * std::size_t{prepared.leaf} + static_cast<std::size_t>(prepared.kind)] = std::move(prepared.after);
}

Result<RatchetKey> SecretTree::key_for(LeafIndex leaf, RatchetKind kind, std::uint32_t generation) {
  MLS_TRY(PreparedKey prepared, prepare_key(leaf, kind, generation, settings_));
  RatchetKey key = std::move(prepared.key);
  commit_key(std::move(prepared));
  return key;
}

namespace {
constexpr std::uint8_t kStateVersion = 1;
}

std::size_t SecretTree::encoded_size_hint() const noexcept {
  std::size_t n = 32;
  for (const auto& node : nodes_) n += node.empty() ? 0 : 9 + node.size();
  for (const auto& r : ratchets_) {
    if (!r.ready) continue;
    n += 17 + r.secret.size();
    for (const auto& [gen, key] : r.skipped) n += 12 + key.key.size() + key.nonce.size();
  }
  return n;
}

void SecretTree::encode(Writer& w) const {
  w.u8(kStateVersion);
  w.u32(leaf_count_);
  w.vector([&](Writer& out) {
    for (NodeIndex x = 0; x < nodes_.size(); ++x) {
      if (nodes_[x].empty()) continue;
      out.u32(x);
      out.opaque(nodes_[x]);
    }
  });
  w.vector([&](Writer& out) {
    for (std::size_t i = 0; i < ratchets_.size(); ++i) {
      const Ratchet& r = ratchets_[i];
      if (!r.ready) continue;
      out.u32(static_cast<std::uint32_t>(i));
      out.u32(r.next_generation);
      out.opaque(r.secret);
      out.vector([&](Writer& keys) {
        for (const auto& [gen, key] : r.skipped) {
          keys.u32(gen);
          keys.opaque(key.key);
          keys.opaque(key.nonce);
        }
      });
    }
  });
}

SecretTree SecretTree::decode(const Suite& suite, Reader& r, SecretTreeSettings settings) {
  SecretTree s;
  s.suite_ = &suite;
  s.settings_ = settings;
  const std::uint8_t version = r.u8();
  if (r.ok() && version != kStateVersion) {
    r.fail(Errc::UnknownValue, "secret tree version");
    return s;
  }
  const std::uint32_t leaf_count = r.u32();
  if (!r.ok()) return s;
  if (leaf_count > kMaxTreeLeaves) {
    r.fail(Errc::DecodingError, "secret tree too large");
    return s;
  }
  if ((leaf_count & (leaf_count - 1)) != 0) {
    r.fail(Errc::DecodingError, "secret tree leaf count not a power of two");
    return s;
  }
  s.leaf_count_ = leaf_count;
  s.nodes_.resize(tm::node_width(s.leaf_count_));
  s.ratchets_.resize(2 * std::size_t{s.leaf_count_});
  r.vector([&](Reader& in) {
    const std::uint32_t x = in.u32();
    SecretBytes secret = in.secret_opaque();
    if (!in.ok()) return;
    if (x >= s.nodes_.size()) {
      in.fail(Errc::DecodingError, "secret tree node");
      return;
    }
    s.nodes_[x] = std::move(secret);
  });
  r.vector([&](Reader& in) {
    const std::uint32_t i = in.u32();
    Ratchet ratchet;
    ratchet.ready = true;
    ratchet.next_generation = in.u32();
    ratchet.secret = in.secret_opaque();
    in.vector([&](Reader& keys) {
      RatchetKey key;
      key.generation = keys.u32();
      key.key = keys.secret_opaque();
      key.nonce = keys.secret_opaque();
      if (keys.ok()) ratchet.skipped.emplace(key.generation, std::move(key));
    });
    if (!in.ok()) return;
    if (i >= s.ratchets_.size()) {
      in.fail(Errc::DecodingError, "secret tree ratchet");
      return;
    }
    s.ratchets_[i] = std::move(ratchet);
  });
  return s;
}

Result<RatchetKey> sender_data_key_nonce(const Suite& suite, ByteView sender_data_secret, ByteView ciphertext) {
  const ByteView sample = ciphertext.first(std::min(ciphertext.size(), suite.kdf_size()));
  RatchetKey out;
  MLS_TRY(out.key, expand_with_label(suite, sender_data_secret, "key", sample, suite.aead_key_size()));
  MLS_TRY(out.nonce, expand_with_label(suite, sender_data_secret, "nonce", sample, suite.aead_nonce_size()));
  return out;
}

}  // namespace melvok_crypto::mls
