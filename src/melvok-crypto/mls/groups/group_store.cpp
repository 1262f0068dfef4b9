// The stored items of a group: deterministic encodings in the presentation language, each
// starting with a version byte, written only when they changed.
#include <algorithm>

#include "melvok-crypto/mls/groups/group_internal.hpp"
#include "melvok-crypto/mls/tree_math.hpp"

namespace melvok_crypto::mls {

namespace {

namespace tm = tree_math;

constexpr std::uint8_t kItemVersion = 1;
constexpr std::uint32_t kChunkNodes = 64;

bool read_version(Reader& r) {
  const std::uint8_t v = r.u8();
  if (r.ok() && v != kItemVersion) r.fail(Errc::UnknownValue, "item version");
  return r.ok();
}

bool read_flag(Reader& r) {
  const std::uint8_t v = r.u8();
  if (r.ok() && v > 1) r.fail(Errc::DecodingError, "flag");
  return v == 1;
}

// Puts the bytes a writer made and wipes the writer's copy.
Status put_item(Storage& storage, ByteView key, Writer& w) {
  MLS_TRY(Bytes value, w.take());
  storage.put(key, value);
  primitives::secure_zero(value);
  return {};
}

template <class T>
Result<T> decode_item(std::string_view item, const SecretBytes& bytes, auto&& read) {
  Reader r(bytes);
  T value = read(r);
  if (!r.finish()) return std::unexpected(stored_error(item, r.error()));
  return value;
}

void encode_node(Writer& w, const LeafNode* leaf, const ParentNode* parent) {
  if (leaf != nullptr) {
    w.presence(true);
    w.u8(static_cast<std::uint8_t>(NodeType::leaf));
    leaf->encode(w);
  } else if (parent != nullptr) {
    w.presence(true);
    w.u8(static_cast<std::uint8_t>(NodeType::parent));
    parent->encode(w);
  } else {
    w.presence(false);
  }
}

const void* node_identity(const RatchetTree& tree, NodeIndex x) {
  if (tm::is_leaf(x)) return tree.leaf(tm::node_to_leaf(x));
  return tree.parent(x);
}

std::uint32_t chunk_count(const RatchetTree& tree) {
  return tree.leaf_count() == 0 ? 0 : (tree.node_width() + kChunkNodes - 1) / kChunkNodes;
}

std::size_t extensions_size(const ExtensionList& list) {
  std::size_t n = 0;
  for (const auto& e : list.entries) n += e.extension_data.size() + 8;
  return n;
}

}  // namespace

Error stored_error(std::string_view item, const Error& error) {
  return Error{Errc::DecodingError, "stored " + std::string(item) + ": " + error.render()};
}

MessageEpoch* GroupData::current_epoch() {
  auto it = epochs.find(context.epoch);
  return it == epochs.end() ? nullptr : &it->second;
}

SecretBytes zero_secret(const Suite& suite) { return SecretBytes(suite.kdf_size(), 0); }

void encode_private(Writer& w, const TreeKemPrivate& keys) {
  w.u32(keys.leaf());
  w.vector([&](Writer& out) {
    for (const auto& [node, key] : keys.keys()) {
      out.u32(node);
      out.opaque(key);
    }
  });
}

TreeKemPrivate decode_private(Reader& r) {
  const LeafIndex leaf = r.u32();
  std::map<NodeIndex, SecretBytes> keys;
  r.vector([&](Reader& in) {
    const NodeIndex node = in.u32();
    SecretBytes key = in.secret_opaque();
    if (in.ok()) keys[node] = std::move(key);
  });
  TreeKemPrivate out;
  if (!r.ok()) return out;
  auto own = keys.find(tm::leaf_to_node(leaf));
  if (own == keys.end()) {
    r.fail(Errc::DecodingError, "own leaf key missing");
    return out;
  }
  out = TreeKemPrivate(leaf, std::move(own->second));
  for (auto& [node, key] : keys) {
    if (node != tm::leaf_to_node(leaf)) out.set_private_key(node, std::move(key));
  }
  return out;
}

void EpochKeys::encode(Writer& w) const {
  w.opaque(init_secret);
  w.opaque(exporter_secret);
  w.opaque(external_secret);
  w.opaque(resumption_psk);
  w.opaque(epoch_authenticator);
}

EpochKeys EpochKeys::decode(Reader& r) {
  EpochKeys k;
  k.init_secret = r.secret_opaque();
  k.exporter_secret = r.secret_opaque();
  k.external_secret = r.secret_opaque();
  k.resumption_psk = r.secret_opaque();
  k.epoch_authenticator = r.secret_opaque();
  return k;
}

void MessageEpoch::encode(Writer& w) const {
  w.u8(kItemVersion);
  w.u64(epoch);
  context.encode(w);
  w.opaque(sender_data_secret);
  w.opaque(membership_key);
  secret_tree.encode(w);
}

MessageEpoch MessageEpoch::decode(const Suite& suite, Reader& r) {
  MessageEpoch e;
  if (!read_version(r)) return e;
  e.epoch = r.u64();
  e.context = GroupContext::decode(r);
  e.sender_data_secret = r.secret_opaque();
  e.membership_key = r.secret_opaque();
  e.secret_tree = SecretTree::decode(suite, r);
  return e;
}

void StagedData::encode(Writer& w) const {
  w.u64(epoch);
  w.u32(committer);
  w.vector([&](Writer& out) {
    for (const auto& p : proposals) {
      p.proposal.encode(out);
      out.u32(p.sender);
      out.u8(p.by_reference ? 1 : 0);
    }
  });
  w.vector([&](Writer& out) {
    for (const auto& a : added) {
      out.u32(a.leaf);
      a.key_package.encode(out);
    }
  });
  w.vector([&](Writer& out) {
    for (const auto& m : removed) {
      out.u32(m.leaf);
      m.leaf_node.encode(out);
    }
  });
  w.vector([&](Writer& out) {
    for (const auto& m : updated) {
      out.u32(m.leaf);
      m.leaf_node.encode(out);
    }
  });
  w.presence(new_extensions.has_value());
  if (new_extensions) new_extensions->encode(w);
  w.presence(path_leaf.has_value());
  if (path_leaf) path_leaf->encode(w);
  codec_detail::write_list(w, psks);
  w.presence(reinit.has_value());
  if (reinit) reinit->encode(w);
  w.u8(removes_me ? 1 : 0);
  w.presence(next.has_value());
  if (next) {
    next->context.encode(w);
    w.opaque(next->interim_transcript_hash);
    w.opaque(next->confirmation_tag);
    next->tree.encode(w);
    encode_private(w, next->keys);
    next->secrets.encode(w);
    w.opaque(next->sender_data_secret);
    w.opaque(next->membership_key);
    w.opaque(next->encryption_secret);
  }
}

StagedData StagedData::decode(const Suite&, Reader& r) {
  StagedData s;
  s.epoch = r.u64();
  s.committer = r.u32();
  r.vector([&](Reader& in) {
    CommittedProposal p;
    p.proposal = Proposal::decode(in);
    p.sender = in.u32();
    p.by_reference = read_flag(in);
    s.proposals.push_back(std::move(p));
  });
  r.vector([&](Reader& in) {
    AddedMember a;
    a.leaf = in.u32();
    a.key_package = KeyPackage::decode(in);
    s.added.push_back(std::move(a));
  });
  r.vector([&](Reader& in) {
    RemovedMember m;
    m.leaf = in.u32();
    m.leaf_node = LeafNode::decode(in);
    s.removed.push_back(std::move(m));
  });
  r.vector([&](Reader& in) {
    UpdatedMember m;
    m.leaf = in.u32();
    m.leaf_node = LeafNode::decode(in);
    s.updated.push_back(std::move(m));
  });
  if (r.presence()) s.new_extensions = ExtensionList::decode(r);
  if (r.presence()) s.path_leaf = LeafNode::decode(r);
  s.psks = codec_detail::read_list<PreSharedKeyID>(r);
  if (r.presence()) s.reinit = ReInit::decode(r);
  s.removes_me = read_flag(r);
  if (r.presence()) {
    NextEpoch n;
    n.context = GroupContext::decode(r);
    n.interim_transcript_hash = r.opaque();
    n.confirmation_tag = r.opaque();
    n.tree = RatchetTree::decode(r);
    n.keys = decode_private(r);
    n.secrets = EpochKeys::decode(r);
    n.sender_data_secret = r.secret_opaque();
    n.membership_key = r.secret_opaque();
    n.encryption_secret = r.secret_opaque();
    s.next = std::move(n);
  }
  return s;
}

void write_settings(Storage& storage, const GroupData& g) {
  Writer w(64);
  g.settings.encode(w);
  storage.put(storage_keys::group_item(g.id(), "settings"), w.bytes());
}

Status write_state(Storage& storage, const GroupData& g) {
  Writer w(4096 + 64 * g.keys.keys().size() + extensions_size(g.context.extensions));
  w.u8(kItemVersion);
  w.u16(g.suite->id());
  g.context.encode(w);
  w.opaque(g.interim_transcript_hash);
  w.opaque(g.confirmation_tag);
  w.u8(static_cast<std::uint8_t>(g.status));
  encode_private(w, g.keys);
  g.secrets.encode(w);
  return put_item(storage, storage_keys::group_item(g.id(), "state"), w);
}

Status write_tree(Storage& storage, GroupData& g) {
  const RatchetTree& tree = g.tree;
  const std::uint32_t chunks = chunk_count(tree);
  const std::uint32_t old_chunks = g.stored_tree ? chunk_count(*g.stored_tree) : 0;
  const bool same_shape = g.stored_tree && g.stored_tree->leaf_count() == tree.leaf_count();
  for (std::uint32_t c = 0; c < chunks; ++c) {
    const NodeIndex first = c * kChunkNodes;
    const NodeIndex end = std::min(first + kChunkNodes, tree.node_width());
    if (same_shape) {
      bool changed = false;
      for (NodeIndex x = first; x < end && !changed; ++x) {
        changed = node_identity(tree, x) != node_identity(*g.stored_tree, x);
      }
      if (!changed) continue;
    }
    Writer w(16 * 1024);
    w.u8(kItemVersion);
    w.vector([&](Writer& out) {
      for (NodeIndex x = first; x < end; ++x) {
        encode_node(out, tm::is_leaf(x) ? tree.leaf(tm::node_to_leaf(x)) : nullptr, tree.parent(x));
      }
    });
    MLS_CHECK(put_item(storage, storage_keys::tree_chunk(g.id(), c), w));
  }
  for (std::uint32_t c = chunks; c < old_chunks; ++c) storage.erase(storage_keys::tree_chunk(g.id(), c));
  if (!same_shape) {
    Writer w(16);
    w.u8(kItemVersion);
    w.u32(tree.leaf_count());
    w.u32(chunks);
    MLS_CHECK(put_item(storage, storage_keys::group_item(g.id(), "tree"), w));
  }
  g.stored_tree = tree;
  return {};
}

Status write_epoch(Storage& storage, const GroupData& g, std::uint64_t epoch) {
  auto it = g.epochs.find(epoch);
  if (it == g.epochs.end()) return fail(Errc::LibraryError, "no such epoch");
  Writer w(1024 + extensions_size(it->second.context.extensions) + it->second.secret_tree.encoded_size_hint());
  it->second.encode(w);
  return put_item(storage, storage_keys::epoch_item(g.id(), epoch), w);
}

Status write_epoch_members(Storage& storage, const GroupData& g, std::uint64_t epoch) {
  auto it = g.epochs.find(epoch);
  if (it == g.epochs.end()) return fail(Errc::LibraryError, "no such epoch");
  Writer w(64 * it->second.members.size() + 16);
  w.u8(kItemVersion);
  w.vector([&](Writer& out) {
    for (const auto& [leaf, m] : it->second.members) {
      out.u32(leaf);
      out.opaque(m.signature_key);
      m.credential.encode(out);
    }
  });
  return put_item(storage, storage_keys::epoch_members(g.id(), epoch), w);
}

Status write_psks(Storage& storage, const GroupData& g) {
  Writer w(128);
  w.u8(kItemVersion);
  w.vector([&](Writer& out) {
    for (const auto& p : g.resumption_psks) {
      out.u64(p.epoch);
      out.opaque(p.psk);
    }
  });
  return put_item(storage, storage_keys::group_item(g.id(), "psks"), w);
}

Status write_proposals(Storage& storage, const GroupData& g) {
  const Bytes key = storage_keys::group_item(g.id(), "proposals");
  if (g.proposals.empty()) {
    storage.erase(key);
    return {};
  }
  Writer w(1024);
  w.u8(kItemVersion);
  w.vector([&](Writer& out) {
    for (const auto& p : g.proposals) {
      out.opaque(p.ref);
      p.content.encode(out);
    }
  });
  return put_item(storage, key, w);
}

Status write_pending(Storage& storage, const GroupData& g) {
  const Bytes key = storage_keys::group_item(g.id(), "pending");
  if (!g.pending) {
    storage.erase(key);
    return {};
  }
  // Sized from what it holds besides the secrets, so the buffer never moves.
  const StagedData& staged = GroupAccess::data(g.pending->staged);
  std::size_t hint = 64 * 1024 + g.pending->commit.size() + (g.pending->welcome ? g.pending->welcome->size() : 0);
  if (staged.next) {
    Writer tree(64 * 1024);
    staged.next->tree.encode(tree);
    hint += 2 * tree.bytes().size() + extensions_size(staged.next->context.extensions);
  }
  for (const auto& a : staged.added) hint += 2 * (a.key_package.init_key.size() + a.key_package.leaf_node.encryption_key.size()) + 4096;
  Writer w(hint);
  w.u8(kItemVersion);
  staged.encode(w);
  w.opaque(g.pending->commit);
  w.presence(g.pending->welcome.has_value());
  if (g.pending->welcome) w.opaque(*g.pending->welcome);
  return put_item(storage, key, w);
}

Status write_all(Storage& storage, GroupData& g) {
  write_settings(storage, g);
  MLS_CHECK(write_state(storage, g));
  g.stored_tree.reset();
  MLS_CHECK(write_tree(storage, g));
  MLS_CHECK(write_psks(storage, g));
  for (const auto& [epoch, e] : g.epochs) {
    MLS_CHECK(write_epoch(storage, g, epoch));
    if (epoch != g.context.epoch || g.status != GroupStatus::active) MLS_CHECK(write_epoch_members(storage, g, epoch));
  }
  MLS_CHECK(write_proposals(storage, g));
  return write_pending(storage, g);
}

std::vector<ResumptionPsk> read_psks(const Storage& storage, ByteView group_id) {
  std::vector<ResumptionPsk> out;
  auto value = storage.get(storage_keys::group_item(group_id, "psks"));
  if (!value) return out;
  Reader r(*value);
  if (!read_version(r)) return {};
  r.vector([&](Reader& in) {
    ResumptionPsk p;
    p.epoch = in.u64();
    p.psk = in.secret_opaque();
    out.push_back(std::move(p));
  });
  if (!r.finish()) return {};
  return out;
}

Result<std::optional<std::unique_ptr<GroupData>>> read_group(const Storage& storage, ByteView group_id) {
  using Out = std::optional<std::unique_ptr<GroupData>>;
  auto state = storage.get(storage_keys::group_item(group_id, "state"));
  if (!state) return Out{};
  auto g = std::make_unique<GroupData>();

  auto settings = storage.get(storage_keys::group_item(group_id, "settings"));
  if (!settings) return std::unexpected(Error{Errc::DecodingError, "stored settings missing"});
  MLS_TRY(g->settings, decode_item<GroupSettings>("settings", *settings, [](Reader& r) { return GroupSettings::decode(r); }));

  {
    Reader r(*state);
    if (read_version(r)) {
      const std::uint16_t suite_id = r.u16();
      if (r.ok()) {
        auto suite = suite_for(suite_id);
        if (!suite) return std::unexpected(stored_error("state", suite.error()));
        g->suite = *suite;
      }
      g->context = GroupContext::decode(r);
      g->interim_transcript_hash = r.opaque();
      g->confirmation_tag = r.opaque();
      const std::uint8_t status = r.u8();
      if (r.ok() && status > 2) r.fail(Errc::UnknownValue, "status");
      g->status = static_cast<GroupStatus>(status);
      g->keys = decode_private(r);
      g->secrets = EpochKeys::decode(r);
    }
    if (!r.finish()) return std::unexpected(stored_error("state", r.error()));
  }
  if (g->context.group_id.size() != group_id.size() ||
      !std::equal(group_id.begin(), group_id.end(), g->context.group_id.begin())) {
    return std::unexpected(Error{Errc::DecodingError, "stored state belongs to another group"});
  }

  // The tree: the header, then its chunks put back together as one ratchet_tree vector.
  {
    auto header = storage.get(storage_keys::group_item(group_id, "tree"));
    if (!header) return std::unexpected(Error{Errc::DecodingError, "stored tree missing"});
    Reader hr(*header);
    std::uint32_t leaves = 0;
    std::uint32_t chunks = 0;
    if (read_version(hr)) {
      leaves = hr.u32();
      chunks = hr.u32();
    }
    if (!hr.finish()) return std::unexpected(stored_error("tree", hr.error()));
    if (leaves == 0 || leaves > kMaxTreeLeaves || chunks != (tm::node_width(leaves) + kChunkNodes - 1) / kChunkNodes) {
      return std::unexpected(Error{Errc::DecodingError, "stored tree header"});
    }
    std::vector<std::optional<Node>> nodes;
    nodes.reserve(tm::node_width(leaves));
    for (std::uint32_t c = 0; c < chunks; ++c) {
      auto chunk = storage.get(storage_keys::tree_chunk(group_id, c));
      if (!chunk) return std::unexpected(Error{Errc::DecodingError, "stored tree chunk missing"});
      Reader cr(*chunk);
      if (read_version(cr)) {
        cr.vector([&](Reader& in) {
          if (in.presence()) {
            nodes.emplace_back(Node::decode(in));
          } else {
            nodes.emplace_back(std::nullopt);
          }
        });
      }
      if (!cr.finish()) return std::unexpected(stored_error("tree chunk", cr.error()));
    }
    if (nodes.size() != tm::node_width(leaves)) return std::unexpected(Error{Errc::DecodingError, "stored tree size"});
    while (!nodes.empty() && !nodes.back()) nodes.pop_back();
    Writer w(64 * 1024);
    w.vector([&](Writer& out) {
      for (const auto& n : nodes) {
        out.presence(n.has_value());
        if (n) n->encode(out);
      }
    });
    MLS_TRY(Bytes encoded, w.take());
    auto tree = decode<RatchetTree>(encoded);
    if (!tree) return std::unexpected(stored_error("tree", tree.error()));
    if (tree->leaf_count() != leaves) return std::unexpected(Error{Errc::DecodingError, "stored tree shape"});
    g->tree = std::move(*tree);
    g->stored_tree = g->tree;
  }

  g->resumption_psks = read_psks(storage, group_id);

  const Bytes prefix = storage_keys::epoch_prefix(group_id);
  for (const Bytes& key : storage.keys_with_prefix(prefix)) {
    const std::size_t rest = key.size() - prefix.size();
    if (rest != 8) continue;  // the members items are read below
    auto value = storage.get(key);
    if (!value) continue;
    const Suite& suite = *g->suite;
    MLS_TRY(MessageEpoch e,
            decode_item<MessageEpoch>("epoch", *value, [&](Reader& r) { return MessageEpoch::decode(suite, r); }));
    if (auto members = storage.get(storage_keys::epoch_members(group_id, e.epoch))) {
      Reader r(*members);
      if (read_version(r)) {
        r.vector([&](Reader& in) {
          const LeafIndex leaf = in.u32();
          MemberRecord m;
          m.signature_key = in.opaque();
          m.credential = Credential::decode(in);
          if (in.ok()) e.members.emplace(leaf, std::move(m));
        });
      }
      if (!r.finish()) return std::unexpected(stored_error("epoch members", r.error()));
    }
    const std::uint64_t epoch = e.epoch;
    g->epochs.emplace(epoch, std::move(e));
  }

  if (auto value = storage.get(storage_keys::group_item(group_id, "proposals"))) {
    Reader r(*value);
    if (read_version(r)) {
      r.vector([&](Reader& in) {
        QueuedProposal p;
        p.ref = in.opaque();
        p.content = AuthenticatedContent::decode(in);
        if (in.ok() && (!std::holds_alternative<Proposal>(p.content.content.body) ||
                        p.content.content.sender.sender_type != SenderType::member)) {
          in.fail(Errc::DecodingError, "queued proposal");
        }
        g->proposals.push_back(std::move(p));
      });
    }
    if (!r.finish()) return std::unexpected(stored_error("proposals", r.error()));
  }

  if (auto value = storage.get(storage_keys::group_item(group_id, "pending"))) {
    Reader r(*value);
    PendingCommit pending;
    if (read_version(r)) {
      auto data = std::make_unique<StagedData>(StagedData::decode(*g->suite, r));
      pending.commit = r.opaque();
      if (r.presence()) pending.welcome = r.opaque();
      pending.staged = GroupAccess::make(std::move(data));
    }
    if (!r.finish()) return std::unexpected(stored_error("pending", r.error()));
    g->pending = std::move(pending);
  }
  return Out(std::move(g));
}

}  // namespace melvok_crypto::mls
