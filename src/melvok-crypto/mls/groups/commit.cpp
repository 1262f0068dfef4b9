// Making a commit (RFC 9420 section 12.4.1) and the Welcome that goes with it.
#include <algorithm>

#include "melvok-crypto/mls/framing.hpp"
#include "melvok-crypto/mls/groups/group_internal.hpp"
#include "melvok-crypto/mls/signing.hpp"
#include "melvok-crypto/mls/tree_math.hpp"

namespace melvok_crypto::mls {

namespace tm = tree_math;

Result<CommitOutput> Group::commit(Provider& provider, ByteView signature_private_key, const CommitOptions& options) {
  GroupData& g = *d_;
  const Suite& suite = *g.suite;
  if (g.status != GroupStatus::active) return fail(Errc::InvalidInput, "group inactive");
  if (g.pending) return fail(Errc::InvalidInput, "a commit is pending");
  MLS_CHECK(check_signer(g, signature_private_key));
  const LeafIndex own = g.keys.leaf();

  // Proposals by value, each checked on its own once.
  std::vector<ProposalEntry> entries;
  for (LeafIndex leaf : options.remove) entries.push_back(ProposalEntry{Proposal{Remove{leaf}}, own, {}, false});
  if (options.group_context_extensions) {
    entries.push_back(ProposalEntry{Proposal{GroupContextExtensions{*options.group_context_extensions}}, own, {}, false});
  }
  for (const KeyPackage& kp : options.add) entries.push_back(ProposalEntry{Proposal{Add{kp}}, own, {}, false});
  for (ProposalEntry& e : entries) {
    MLS_CHECK(check_proposal(suite, g.context, g.tree, own, e.proposal, provider.now));
    e.checked = true;
  }
  MLS_TRY(AppliedProposals applied, apply_proposals(suite, g.context, g.tree, own, entries, provider.now));
  // Queued proposals join when the list stays valid with them (this member's own removal,
  // a second change of a leaf and the like stay out).
  if (options.include_queued) {
    for (const QueuedProposal& q : g.proposals) {
      std::vector<ProposalEntry> trial = entries;
      trial.push_back(ProposalEntry{std::get<Proposal>(q.content.content.body), q.content.content.sender.index, q.ref,
                                    true});
      auto tried = apply_proposals(suite, g.context, g.tree, own, trial, provider.now);
      if (!tried) continue;
      entries = std::move(trial);
      applied = std::move(*tried);
    }
  }
  // An empty commit needs the path; apply_proposals says so.
  const bool with_path = applied.path_required || options.force_path;

  auto [tree, keys, joiners, next] = epoch_start(g, applied);

  Commit commit;
  for (const ProposalEntry& e : entries) {
    commit.proposals.push_back(e.ref ? ProposalOrRef{*e.ref} : ProposalOrRef{e.proposal});
  }
  SecretBytes commit_secret = zero_secret(suite);
  std::optional<PreparedPath> prepared;
  if (with_path) {
    LeafNode leaf_template = *tree.leaf(own);
    MLS_TRY(prepared, prepare_update_path(suite, tree, own, std::move(leaf_template), signature_private_key,
                                          g.context.group_id, provider.random));
    next.tree_hash = tree.tree_hash(suite);
    MLS_TRY(Bytes provisional, encode(next));
    MLS_TRY(commit.path, encrypt_update_path(suite, tree, *prepared, provisional, joiners, provider.random));
    keys = prepared->private_state;
    commit_secret = prepared->commit_secret;
  }

  if (options.test_hooks.commit) options.test_hooks.commit(commit);
  MLS_TRY(AuthenticatedContent content, sign_content(suite, signature_private_key, handshake_wire_format(g),
                                                     own_content(g, commit), g.context));
  if (options.test_hooks.signed_content) options.test_hooks.signed_content(content);
  MLS_TRY(next.confirmed_transcript_hash, confirmed_transcript_hash(suite, g.interim_transcript_hash, content));
  next.tree_hash = tree.tree_hash(suite);
  MLS_TRY(SecretBytes psk_secret,
          psk_secret_for(suite, provider.storage, g.context.group_id, &g.resumption_psks, applied.psks));
  MLS_TRY(EpochSecrets es, advance_key_schedule(suite, g.secrets.init_secret, commit_secret, psk_secret, next));
  content.auth.confirmation_tag = confirmation_tag(suite, es.confirmation_key, next.confirmed_transcript_hash);
  MLS_TRY(Bytes interim, interim_transcript_hash(suite, next.confirmed_transcript_hash, content.auth.confirmation_tag));

  // The GroupInfo of the new epoch, and the Welcome that carries it to the joiners.
  GroupInfo group_info;
  group_info.group_context = next;
  if (g.settings.ratchet_tree_extension) {
    Writer tw(64 * 1024);
    tree.encode(tw);
    MLS_TRY(Bytes encoded_tree, tw.take());
    group_info.extensions.set(Extension{extension_type::ratchet_tree, std::move(encoded_tree)});
  }
  group_info.confirmation_tag = content.auth.confirmation_tag;
  group_info.signer = own;
  if (options.test_hooks.group_info) options.test_hooks.group_info(group_info);
  MLS_CHECK(sign_group_info(suite, group_info, signature_private_key));
  std::optional<MLSMessage> welcome_message;
  if (!applied.added.empty()) {
    MLS_TRY(Bytes group_info_bytes, encode(group_info));
    MLS_TRY(AeadKeyNonce kn, welcome_key_nonce(suite, es.welcome_secret));
    auto sealed = suite.aead_seal(kn.key, kn.nonce, {}, group_info_bytes);
    if (!sealed) return std::unexpected(crypto_error(sealed.error()));
    Welcome welcome;
    welcome.cipher_suite = suite.id();
    welcome.encrypted_group_info = std::move(*sealed);
    for (const AddedMember& a : applied.added) {
      GroupSecrets secrets;
      secrets.joiner_secret = es.joiner_secret;
      secrets.psks = applied.psks;
      if (prepared) {
        const NodeIndex ancestor = tm::common_ancestor(tm::leaf_to_node(a.leaf), tm::leaf_to_node(own));
        for (const PathSecretAt& ps : prepared->path_secrets) {
          if (ps.node == ancestor) secrets.path_secret = ps.path_secret;
        }
        if (!secrets.path_secret) return fail(Errc::LibraryError, "no path secret for a joiner");
      }
      Writer sw(512);
      secrets.encode(sw);
      MLS_TRY(Bytes secrets_bytes, sw.take());
      auto ct = encrypt_with_label(suite, a.key_package.init_key, "Welcome", welcome.encrypted_group_info,
                                   secrets_bytes, provider.random);
      primitives::secure_zero(secrets_bytes);
      if (!ct) return std::unexpected(ct.error());
      MLS_TRY(Bytes ref, key_package_ref(suite, a.key_package));
      welcome.secrets.push_back(EncryptedGroupSecrets{std::move(ref), std::move(*ct)});
    }
    welcome_message = MLSMessage{std::move(welcome)};
  }

  auto staged = std::make_unique<StagedData>();
  staged->epoch = g.context.epoch;
  staged->committer = own;
  for (const ProposalEntry& e : entries) staged->proposals.push_back(CommittedProposal{e.proposal, e.sender, e.ref.has_value()});
  staged->added = applied.added;
  staged->removed = applied.removed;
  staged->updated = applied.updated;
  if (applied.extensions_changed) staged->new_extensions = applied.extensions;
  if (prepared) staged->path_leaf = prepared->leaf_node;
  staged->psks = applied.psks;
  staged->reinit = applied.reinit;
  NextEpoch n;
  n.context = next;
  n.interim_transcript_hash = std::move(interim);
  n.confirmation_tag = content.auth.confirmation_tag;
  n.tree = std::move(tree);
  n.keys = std::move(keys);
  n.sender_data_secret = std::move(es.sender_data_secret);
  n.membership_key = std::move(es.membership_key);
  n.encryption_secret = std::move(es.encryption_secret);
  n.secrets = epoch_keys_of(es);
  staged->next = std::move(n);

  // The commit goes out with the old epoch's keys.
  if (options.test_hooks.finished_content) options.test_hooks.finished_content(content);
  MLS_TRY(MLSMessage commit_message, protect_own(g, provider, content));
  PendingCommit pending;
  MLS_TRY(pending.commit, encode(commit_message));
  if (welcome_message) {
    MLS_TRY(Bytes welcome_bytes, encode(*welcome_message));
    pending.welcome = std::move(welcome_bytes);
  }
  pending.staged = GroupAccess::make(std::move(staged));
  g.pending = std::move(pending);
  MLS_CHECK(write_pending(provider.storage, g));

  CommitOutput out;
  out.commit = std::move(commit_message);
  out.welcome = std::move(welcome_message);
  out.group_info = std::move(group_info);
  out.epoch = g.context.epoch;
  return out;
}

}  // namespace melvok_crypto::mls
