// Incoming messages (RFC 9420 sections 6 and 12.4.2): PublicMessage and PrivateMessage of the
// current epoch, application messages of kept past epochs, proposals checked on their own,
// commits checked and worked out to the new epoch without changing the group.
#include <algorithm>

#include "melvok-crypto/mls/framing.hpp"
#include "melvok-crypto/mls/groups/group_internal.hpp"

namespace melvok_crypto::mls {

// ---- receiving ----

namespace {

Error commit_error(std::string detail) { return Error{Errc::InvalidInput, "invalid commit: " + detail}; }

struct SenderKey {
  ByteView signature_key;
  const Credential* credential = nullptr;
};

Result<SenderKey> sender_in_epoch(const GroupData& g, const MessageEpoch& e, LeafIndex leaf) {
  const bool past = e.epoch != g.context.epoch || g.status != GroupStatus::active;
  if (past) {
    auto it = e.members.find(leaf);
    if (it == e.members.end()) return fail(Errc::InvalidSender, "sender is not a member");
    return SenderKey{it->second.signature_key, &it->second.credential};
  }
  const LeafNode* node = g.tree.leaf(leaf);
  if (node == nullptr) return fail(Errc::InvalidSender, "sender is not a member");
  return SenderKey{node->signature_key, &node->credential};
}

// The commit of another member, checked and worked out to the new epoch (RFC 9420 12.4.2).
Result<StagedCommit> stage_commit(const GroupData& g, const Storage& storage, const AuthenticatedContent& content) {
  const Suite& suite = *g.suite;
  if (g.status != GroupStatus::active) return fail(Errc::InvalidInput, "group inactive");
  const Commit& commit = std::get<Commit>(content.content.body);
  const LeafIndex committer = content.content.sender.index;
  const LeafIndex own = g.keys.leaf();

  std::vector<ProposalEntry> entries;
  for (const ProposalOrRef& por : commit.proposals) {
    if (const auto* p = std::get_if<Proposal>(&por.value)) {
      entries.push_back(ProposalEntry{*p, committer, {}, false});
      continue;
    }
    const Bytes& ref = std::get<Bytes>(por.value);
    auto it = std::find_if(g.proposals.begin(), g.proposals.end(), [&](const QueuedProposal& q) { return q.ref == ref; });
    if (it == g.proposals.end()) return std::unexpected(commit_error("unknown proposal reference"));
    entries.push_back(ProposalEntry{std::get<Proposal>(it->content.content.body), it->content.content.sender.index,
                                    ref, true});
  }
  MLS_TRY(AppliedProposals applied, apply_proposals(suite, g.context, g.tree, committer, entries, std::nullopt));
  if (applied.path_required && !commit.path) return std::unexpected(commit_error("UpdatePath missing"));

  auto staged = std::make_unique<StagedData>();
  staged->epoch = g.context.epoch;
  staged->committer = committer;
  for (const ProposalEntry& e : entries) staged->proposals.push_back(CommittedProposal{e.proposal, e.sender, e.ref.has_value()});
  staged->added = applied.added;
  staged->removed = applied.removed;
  staged->updated = applied.updated;
  if (applied.extensions_changed) staged->new_extensions = applied.extensions;
  if (commit.path) staged->path_leaf = commit.path->leaf_node;
  staged->psks = applied.psks;
  staged->reinit = applied.reinit;
  staged->removes_me = std::any_of(applied.removed.begin(), applied.removed.end(),
                                   [&](const RemovedMember& m) { return m.leaf == own; });

  auto [tree, keys, joiners, next] = epoch_start(g, applied);
  SecretBytes commit_secret = zero_secret(suite);
  if (commit.path) {
    MLS_CHECK(merge_update_path(suite, tree, committer, *commit.path, g.context.group_id, &applied.extensions));
    MLS_CHECK(check_new_leaf(tree, committer));
    if (!staged->removes_me) {
      next.tree_hash = tree.tree_hash(suite);
      MLS_TRY(Bytes provisional, encode(next));
      MLS_TRY(DecryptedPath path, decrypt_update_path(suite, tree, committer, *commit.path, keys, provisional, joiners));
      commit_secret = std::move(path.commit_secret);
    }
  }
  // A member that is removed cannot follow the key schedule; it only learns that it is out.
  if (staged->removes_me) return GroupAccess::make(std::move(staged));

  MLS_TRY(next.confirmed_transcript_hash, confirmed_transcript_hash(suite, g.interim_transcript_hash, content));
  next.tree_hash = tree.tree_hash(suite);
  MLS_TRY(SecretBytes psk_secret, psk_secret_for(suite, storage, g.context.group_id, &g.resumption_psks, applied.psks));
  MLS_TRY(EpochSecrets es, advance_key_schedule(suite, g.secrets.init_secret, commit_secret, psk_secret, next));
  if (!verify_confirmation_tag(suite, es.confirmation_key, next.confirmed_transcript_hash,
                               content.auth.confirmation_tag)) {
    return fail(Errc::InvalidConfirmationTag);
  }
  NextEpoch n;
  MLS_TRY(n.interim_transcript_hash,
          interim_transcript_hash(suite, next.confirmed_transcript_hash, content.auth.confirmation_tag));
  n.context = std::move(next);
  n.confirmation_tag = content.auth.confirmation_tag;
  n.tree = std::move(tree);
  n.keys = std::move(keys);
  n.sender_data_secret = std::move(es.sender_data_secret);
  n.membership_key = std::move(es.membership_key);
  n.encryption_secret = std::move(es.encryption_secret);
  n.secrets = epoch_keys_of(es);
  staged->next = std::move(n);
  return GroupAccess::make(std::move(staged));
}

}  // namespace

std::optional<ByteView> message_group_id(const MLSMessage& message) noexcept {
  if (const auto* pm = std::get_if<PublicMessage>(&message.body)) return ByteView(pm->content.group_id);
  if (const auto* m = std::get_if<PrivateMessage>(&message.body)) return ByteView(m->group_id);
  return std::nullopt;
}

Result<Processed> Group::process(Provider& provider, const MLSMessage& message) {
  GroupData& g = *d_;
  const Suite& suite = *g.suite;
  auto same_group = [&](const Bytes& id) { return id == g.context.group_id; };

  AuthenticatedContent content;
  MessageEpoch* epoch = nullptr;
  std::optional<SecretTree::PreparedKey> key;
  SenderKey sender;

  if (const auto* pm = std::get_if<PublicMessage>(&message.body)) {
    if (!g.settings.accept_public) return fail(Errc::WrongWireFormat, "PublicMessage not accepted");
    if (!same_group(pm->content.group_id)) return fail(Errc::WrongGroup);
    if (pm->content.content_type() == ContentType::application) {
      return fail(Errc::WrongWireFormat, "application data in a PublicMessage");
    }
    if (g.status != GroupStatus::active) return fail(Errc::InvalidInput, "group inactive");
    if (pm->content.epoch != g.context.epoch) return fail(Errc::WrongEpoch);
    if (pm->content.sender.sender_type != SenderType::member) {
      return fail(Errc::InvalidSender, "only members' messages are accepted");
    }
    const LeafIndex leaf = pm->content.sender.index;
    if (leaf == g.keys.leaf()) return fail(Errc::InvalidSender, "message from this member");
    epoch = g.current_epoch();
    if (epoch == nullptr) return fail(Errc::LibraryError, "current epoch missing");
    MLS_TRY(sender, sender_in_epoch(g, *epoch, leaf));
    MLS_TRY(content, unprotect_public(suite, *pm, g.context, epoch->membership_key));
  } else if (const auto* m = std::get_if<PrivateMessage>(&message.body)) {
    if (!same_group(m->group_id)) return fail(Errc::WrongGroup);
    const bool handshake = m->content_type != ContentType::application;
    auto it = g.epochs.find(m->epoch);
    if (handshake) {
      if (g.status != GroupStatus::active) return fail(Errc::InvalidInput, "group inactive");
      if (m->epoch != g.context.epoch) return fail(Errc::WrongEpoch);
    }
    if (it == g.epochs.end()) return fail(Errc::WrongEpoch, m->epoch < g.context.epoch ? "epoch no longer kept" : "");
    epoch = &it->second;
    // The sender must be another member of the epoch the message belongs to, which for a
    // past epoch is not the current tree; checked before any key is derived.
    auto member = [&](const SenderData& sd) -> Status {
      if (sd.leaf_index == g.keys.leaf()) return fail(Errc::InvalidSender, "message from this member");
      MLS_TRY(sender, sender_in_epoch(g, *epoch, sd.leaf_index));
      return {};
    };
    MLS_TRY(OpenedPrivate opened, open_private(suite, *m, private_protection(g, *epoch), member));
    content = std::move(opened.content);
    key = std::move(opened.key);
  } else {
    return fail(Errc::WrongWireFormat, "not a PublicMessage or PrivateMessage");
  }
  MLS_CHECK(verify_framed_content(suite, sender.signature_key, content, epoch->context));

  // Authenticated: the key is used up now (for a commit once it is staged).
  auto use_key = [&]() -> Status {
    if (!key) return {};
    epoch->secret_tree.commit_key(std::move(*key));
    key.reset();
    return write_epoch(provider.storage, g, epoch->epoch);
  };

  const LeafIndex leaf = content.content.sender.index;
  switch (content.content.content_type()) {
    case ContentType::application: {
      MLS_CHECK(use_key());
      ApplicationMessage out;
      out.epoch = epoch->epoch;
      out.sender = leaf;
      out.credential = *sender.credential;
      out.signature_key = primitives::to_bytes(sender.signature_key);
      out.data = std::get<Bytes>(content.content.body);
      out.authenticated_data = content.content.authenticated_data;
      return Processed{std::move(out)};
    }
    case ContentType::proposal: {
      const Proposal& proposal = std::get<Proposal>(content.content.body);
      MLS_CHECK(check_proposal(suite, g.context, g.tree, leaf, proposal, std::nullopt));
      MLS_CHECK(use_key());
      ReceivedProposal out;
      out.epoch = epoch->epoch;
      out.sender = leaf;
      out.proposal = proposal;
      MLS_TRY(Bytes encoded, encode(content));
      out.ref = make_proposal_ref(suite, encoded);
      out.content = std::move(content);
      return Processed{std::move(out)};
    }
    case ContentType::commit: {
      MLS_TRY(StagedCommit staged, stage_commit(g, provider.storage, content));
      MLS_CHECK(use_key());
      return Processed{std::move(staged)};
    }
  }
  return fail(Errc::LibraryError, "content type");
}

}  // namespace melvok_crypto::mls
