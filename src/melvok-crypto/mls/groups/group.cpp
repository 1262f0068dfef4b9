#include "melvok-crypto/mls/groups/group.hpp"

#include <algorithm>

#include "melvok-crypto/mls/framing.hpp"
#include "melvok-crypto/mls/groups/group_internal.hpp"
#include "melvok-crypto/mls/signing.hpp"

namespace melvok_crypto::mls {

// ---- StagedCommit ----

StagedCommit::StagedCommit() = default;
StagedCommit::StagedCommit(std::unique_ptr<StagedData> data) : data_(std::move(data)) {}
StagedCommit::StagedCommit(StagedCommit&&) noexcept = default;
StagedCommit& StagedCommit::operator=(StagedCommit&&) noexcept = default;
StagedCommit::~StagedCommit() = default;

namespace {
const StagedData& empty_staged() {
  static const StagedData empty;
  return empty;
}
}  // namespace

#define STAGED (data_ ? *data_ : empty_staged())
std::uint64_t StagedCommit::epoch() const noexcept { return STAGED.epoch; }
LeafIndex StagedCommit::committer() const noexcept { return STAGED.committer; }
const std::vector<CommittedProposal>& StagedCommit::proposals() const noexcept { return STAGED.proposals; }
const std::vector<AddedMember>& StagedCommit::added() const noexcept { return STAGED.added; }
const std::vector<RemovedMember>& StagedCommit::removed() const noexcept { return STAGED.removed; }
const std::vector<UpdatedMember>& StagedCommit::updated() const noexcept { return STAGED.updated; }
const std::optional<ExtensionList>& StagedCommit::new_extensions() const noexcept { return STAGED.new_extensions; }
const LeafNode* StagedCommit::path_leaf() const noexcept { return STAGED.path_leaf ? &*STAGED.path_leaf : nullptr; }
const std::vector<PreSharedKeyID>& StagedCommit::psks() const noexcept { return STAGED.psks; }
bool StagedCommit::has_reinit() const noexcept { return STAGED.reinit.has_value(); }
bool StagedCommit::removes_me() const noexcept { return STAGED.removes_me; }
const GroupContext* StagedCommit::new_context() const noexcept { return STAGED.next ? &STAGED.next->context : nullptr; }
const RatchetTree* StagedCommit::new_tree() const noexcept { return STAGED.next ? &STAGED.next->tree : nullptr; }
#undef STAGED

// ---- Group: basics ----

Group::Group(std::unique_ptr<GroupData> data) : d_(std::move(data)) {}
Group::Group(Group&&) noexcept = default;
Group& Group::operator=(Group&&) noexcept = default;
Group::~Group() = default;

const Suite& Group::suite() const noexcept { return *d_->suite; }
const GroupSettings& Group::settings() const noexcept { return d_->settings; }
const GroupContext& Group::context() const noexcept { return d_->context; }
ByteView Group::group_id() const noexcept { return d_->context.group_id; }
std::uint64_t Group::epoch() const noexcept { return d_->context.epoch; }
const ExtensionList& Group::extensions() const noexcept { return d_->context.extensions; }
const RatchetTree& Group::tree() const noexcept { return d_->tree; }
LeafIndex Group::own_leaf() const noexcept { return d_->keys.leaf(); }
GroupStatus Group::status() const noexcept { return d_->status; }
ByteView Group::epoch_authenticator() const noexcept { return d_->secrets.epoch_authenticator; }

std::vector<ReceivedProposal> Group::queued_proposals() const {
  std::vector<ReceivedProposal> out;
  for (const QueuedProposal& q : d_->proposals) {
    ReceivedProposal p;
    p.epoch = q.content.content.epoch;
    p.sender = q.content.content.sender.index;
    p.proposal = std::get<Proposal>(q.content.content.body);
    p.ref = q.ref;
    p.content = q.content;
    out.push_back(std::move(p));
  }
  return out;
}

std::optional<PendingCommitView> Group::pending_commit() const noexcept {
  if (!d_->pending) return std::nullopt;
  std::optional<ByteView> welcome;
  if (d_->pending->welcome) welcome = ByteView(*d_->pending->welcome);
  return PendingCommitView{d_->pending->staged, d_->pending->commit, welcome};
}

std::vector<std::uint64_t> Group::kept_epochs() const {
  std::vector<std::uint64_t> out;
  for (const auto& [epoch, e] : d_->epochs) out.push_back(epoch);
  return out;
}

Result<SecretBytes> Group::export_secret(std::string_view label, ByteView context, std::size_t length) const {
  if (!active()) return fail(Errc::InvalidInput, "group inactive");
  if (length > 0xffff) return fail(Errc::InvalidInput, "exporter length above 65535");
  return mls_exporter(*d_->suite, d_->secrets.exporter_secret, label, context, length);
}

// Keeps at most `past_epochs` epochs before the current one (all of them are past once the
// group is inactive) and the resumption PSKs the settings ask for.
void trim_kept(Storage& storage, GroupData& g) {
  const bool current_kept = g.status == GroupStatus::active && g.epochs.count(g.context.epoch) != 0;
  std::size_t past = g.epochs.size() - (current_kept ? 1 : 0);
  while (past > g.settings.past_epochs && !g.epochs.empty()) {
    auto oldest = g.epochs.begin();
    if (current_kept && oldest->first == g.context.epoch) break;
    storage.erase(storage_keys::epoch_item(g.id(), oldest->first));
    storage.erase(storage_keys::epoch_members(g.id(), oldest->first));
    g.epochs.erase(oldest);
    --past;
  }
  const std::size_t keep = std::size_t{g.settings.resumption_psks} + 1;
  if (g.resumption_psks.size() > keep) {
    g.resumption_psks.erase(g.resumption_psks.begin(),
                            g.resumption_psks.end() - static_cast<std::ptrdiff_t>(keep));
  }
}

Status check_signer(const GroupData& g, ByteView signature_private_key) {
  auto pair = g.suite->signature_keypair_from_private(signature_private_key);
  if (!pair) return std::unexpected(crypto_error(pair.error()));
  const LeafNode* own = g.tree.leaf(g.keys.leaf());
  if (own == nullptr || pair->public_key != own->signature_key) {
    return fail(Errc::InvalidInput, "the signature key is not this member's");
  }
  return {};
}

WireFormat handshake_wire_format(const GroupData& g) {
  return g.settings.public_handshake ? WireFormat::public_message : WireFormat::private_message;
}

PrivateProtection private_protection(const GroupData& g, MessageEpoch& e) {
  return PrivateProtection{e.sender_data_secret, &e.secret_tree, g.settings.padding_block, g.settings.secret_tree()};
}

// Protects this member's signed content with the current epoch's keys.
Result<MLSMessage> protect_own(GroupData& g, Provider& provider, const AuthenticatedContent& content) {
  MessageEpoch* e = g.current_epoch();
  if (e == nullptr) return fail(Errc::LibraryError, "current epoch missing");
  if (content.wire_format == WireFormat::public_message) {
    MLS_TRY(PublicMessage pm, protect_public(*g.suite, content, g.context, e->membership_key));
    return MLSMessage{std::move(pm)};
  }
  MLS_TRY(PrivateMessage pm, protect_private(*g.suite, content, private_protection(g, *e), provider.random));
  MLS_CHECK(write_epoch(provider.storage, g, e->epoch));
  return MLSMessage{std::move(pm)};
}

FramedContent own_content(const GroupData& g, ContentBody body, ByteView authenticated_data) {
  FramedContent fc;
  fc.group_id = g.context.group_id;
  fc.epoch = g.context.epoch;
  fc.sender = Sender::member(g.keys.leaf());
  fc.authenticated_data = primitives::to_bytes(authenticated_data);
  fc.body = std::move(body);
  return fc;
}

EpochKeys epoch_keys_of(EpochSecrets& es) {
  EpochKeys k;
  k.init_secret = std::move(es.init_secret);
  k.exporter_secret = std::move(es.exporter_secret);
  k.external_secret = std::move(es.external_secret);
  k.resumption_psk = std::move(es.resumption_psk);
  k.epoch_authenticator = std::move(es.epoch_authenticator);
  return k;
}

// Applies a staged commit to the group and writes what changed.
Result<std::uint64_t> apply_staged(Storage& storage, GroupData& g, StagedData staged) {
  const std::uint64_t old_epoch = g.context.epoch;
  if (MessageEpoch* cur = g.current_epoch()) cur->members = members_of(g.tree);
  g.proposals.clear();
  g.pending.reset();
  if (staged.removes_me || !staged.next) {
    g.status = GroupStatus::removed;
    trim_kept(storage, g);
    MLS_CHECK(write_state(storage, g));
    if (g.epochs.count(old_epoch)) MLS_CHECK(write_epoch_members(storage, g, old_epoch));
    MLS_CHECK(write_psks(storage, g));
    MLS_CHECK(write_proposals(storage, g));
    MLS_CHECK(write_pending(storage, g));
    return old_epoch;
  }
  NextEpoch& n = *staged.next;
  g.context = std::move(n.context);
  g.interim_transcript_hash = std::move(n.interim_transcript_hash);
  g.confirmation_tag = std::move(n.confirmation_tag);
  g.tree = std::move(n.tree);
  g.keys = std::move(n.keys);
  g.secrets = std::move(n.secrets);
  if (staged.reinit) g.status = GroupStatus::reinit;
  MessageEpoch e;
  e.epoch = g.context.epoch;
  e.context = g.context;
  e.sender_data_secret = std::move(n.sender_data_secret);
  e.membership_key = std::move(n.membership_key);
  e.secret_tree = SecretTree(*g.suite, n.encryption_secret, g.tree.leaf_count());
  g.epochs[e.epoch] = std::move(e);
  g.resumption_psks.push_back(ResumptionPsk{g.context.epoch, g.secrets.resumption_psk});
  trim_kept(storage, g);

  MLS_CHECK(write_state(storage, g));
  MLS_CHECK(write_tree(storage, g));
  MLS_CHECK(write_psks(storage, g));
  MLS_CHECK(write_epoch(storage, g, g.context.epoch));
  if (g.epochs.count(old_epoch)) MLS_CHECK(write_epoch_members(storage, g, old_epoch));
  MLS_CHECK(write_proposals(storage, g));
  MLS_CHECK(write_pending(storage, g));
  return g.context.epoch;
}

Status Group::set_settings(Storage& storage, const GroupSettings& settings) {
  d_->settings = settings;
  write_settings(storage, *d_);
  trim_kept(storage, *d_);
  return write_psks(storage, *d_);
}

// ---- creating and loading ----

Result<Group> Group::create(Provider& provider, ByteView signature_private_key, const GroupCreateOptions& options) {
  MLS_TRY(const Suite* suite, suite_for(options.cipher_suite));
  if (group_exists(provider.storage, options.group_id)) return fail(Errc::InvalidInput, "a group with this id is stored");
  auto pair = suite->signature_keypair_from_private(signature_private_key);
  if (!pair) return std::unexpected(crypto_error(pair.error()));
  if (pair->public_key != options.signature_public_key) {
    return fail(Errc::InvalidInput, "the signature key pair does not match");
  }
  MLS_TRY(HpkeKeyPair leaf_keys, generate_hpke_keypair(*suite, provider.random));
  LeafNode leaf;
  leaf.encryption_key = leaf_keys.public_key;
  leaf.signature_key = options.signature_public_key;
  leaf.credential = options.credential;
  leaf.capabilities = options.capabilities;
  leaf.source = LeafNodeSource::key_package;
  leaf.lifetime = options.lifetime;
  leaf.extensions = options.leaf_extensions;
  MLS_CHECK(sign_leaf_node(*suite, leaf, signature_private_key));
  LeafNodeCheck check;
  check.source = LeafNodeSource::key_package;
  check.group_extensions = &options.group_context_extensions;
  check.now = provider.now;
  MLS_CHECK(validate_leaf_node(*suite, leaf, check));
  MLS_CHECK(check_group_extensions(leaf, options.group_context_extensions, 0));

  auto g = std::make_unique<GroupData>();
  g->suite = suite;
  g->settings = options.settings;
  g->tree = RatchetTree(std::move(leaf));
  g->keys = TreeKemPrivate(0, std::move(leaf_keys.private_key));
  g->context.cipher_suite = options.cipher_suite;
  g->context.group_id = options.group_id;
  g->context.epoch = 0;
  g->context.tree_hash = g->tree.tree_hash(*suite);
  g->context.extensions = options.group_context_extensions;

  auto epoch_secret = provider.random.secret_bytes(suite->kdf_size());
  if (!epoch_secret) return std::unexpected(crypto_error(epoch_secret.error()));
  MLS_TRY(EpochSecrets es, derive_from_epoch_secret(*suite, *epoch_secret));
  g->confirmation_tag = confirmation_tag(*suite, es.confirmation_key, g->context.confirmed_transcript_hash);
  MLS_TRY(g->interim_transcript_hash,
          interim_transcript_hash(*suite, g->context.confirmed_transcript_hash, g->confirmation_tag));
  MessageEpoch e;
  e.epoch = 0;
  e.context = g->context;
  e.sender_data_secret = std::move(es.sender_data_secret);
  e.membership_key = std::move(es.membership_key);
  e.secret_tree = SecretTree(*suite, es.encryption_secret, 1);
  g->secrets = epoch_keys_of(es);
  g->epochs.emplace(0, std::move(e));
  g->resumption_psks.push_back(ResumptionPsk{0, g->secrets.resumption_psk});
  MLS_CHECK(write_all(provider.storage, *g));
  return Group(std::move(g));
}

Result<std::optional<Group>> Group::load(const Storage& storage, ByteView group_id) {
  MLS_TRY(auto data, read_group(storage, group_id));
  if (!data) return std::optional<Group>{};
  return std::optional<Group>(Group(std::move(*data)));
}

// ---- sending and closing commits ----

Result<MLSMessage> Group::encrypt(Provider& provider, ByteView signature_private_key, ByteView data,
                                  ByteView authenticated_data) {
  GroupData& g = *d_;
  if (g.status != GroupStatus::active) return fail(Errc::InvalidInput, "group inactive");
  if (!g.proposals.empty()) return fail(Errc::InvalidInput, "pending proposals: commit them first");
  MessageEpoch* e = g.current_epoch();
  if (e == nullptr) return fail(Errc::LibraryError, "current epoch missing");
  MLS_TRY(AuthenticatedContent content,
          sign_content(*g.suite, signature_private_key, WireFormat::private_message,
                       own_content(g, primitives::to_bytes(data), authenticated_data), g.context));
  MLS_TRY(PrivateMessage pm, protect_private(*g.suite, content, private_protection(g, *e), provider.random));
  MLS_CHECK(write_epoch(provider.storage, g, e->epoch));
  return MLSMessage{std::move(pm)};
}

Result<MLSMessage> Group::propose_remove_self(Provider& provider, ByteView signature_private_key) {
  GroupData& g = *d_;
  if (g.status != GroupStatus::active) return fail(Errc::InvalidInput, "group inactive");
  if (g.pending) return fail(Errc::InvalidInput, "a commit is pending");
  MLS_CHECK(check_signer(g, signature_private_key));
  Proposal proposal{Remove{g.keys.leaf()}};
  MLS_TRY(AuthenticatedContent content,
          sign_content(*g.suite, signature_private_key, handshake_wire_format(g), own_content(g, proposal), g.context));
  MLS_TRY(Bytes encoded, encode(content));
  QueuedProposal queued{make_proposal_ref(*g.suite, encoded), content};
  MLS_TRY(MLSMessage message, protect_own(g, provider, content));
  g.proposals.push_back(std::move(queued));
  MLS_CHECK(write_proposals(provider.storage, g));
  return message;
}

Result<std::uint64_t> Group::merge_pending_commit(Provider& provider) {
  GroupData& g = *d_;
  if (g.status != GroupStatus::active) return fail(Errc::InvalidInput, "group inactive");
  if (!g.pending) return g.context.epoch;
  StagedData staged = std::move(GroupAccess::data(g.pending->staged));
  return apply_staged(provider.storage, g, std::move(staged));
}

Status Group::discard_pending_commit(Provider& provider) {
  if (!d_->pending) return {};
  d_->pending.reset();
  return write_pending(provider.storage, *d_);
}

Result<std::uint64_t> Group::merge_staged_commit(Provider& provider, StagedCommit staged) {
  GroupData& g = *d_;
  if (GroupAccess::empty(staged)) return fail(Errc::InvalidInput, "empty staged commit");
  if (g.status != GroupStatus::active) return fail(Errc::InvalidInput, "group inactive");
  StagedData& data = GroupAccess::data(staged);
  if (data.epoch != g.context.epoch) return fail(Errc::WrongEpoch, "the commit was staged in another epoch");
  if (data.committer == g.keys.leaf()) return fail(Errc::InvalidInput, "merge this member's own commit as pending");
  return apply_staged(provider.storage, g, std::move(data));
}

Status Group::store_proposal(Provider& provider, const ReceivedProposal& proposal) {
  GroupData& g = *d_;
  if (g.status != GroupStatus::active) return fail(Errc::InvalidInput, "group inactive");
  const FramedContent& fc = proposal.content.content;
  if (fc.epoch != g.context.epoch || proposal.epoch != g.context.epoch) {
    return fail(Errc::WrongEpoch, "proposal of another epoch");
  }
  if (fc.group_id != g.context.group_id) return fail(Errc::WrongGroup);
  if (!std::holds_alternative<Proposal>(fc.body) || fc.sender.sender_type != SenderType::member) {
    return fail(Errc::InvalidInput, "not a member's proposal");
  }
  // The reference is the content's own, whatever the caller passed along.
  MLS_TRY(Bytes encoded, encode(proposal.content));
  Bytes ref = make_proposal_ref(*g.suite, encoded);
  if (ref != proposal.ref) return fail(Errc::InvalidInput, "proposal reference does not match its content");
  for (const QueuedProposal& q : g.proposals) {
    if (q.ref == ref) return {};
  }
  g.proposals.push_back(QueuedProposal{std::move(ref), proposal.content});
  return write_proposals(provider.storage, g);
}

}  // namespace melvok_crypto::mls
