// Proposals (RFC 9420 sections 12.1 to 12.3): each one checked on its own, the list of a
// commit checked as a whole, and the list applied to a copy of the tree and extensions.
#include <algorithm>
#include <set>
#include <string>

#include "melvok-crypto/mls/groups/group_internal.hpp"
#include "melvok-crypto/mls/signing.hpp"
#include "melvok-crypto/mls/tree_math.hpp"

namespace melvok_crypto::mls {

namespace {

namespace tm = tree_math;

bool has16(const std::vector<std::uint16_t>& list, std::uint16_t v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

std::string hex16(std::uint16_t v) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out = "0x";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kDigits[(v >> shift) & 0xf]);
  return out;
}

Error unsupported(std::string what, LeafIndex leaf) {
  return Error{Errc::InvalidLeafNode, what + " not supported by all group members (leaf " + std::to_string(leaf) + ")"};
}

Error invalid_proposal(std::string detail) { return Error{Errc::InvalidInput, "invalid proposal: " + detail}; }

std::set<std::uint16_t> credential_types_in_use(const RatchetTree& tree) {
  std::set<std::uint16_t> out;
  for (LeafIndex i = 0; i < tree.leaf_count(); ++i) {
    if (const LeafNode* l = tree.leaf(i)) out.insert(l->credential.credential_type);
  }
  return out;
}

}  // namespace

Status check_group_extensions(const LeafNode& leaf, const ExtensionList& extensions, LeafIndex leaf_index) {
  const Capabilities& caps = leaf.capabilities;
  for (const auto& e : extensions.entries) {
    if (!is_default_extension(e.extension_type) && !has16(caps.extensions, e.extension_type)) {
      return std::unexpected(unsupported("group context extension " + hex16(e.extension_type), leaf_index));
    }
  }
  if (const Extension* req = extensions.find(extension_type::required_capabilities)) {
    auto required = decode<RequiredCapabilities>(req->extension_data);
    if (!required) return std::unexpected(required.error());
    for (auto t : required->extension_types) {
      if (!is_default_extension(t) && !has16(caps.extensions, t)) {
        return std::unexpected(unsupported("required extension " + hex16(t), leaf_index));
      }
    }
    for (auto t : required->proposal_types) {
      if (!is_default_proposal(t) && !has16(caps.proposals, t)) {
        return std::unexpected(unsupported("required proposal " + hex16(t), leaf_index));
      }
    }
    for (auto t : required->credential_types) {
      if (!has16(caps.credentials, t)) {
        return std::unexpected(unsupported("required credential " + hex16(t), leaf_index));
      }
    }
  }
  return {};
}

Status check_proposal(const Suite& suite, const GroupContext& context, const RatchetTree& tree, LeafIndex sender,
                      const Proposal& proposal, std::optional<std::uint64_t> now) {
  return std::visit(
      [&](const auto& p) -> Status {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, Add>) {
          const KeyPackage& kp = p.key_package;
          if (kp.version != context.version) return fail(Errc::InvalidKeyPackage, "protocol version of the group");
          if (kp.cipher_suite != context.cipher_suite) return fail(Errc::InvalidKeyPackage, "cipher suite of the group");
          return validate_key_package(suite, kp, now);
        } else if constexpr (std::is_same_v<T, Update>) {
          const LeafNode* current = tree.leaf(sender);
          if (current == nullptr) return std::unexpected(invalid_proposal("update from a blank leaf"));
          LeafNodeCheck check;
          check.group_id = context.group_id;
          check.leaf_index = sender;
          check.source = LeafNodeSource::update;
          check.group_extensions = &context.extensions;
          MLS_CHECK(validate_leaf_node(suite, p.leaf_node, check));
          if (p.leaf_node.encryption_key == current->encryption_key) {
            return std::unexpected(invalid_proposal("update keeps the encryption key"));
          }
          return {};
        } else if constexpr (std::is_same_v<T, Remove>) {
          if (tree.leaf(p.removed) == nullptr) return std::unexpected(invalid_proposal("removal of a blank leaf"));
          return {};
        } else if constexpr (std::is_same_v<T, PreSharedKey>) {
          if (p.psk.psk_nonce.size() != suite.kdf_size()) return fail(Errc::InvalidPsk, "nonce size");
          if (p.psk.psktype == PskType::resumption && p.psk.usage != ResumptionPskUsage::application) {
            return fail(Errc::InvalidPsk, "resumption PSK for reinit or branch");
          }
          return {};
        } else if constexpr (std::is_same_v<T, ReInit>) {
          if (p.version < context.version) return std::unexpected(invalid_proposal("reinit to an older version"));
          return {};
        } else if constexpr (std::is_same_v<T, ExternalInit>) {
          return std::unexpected(invalid_proposal("external init from a member"));
        } else {
          return {};
        }
      },
      proposal.body);
}

Result<AppliedProposals> apply_proposals(const Suite& suite, const GroupContext& context, const RatchetTree& tree,
                                         LeafIndex committer, const std::vector<ProposalEntry>& entries,
                                         std::optional<std::uint64_t> now) {
  AppliedProposals out;
  out.path_required = entries.empty();
  const GroupContextExtensions* gce = nullptr;
  std::vector<const Update*> updates;
  std::vector<LeafIndex> update_leaves;
  std::vector<LeafIndex> removes;
  std::vector<const KeyPackage*> adds;
  std::set<LeafIndex> touched;
  std::size_t reinits = 0;

  for (const ProposalEntry& e : entries) {
    if (!e.checked) MLS_CHECK(check_proposal(suite, context, tree, e.sender, e.proposal, now));
    const std::uint16_t type = e.proposal.type();
    if (type == proposal_type::update || type == proposal_type::remove || type == proposal_type::external_init ||
        type == proposal_type::group_context_extensions) {
      out.path_required = true;
    }
    if (const auto* u = std::get_if<Update>(&e.proposal.body)) {
      if (e.sender == committer) return std::unexpected(invalid_proposal("update of the committer"));
      if (!touched.insert(e.sender).second) return std::unexpected(invalid_proposal("two changes of one leaf"));
      updates.push_back(u);
      update_leaves.push_back(e.sender);
    } else if (const auto* r = std::get_if<Remove>(&e.proposal.body)) {
      if (r->removed == committer) return std::unexpected(invalid_proposal("removal of the committer"));
      if (tree.leaf(r->removed) == nullptr) return std::unexpected(invalid_proposal("removal of a blank leaf"));
      if (!touched.insert(r->removed).second) return std::unexpected(invalid_proposal("two changes of one leaf"));
      removes.push_back(r->removed);
    } else if (const auto* a = std::get_if<Add>(&e.proposal.body)) {
      adds.push_back(&a->key_package);
    } else if (const auto* p = std::get_if<PreSharedKey>(&e.proposal.body)) {
      if (std::find(out.psks.begin(), out.psks.end(), p->psk) != out.psks.end()) {
        return std::unexpected(invalid_proposal("the same PSK twice"));
      }
      out.psks.push_back(p->psk);
    } else if (const auto* ri = std::get_if<ReInit>(&e.proposal.body)) {
      ++reinits;
      out.reinit = *ri;
    } else if (std::holds_alternative<ExternalInit>(e.proposal.body)) {
      return std::unexpected(invalid_proposal("external init in a member's commit"));
    } else if (const auto* g = std::get_if<GroupContextExtensions>(&e.proposal.body)) {
      if (gce != nullptr) return std::unexpected(invalid_proposal("two group context extensions proposals"));
      gce = g;
    }
  }
  if (reinits > 0 && entries.size() > 1) return std::unexpected(invalid_proposal("reinit with other proposals"));

  // Section 12.3: extensions, updates, removes, adds, in this order.
  out.tree = tree;
  out.extensions = context.extensions;
  if (gce != nullptr) {
    out.extensions = gce->extensions;
    out.extensions_changed = true;
  }
  for (std::size_t k = 0; k < updates.size(); ++k) {
    out.updated.push_back(UpdatedMember{update_leaves[k], updates[k]->leaf_node});
    MLS_CHECK(out.tree.update_leaf(update_leaves[k], updates[k]->leaf_node));
  }
  for (LeafIndex leaf : removes) {
    out.removed.push_back(RemovedMember{leaf, *tree.leaf(leaf)});
    MLS_CHECK(out.tree.remove_leaf(leaf));
  }
  for (const KeyPackage* kp : adds) {
    const LeafIndex leaf = out.tree.add_leaf(kp->leaf_node);
    out.added.push_back(AddedMember{leaf, *kp});
  }

  // The tree after the list must be valid: the group's extensions supported by every leaf
  // that is new or, when they changed, by every leaf; credential types supported all round;
  // no key twice (which also refuses a client added twice or added while already a member).
  std::vector<LeafIndex> fresh;
  for (const auto& u : out.updated) fresh.push_back(u.leaf);
  for (const auto& a : out.added) fresh.push_back(a.leaf);
  if (out.extensions_changed) {
    for (LeafIndex i = 0; i < out.tree.leaf_count(); ++i) {
      if (const LeafNode* l = out.tree.leaf(i)) MLS_CHECK(check_group_extensions(*l, out.extensions, i));
    }
  } else {
    for (LeafIndex i : fresh) MLS_CHECK(check_group_extensions(*out.tree.leaf(i), out.extensions, i));
  }
  const std::set<std::uint16_t> before = credential_types_in_use(tree);
  const std::set<std::uint16_t> after = credential_types_in_use(out.tree);
  const bool new_type = !std::includes(before.begin(), before.end(), after.begin(), after.end());
  for (LeafIndex i = 0; i < out.tree.leaf_count(); ++i) {
    const LeafNode* l = out.tree.leaf(i);
    if (l == nullptr) continue;
    if (!new_type && std::find(fresh.begin(), fresh.end(), i) == fresh.end()) continue;
    for (auto t : after) {
      if (!has16(l->capabilities.credentials, t)) return std::unexpected(unsupported("credential type " + hex16(t), i));
    }
  }
  if (auto unique = out.tree.verify_unique_keys(); !unique) {
    return std::unexpected(invalid_proposal("a key of the new tree is not unique (" + unique.error().detail + ")"));
  }
  return out;
}

Status check_new_leaf(const RatchetTree& tree, LeafIndex changed) {
  const LeafNode* leaf = tree.leaf(changed);
  if (leaf == nullptr) return fail(Errc::LibraryError, "no such leaf");
  for (auto t : credential_types_in_use(tree)) {
    if (!has16(leaf->capabilities.credentials, t)) {
      return std::unexpected(unsupported("credential type " + hex16(t), changed));
    }
  }
  for (LeafIndex i = 0; i < tree.leaf_count(); ++i) {
    const LeafNode* l = tree.leaf(i);
    if (l != nullptr && !has16(l->capabilities.credentials, leaf->credential.credential_type)) {
      return std::unexpected(unsupported("credential type " + hex16(leaf->credential.credential_type), i));
    }
  }
  if (auto unique = tree.verify_unique_keys(); !unique) {
    return fail(Errc::DuplicateKey, "committer's new leaf: " + unique.error().detail);
  }
  return {};
}

Result<SecretBytes> psk_secret_for(const Suite& suite, const Storage& storage, ByteView own_group_id,
                                   const std::vector<ResumptionPsk>* own, std::span<const PreSharedKeyID> psks) {
  std::vector<PskWithSecret> list;
  for (const PreSharedKeyID& id : psks) {
    if (id.psk_nonce.size() != suite.kdf_size()) return fail(Errc::InvalidPsk, "nonce size");
    PskWithSecret entry{id, {}};
    if (id.psktype == PskType::external) {
      auto psk = load_external_psk(storage, id.psk_id);
      if (!psk) return fail(Errc::InvalidPsk, "external PSK not found");
      entry.psk = std::move(*psk);
    } else {
      const bool same = own != nullptr && id.psk_group_id.size() == own_group_id.size() &&
                        std::equal(own_group_id.begin(), own_group_id.end(), id.psk_group_id.begin());
      const std::vector<ResumptionPsk> other = same ? std::vector<ResumptionPsk>{} : read_psks(storage, id.psk_group_id);
      const std::vector<ResumptionPsk>& kept = same ? *own : other;
      auto it = std::find_if(kept.begin(), kept.end(), [&](const ResumptionPsk& p) { return p.epoch == id.psk_epoch; });
      if (it == kept.end()) return fail(Errc::InvalidPsk, "resumption PSK not found");
      entry.psk = it->psk;
    }
    list.push_back(std::move(entry));
  }
  return derive_psk_secret(suite, list);
}

void prune_keys(TreeKemPrivate& keys, const RatchetTree& tree) {
  std::vector<NodeIndex> gone;
  for (const auto& [node, key] : keys.keys()) {
    if (node != tm::leaf_to_node(keys.leaf()) && (!tree.has_node(node) || tree.is_blank(node))) gone.push_back(node);
  }
  for (NodeIndex n : gone) keys.forget(n);
}

EpochStart epoch_start(const GroupData& g, const AppliedProposals& applied) {
  EpochStart out{applied.tree, g.keys, {}, g.context};
  prune_keys(out.keys, out.tree);
  for (const auto& a : applied.added) out.joiners.push_back(a.leaf);
  out.next.epoch = g.context.epoch + 1;
  out.next.extensions = applied.extensions;
  return out;
}

std::map<LeafIndex, MemberRecord> members_of(const RatchetTree& tree) {
  std::map<LeafIndex, MemberRecord> out;
  for (LeafIndex i = 0; i < tree.leaf_count(); ++i) {
    if (const LeafNode* l = tree.leaf(i)) out.emplace_hint(out.end(), i, MemberRecord{l->signature_key, l->credential});
  }
  return out;
}

}  // namespace melvok_crypto::mls
