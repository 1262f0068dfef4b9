#pragma once
// A member's view of one MLS group (RFC 9420): its state machine, its outgoing messages and
// the processing of incoming ones. Every change is written into the Provider's storage as it
// happens (only the items that changed), so a Group can always be loaded again from there.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "melvok-crypto/mls/groups/settings.hpp"
#include "melvok-crypto/mls/groups/storage.hpp"
#include "melvok-crypto/mls/message_structs.hpp"
#include "melvok-crypto/mls/ratchet_tree.hpp"

namespace melvok_crypto::mls {

struct GroupData;
struct StagedData;
struct GroupAccess;

enum class GroupStatus : std::uint8_t {
  active = 0,
  removed = 1,  // a commit removed this member; only late messages of kept epochs open
  reinit = 2,   // a ReInit was committed; the group sends nothing any more
};

// One proposal of a commit, with who proposed it.
struct CommittedProposal {
  Proposal proposal;
  LeafIndex sender = 0;       // the proposer's leaf (the committer's for proposals by value)
  bool by_reference = false;  // sent earlier in the epoch and committed by its ProposalRef
};

struct AddedMember {
  LeafIndex leaf = 0;  // its leaf in the new tree
  KeyPackage key_package;
};

struct RemovedMember {
  LeafIndex leaf = 0;
  LeafNode leaf_node;  // as it was before the commit
};

struct UpdatedMember {
  LeafIndex leaf = 0;
  LeafNode leaf_node;  // the new leaf
};

// A commit that has been validated but not applied: what it would do to the group. Merge it
// with Group::merge_staged_commit, or drop it to refuse it (the group stays as it was).
class StagedCommit {
 public:
  StagedCommit();
  StagedCommit(StagedCommit&&) noexcept;
  StagedCommit& operator=(StagedCommit&&) noexcept;
  ~StagedCommit();

  // The epoch the commit was made in (the group's epoch before it is merged).
  std::uint64_t epoch() const noexcept;
  LeafIndex committer() const noexcept;
  const std::vector<CommittedProposal>& proposals() const noexcept;
  const std::vector<AddedMember>& added() const noexcept;
  const std::vector<RemovedMember>& removed() const noexcept;
  const std::vector<UpdatedMember>& updated() const noexcept;
  // The group context extensions a GroupContextExtensions proposal sets; none without one.
  const std::optional<ExtensionList>& new_extensions() const noexcept;
  // The committer's new leaf when the commit carries an UpdatePath.
  const LeafNode* path_leaf() const noexcept;
  const std::vector<PreSharedKeyID>& psks() const noexcept;
  bool has_reinit() const noexcept;
  // The commit removes this member: after the merge the group is inactive.
  bool removes_me() const noexcept;
  // The group as it will be (not available when the commit removes this member).
  const GroupContext* new_context() const noexcept;
  const RatchetTree* new_tree() const noexcept;

 private:
  friend struct GroupAccess;
  explicit StagedCommit(std::unique_ptr<StagedData> data);
  std::unique_ptr<StagedData> data_;
};

struct ApplicationMessage {
  std::uint64_t epoch = 0;  // possibly a kept past epoch
  LeafIndex sender = 0;
  Credential credential;  // the sender's, as in that epoch
  Bytes signature_key;
  Bytes data;
  Bytes authenticated_data;
};

// A proposal of another member, checked on its own. Group::store_proposal keeps it for a
// later commit that refers to it; otherwise it is dropped.
struct ReceivedProposal {
  std::uint64_t epoch = 0;
  LeafIndex sender = 0;
  Proposal proposal;
  Bytes ref;  // ProposalRef
  AuthenticatedContent content;
};

using Processed = std::variant<ApplicationMessage, ReceivedProposal, StagedCommit>;

// The group id of a PublicMessage or PrivateMessage (none for the other wire formats), to
// find the group a message belongs to.
std::optional<ByteView> message_group_id(const MLSMessage& message) noexcept;

struct GroupCreateOptions {
  Bytes group_id;
  std::uint16_t cipher_suite = cipher_suite::xwing_chacha20poly1305_sha256_ed25519;
  Credential credential;
  Bytes signature_public_key;
  Capabilities capabilities;
  Lifetime lifetime;
  ExtensionList leaf_extensions;
  ExtensionList group_context_extensions;
  GroupSettings settings;
};

// Options that ask for nothing make an empty commit (an UpdatePath only); a caller that
// wants "nothing to do" refused checks its lists first.
struct CommitOptions {
  // By value, in this order: Removes, the GroupContextExtensions, Adds.
  std::vector<LeafIndex> remove;
  std::optional<ExtensionList> group_context_extensions;
  std::vector<KeyPackage> add;
  // Also commit the proposals queued in this epoch (by reference) that fit with the above.
  bool include_queued = true;
  // Send an UpdatePath even where none is required.
  bool force_path = false;

  // For tests that need a hostile commit from a real member: called on the Commit before it
  // is signed, on the signed content before the transcript hash and the confirmation tag are
  // computed, on the finished content before it is encrypted, and on the GroupInfo before it
  // is signed. Never set outside tests.
  struct TestHooks {
    std::function<void(Commit&)> commit;
    std::function<void(AuthenticatedContent&)> signed_content;
    std::function<void(AuthenticatedContent&)> finished_content;
    std::function<void(GroupInfo&)> group_info;
  } test_hooks;
};

struct CommitOutput {
  MLSMessage commit;
  std::optional<MLSMessage> welcome;  // when the commit adds members
  GroupInfo group_info;               // of the new epoch, signed
  std::uint64_t epoch = 0;            // the epoch the commit was made in
};

// This member's own commit, kept until it is merged or discarded (also across restarts).
struct PendingCommitView {
  const StagedCommit& staged;
  ByteView commit;                    // the MLSMessage bytes
  std::optional<ByteView> welcome;    // the MLSMessage bytes
};

class Group {
 public:
  Group(Group&&) noexcept;
  Group& operator=(Group&&) noexcept;
  ~Group();

  // A new group with this member alone at leaf 0, in epoch 0. Refused when a group with the
  // same id is stored already.
  static Result<Group> create(Provider& provider, ByteView signature_private_key, const GroupCreateOptions& options);
  // The stored group, none when there is no such group; a failure when its items do not decode.
  static Result<std::optional<Group>> load(const Storage& storage, ByteView group_id);

  const Suite& suite() const noexcept;
  const GroupSettings& settings() const noexcept;
  const GroupContext& context() const noexcept;
  ByteView group_id() const noexcept;
  std::uint64_t epoch() const noexcept;
  const ExtensionList& extensions() const noexcept;
  const RatchetTree& tree() const noexcept;
  LeafIndex own_leaf() const noexcept;
  GroupStatus status() const noexcept;
  bool active() const noexcept { return status() == GroupStatus::active; }
  ByteView epoch_authenticator() const noexcept;
  // Proposals queued in this epoch (this member's own and those stored with store_proposal).
  std::vector<ReceivedProposal> queued_proposals() const;
  std::optional<PendingCommitView> pending_commit() const noexcept;
  // The epochs whose secrets are kept for late application messages (the current one last).
  std::vector<std::uint64_t> kept_epochs() const;

  // MLS-Exporter(label, context, length) of the current epoch.
  Result<SecretBytes> export_secret(std::string_view label, ByteView context, std::size_t length) const;

  // Replaces the settings (and drops kept epochs beyond the new limit).
  Status set_settings(Storage& storage, const GroupSettings& settings);

  // An application message (always a PrivateMessage). Refused when the group is inactive or
  // proposals wait for a commit.
  Result<MLSMessage> encrypt(Provider& provider, ByteView signature_private_key, ByteView data,
                             ByteView authenticated_data = {});

  // This member's Remove proposal for its own leaf; it is also queued here, so the commit
  // that carries it is recognised.
  Result<MLSMessage> propose_remove_self(Provider& provider, ByteView signature_private_key);

  // Makes a commit and keeps it as the pending commit. An UpdatePath is sent when RFC 9420
  // requires one (a Remove, a GroupContextExtensions proposal, or no proposal at all).
  Result<CommitOutput> commit(Provider& provider, ByteView signature_private_key, const CommitOptions& options);
  // Applies the pending commit; returns the new epoch.
  Result<std::uint64_t> merge_pending_commit(Provider& provider);
  // Drops the pending commit (nothing when there is none).
  Status discard_pending_commit(Provider& provider);

  // Processes a PublicMessage or PrivateMessage of this group. A commit comes back staged.
  Result<Processed> process(Provider& provider, const MLSMessage& message);
  Status store_proposal(Provider& provider, const ReceivedProposal& proposal);
  // Applies a commit staged by process() in the current epoch; drops this member's pending
  // commit and the queued proposals. Returns the new epoch.
  Result<std::uint64_t> merge_staged_commit(Provider& provider, StagedCommit staged);

 private:
  friend struct GroupAccess;
  explicit Group(std::unique_ptr<GroupData> data);
  std::unique_ptr<GroupData> d_;
};

}  // namespace melvok_crypto::mls
