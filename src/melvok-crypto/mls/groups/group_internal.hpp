#pragma once
// The group layer's own state and the steps shared by making and processing commits and by
// joining. Not part of the API.
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "melvok-crypto/mls/groups/group.hpp"
#include "melvok-crypto/mls/framing.hpp"
#include "melvok-crypto/mls/key_schedule.hpp"
#include "melvok-crypto/mls/treekem.hpp"

namespace melvok_crypto::mls {

struct MemberRecord {
  Bytes signature_key;
  Credential credential;
  bool operator==(const MemberRecord&) const = default;
};

// What decrypts and authenticates the messages of one epoch.
struct MessageEpoch {
  std::uint64_t epoch = 0;
  GroupContext context;
  SecretBytes sender_data_secret;
  SecretBytes membership_key;
  SecretTree secret_tree;
  // The members of a past epoch (the current epoch's are in the tree).
  std::map<LeafIndex, MemberRecord> members;

  void encode(Writer& w) const;  // without the members
  static MessageEpoch decode(const Suite& suite, Reader& r);
};

// The epoch secrets a member keeps besides the message secrets.
struct EpochKeys {
  SecretBytes init_secret;  // the next epoch's
  SecretBytes exporter_secret;
  SecretBytes external_secret;
  SecretBytes resumption_psk;
  SecretBytes epoch_authenticator;

  void encode(Writer& w) const;
  static EpochKeys decode(Reader& r);
};

struct ResumptionPsk {
  std::uint64_t epoch = 0;
  SecretBytes psk;
};

// The group as a commit leaves it.
struct NextEpoch {
  GroupContext context;
  Bytes interim_transcript_hash;
  Bytes confirmation_tag;
  RatchetTree tree;
  TreeKemPrivate keys;
  EpochKeys secrets;
  SecretBytes sender_data_secret;
  SecretBytes membership_key;
  SecretBytes encryption_secret;
};

struct StagedData {
  std::uint64_t epoch = 0;
  LeafIndex committer = 0;
  std::vector<CommittedProposal> proposals;
  std::vector<AddedMember> added;
  std::vector<RemovedMember> removed;
  std::vector<UpdatedMember> updated;
  std::optional<ExtensionList> new_extensions;
  std::optional<LeafNode> path_leaf;
  std::vector<PreSharedKeyID> psks;
  std::optional<ReInit> reinit;
  bool removes_me = false;
  std::optional<NextEpoch> next;

  void encode(Writer& w) const;
  static StagedData decode(const Suite& suite, Reader& r);
};

struct QueuedProposal {
  Bytes ref;
  AuthenticatedContent content;
};

struct PendingCommit {
  StagedCommit staged;
  Bytes commit;
  std::optional<Bytes> welcome;
};

struct GroupData {
  const Suite* suite = nullptr;
  GroupSettings settings;
  GroupContext context;
  Bytes interim_transcript_hash;
  Bytes confirmation_tag;
  RatchetTree tree;
  // The tree as last written; its nodes are shared with `tree` where they did not change.
  std::optional<RatchetTree> stored_tree;
  TreeKemPrivate keys;
  EpochKeys secrets;
  GroupStatus status = GroupStatus::active;
  std::map<std::uint64_t, MessageEpoch> epochs;
  std::vector<ResumptionPsk> resumption_psks;  // oldest first; the current epoch's last
  std::vector<QueuedProposal> proposals;
  std::optional<PendingCommit> pending;

  MessageEpoch* current_epoch();
  ByteView id() const noexcept { return context.group_id; }
};

// Writing and reading the stored items of a group.
void write_settings(Storage& storage, const GroupData& g);
Status write_state(Storage& storage, const GroupData& g);
Status write_tree(Storage& storage, GroupData& g);
Status write_epoch(Storage& storage, const GroupData& g, std::uint64_t epoch);
Status write_epoch_members(Storage& storage, const GroupData& g, std::uint64_t epoch);
Status write_psks(Storage& storage, const GroupData& g);
Status write_proposals(Storage& storage, const GroupData& g);
Status write_pending(Storage& storage, const GroupData& g);
// Everything, as after creating or joining.
Status write_all(Storage& storage, GroupData& g);
Result<std::optional<std::unique_ptr<GroupData>>> read_group(const Storage& storage, ByteView group_id);
// The resumption PSKs of a stored group (for Welcomes and commits that name another group).
std::vector<ResumptionPsk> read_psks(const Storage& storage, ByteView group_id);

// One proposal of a commit, before it is applied.
struct ProposalEntry {
  Proposal proposal;
  LeafIndex sender = 0;
  std::optional<Bytes> ref;  // set for proposals by reference
  bool checked = false;      // already checked on its own (when it was received)
};

struct AppliedProposals {
  RatchetTree tree;
  ExtensionList extensions;
  bool extensions_changed = false;
  std::vector<AddedMember> added;
  std::vector<RemovedMember> removed;
  std::vector<UpdatedMember> updated;
  std::vector<PreSharedKeyID> psks;
  std::optional<ReInit> reinit;
  bool path_required = false;
};

// RFC 9420 section 12.1 for one proposal of a member of the current epoch.
Status check_proposal(const Suite& suite, const GroupContext& context, const RatchetTree& tree, LeafIndex sender,
                      const Proposal& proposal, std::optional<std::uint64_t> now);
// Section 12.2 for the list of a member's commit, then section 12.3: applies it to a copy of
// the tree and extensions.
Result<AppliedProposals> apply_proposals(const Suite& suite, const GroupContext& context, const RatchetTree& tree,
                                         LeafIndex committer, const std::vector<ProposalEntry>& entries,
                                         std::optional<std::uint64_t> now);

// The committer's new leaf after an UpdatePath: credential types supported all round and
// no signature or encryption key twice in the tree.
Status check_new_leaf(const RatchetTree& tree, LeafIndex changed);

// psk_secret for the PSKs a commit or Welcome names. `own` gives the resumption PSKs of the
// group at hand (none when joining); other groups' come from the storage.
Result<SecretBytes> psk_secret_for(const Suite& suite, const Storage& storage, ByteView own_group_id,
                                   const std::vector<ResumptionPsk>* own, std::span<const PreSharedKeyID> psks);

// Forgets the private keys of nodes that are blank (or gone) in the tree.
void prune_keys(TreeKemPrivate& keys, const RatchetTree& tree);

// Where the next epoch starts once `applied` is applied to `g`: the new tree, our private
// keys pruned to it, the joiners' leaves, and the group context with the epoch raised and
// the new extensions (tree hash and transcript hash still to be set).
struct EpochStart {
  RatchetTree tree;
  TreeKemPrivate keys;
  std::vector<LeafIndex> joiners;
  GroupContext next;
};
EpochStart epoch_start(const GroupData& g, const AppliedProposals& applied);

SecretBytes zero_secret(const Suite& suite);

// The members table of the current tree (for an epoch that becomes past).
std::map<LeafIndex, MemberRecord> members_of(const RatchetTree& tree);

// The group context extensions are supported by the leaf (non-default extension types and
// required capabilities); the failure text says "not supported by all group members".
Status check_group_extensions(const LeafNode& leaf, const ExtensionList& extensions, LeafIndex leaf_index);

// Encodings of TreeKemPrivate (leaf index and node keys).
void encode_private(Writer& w, const TreeKemPrivate& keys);
TreeKemPrivate decode_private(Reader& r);

Error stored_error(std::string_view item, const Error& error);

// Steps shared by the Group's operations (group.cpp).
// Keeps at most `past_epochs` epochs before the current one and the resumption PSKs the
// settings ask for, deleting the stored items of what goes.
void trim_kept(Storage& storage, GroupData& g);
// The private key belongs to this member's leaf.
Status check_signer(const GroupData& g, ByteView signature_private_key);
WireFormat handshake_wire_format(const GroupData& g);
PrivateProtection private_protection(const GroupData& g, MessageEpoch& e);
// Protects this member's signed content with the current epoch's keys (and stores the moved
// sender ratchet).
Result<MLSMessage> protect_own(GroupData& g, Provider& provider, const AuthenticatedContent& content);
FramedContent own_content(const GroupData& g, ContentBody body, ByteView authenticated_data = {});
EpochKeys epoch_keys_of(EpochSecrets& es);
// Makes the staged commit the group's new epoch and writes what changed.
Result<std::uint64_t> apply_staged(Storage& storage, GroupData& g, StagedData staged);

// The way into the private parts of the API classes.
struct GroupAccess {
  static StagedData& data(StagedCommit& s) { return *s.data_; }
  static const StagedData& data(const StagedCommit& s) { return *s.data_; }
  static bool empty(const StagedCommit& s) { return s.data_ == nullptr; }
  static StagedCommit make(std::unique_ptr<StagedData> d) { return StagedCommit(std::move(d)); }
  static Group make(std::unique_ptr<GroupData> d) { return Group(std::move(d)); }
};

}  // namespace melvok_crypto::mls
