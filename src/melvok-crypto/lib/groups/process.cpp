// Incoming group messages: application messages, members' proposals to leave, and other
// members' commits, judged before they are merged.
#include <cstring>

#include "melvok-crypto/lib/groups/commit_judge.hpp"
#include "melvok-crypto/lib/groups/frame.hpp"
#include "melvok-crypto/lib/groups/group_engine.hpp"
#include "melvok-crypto/lib/groups/groups.hpp"
#include "melvok-crypto/lib/groups/members.hpp"
#include "melvok-crypto/lib/store/json.hpp"

namespace melvok_crypto {

namespace {

// Opens the group a message names, lets the MLS layer process it, and handles the outcome by kind:
// application data is unframed, a member's proposal to remove itself is stored, and a commit is
// turned into facts, judged, and merged only on a good verdict. The facts must be gathered before
// the merge, since they compare the staged commit with the current tree. Outcomes that succeed
// meet at one final save, after which the result is returned.
bool same_bytes(ByteView a, ByteView b) noexcept {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

// Gives the device at a leaf, or nothing when the leaf is blank or its credential cannot be read;
// callers do not learn which.
std::optional<CertifiedDevice> peek_leaf(const mls::RatchetTree& tree, mls::LeafIndex leaf) {
  const mls::LeafNode* node = tree.leaf(leaf);
  if (node == nullptr) return std::nullopt;
  auto device = credential_peek(node->credential);
  if (!device) return std::nullopt;
  return std::move(*device);
}

// User, device and identity key must all agree. The signature key is not part of this, so a device
// may renew it and remain the same.
bool same_identity(const CertifiedDevice& a, const CertifiedDevice& b) {
  return a.user_id == b.user_id && a.device_id == b.device_id && same_bytes(a.identity_key, b.identity_key);
}

// Turns a decrypted message into a result. The sender's key is observed before the content is
// unframed, and the caller saves.
CryptoResult<ProcessResult> process_application(StateGuard& guard, std::string_view conversation_id,
                                                const mls::Group& group, const mls::ApplicationMessage& message) {
  // The leaf is looked up only for a message of the current epoch, because the tree at hand
  // describes that epoch alone. A message from epoch 7 read in epoch 8 may come from a leaf that
  // has since become blank; its sender is taken from the credential the message carries.
  if (message.epoch == group.epoch() && group.tree().leaf(message.sender) == nullptr) {
    return crypto_fail(CryptoError::malformed(texts::kSenderNotMember));
  }
  auto sender = credential_peek(message.credential);
  if (!sender) return crypto_fail(sender.error());
  member_key_observe(guard.app(), conversation_id, sender->user_id, sender->device_id, sender->identity_key);
  auto content = unframe_content(message.data);
  if (!content) return crypto_fail(content.error());
  return ProcessResult{ProcessedApplication{std::string(conversation_id), member_identity(*sender), std::move(*content)}};
}

// What the judgement needs to know of a staged commit; the checked readings of the added
// members come back in `added`.
CryptoResult<CommitFacts> commit_facts(const AppState& app, const mls::Group& group, const mls::StagedCommit& staged) {
  const mls::RatchetTree& tree = group.tree();
  CommitFacts facts;
  for (const auto& added : staged.added()) {
    const mls::KeyPackage& kp = added.key_package;
    auto device = credential_read(kp.leaf_node.credential, kp.leaf_node.signature_key);
    if (!device) return crypto_fail(device.error());
    // Kept in the same order as the added devices, so entry n of one list belongs to entry n of
    // the other. The size is recorded here and not judged.
    facts.added_init_key_sizes.push_back(kp.init_key.size());
    facts.added.push_back(std::move(*device));
  }
  const std::optional<CertifiedDevice> committer = peek_leaf(tree, staged.committer());
  // A commit without a path has no new leaf for the committer, so there is nothing to compare.
  // With one, the new leaf must still name the same device; a committer that cannot be read counts
  // as a changed identity.
  if (const mls::LeafNode* path_leaf = staged.path_leaf()) {
    auto device = credential_read(path_leaf->credential, path_leaf->signature_key);
    if (!device) return crypto_fail(device.error());
    if (!committer || !same_identity(*committer, *device)) facts.leaf_identity_changed = true;
  }
  // Updates by other members are held to the same rule: new keys are fine, a new identity in the
  // old leaf is flagged.
  for (const auto& updated : staged.updated()) {
    auto device = credential_read(updated.leaf_node.credential, updated.leaf_node.signature_key);
    if (!device) return crypto_fail(device.error());
    auto before = peek_leaf(tree, updated.leaf);
    if (!before || !same_identity(*before, *device)) facts.leaf_identity_changed = true;
  }
  // Without a readable committer both fields keep their initial values, and the callers below use
  // an empty name for the event.
  if (committer) {
    facts.committer = committer->user_id;
    facts.committer_trusted = identity_key_matches(app, committer->user_id, committer->identity_key);
  }

  // A failed reading is not returned as an error here; it goes into the facts as it is.
  facts.current_rules = group_state_read(group.extensions());
  if (const auto& extensions = staged.new_extensions()) {
    facts.changes_extensions = true;
    facts.new_rules = group_state_read(*extensions);
  }

  // One entry per peeked member, so a user with two devices is in this list twice, unlike
  // users_after, which is a set.
  for (auto& member : peeked_members(tree)) facts.member_users.push_back(std::move(member.device.user_id));
  // Removals are taken from the proposals because these tell who asked. If leaf 4 proposed its own
  // removal and leaf 1 commits it, the proposer is the user at leaf 4 and not the committer.
  for (const auto& committed : staged.proposals()) {
    const auto* remove = std::get_if<mls::Remove>(&committed.proposal.body);
    if (remove == nullptr) continue;
    auto removed = peek_leaf(tree, remove->removed);
    if (!removed) continue;
    RemovalEntry entry{removed->user_id, std::nullopt};
    if (auto proposer = peek_leaf(tree, committed.sender)) entry.proposer = proposer->user_id;
    facts.removals.push_back(std::move(entry));
  }
  if (const mls::RatchetTree* after = staged.new_tree()) {
    facts.users_after = member_user_ids(*after);
  } else {
    // The commit removes this device; the rest of the group follows from the lists.
    std::vector<mls::LeafIndex> gone;
    // With ana, ben and cy at leaves 0, 1 and 2, leaf 2 removed and dora added, the result is
    // {ana, ben, dora}. The match is by leaf, so a user who loses one of two devices stays in the
    // set.
    for (const auto& r : staged.removed()) gone.push_back(r.leaf);
    for (const auto& member : peeked_members(tree)) {
      if (std::find(gone.begin(), gone.end(), member.leaf) == gone.end()) facts.users_after.insert(member.device.user_id);
    }
    for (const auto& device : facts.added) facts.users_after.insert(device.user_id);
  }
  return facts;
}

}  // namespace

// The view points into the result passed in, so it is valid only while that result lives and is
// not changed. The visitor requires a conversation_id in each alternative.
std::string_view processed_conversation(const ProcessResult& result) noexcept {
  return std::visit([](const auto& r) -> std::string_view { return r.conversation_id; }, result);
}

// Handles one incoming message under the state lock. Errors come back without a result, and a
// refused commit also leaves a saved event behind.
CryptoResult<ProcessResult> message_process(const CryptoHandle& handle, ByteView bytes) {
  auto guard = state_lock(handle);
  AppState& app = guard.app();
  auto message = mls::decode<mls::MLSMessage>(bytes);
  if (!message) return crypto_fail(CryptoError::malformed(message.error().render()));
  // The id is needed to find the group before anything can be processed. Private and public
  // messages carry one here; other bodies, such as a Welcome, are turned away.
  ByteView group_id;
  if (const auto* pm = std::get_if<mls::PrivateMessage>(&message->body)) {
    group_id = pm->group_id;
  } else if (const auto* pub = std::get_if<mls::PublicMessage>(&message->body)) {
    group_id = pub->content.group_id;
  } else {
    return crypto_fail(CryptoError::malformed(texts::kWrongWireFormat));
  }
  const std::string conversation_id(group_id.begin(), group_id.end());
  if (!json::valid_utf8(conversation_id)) return crypto_fail(CryptoError::malformed(texts::kGroupId));

  Engine engine(guard);
  auto opened = group_open(guard, engine, conversation_id);
  if (!opened) return crypto_fail(opened.error());
  // From here an early return drops this object without putting it back; only the last step keeps
  // it.
  GroupPtr group = std::move(*opened);
  auto processed = group->group.process(engine.provider, *message);
  if (!processed) return crypto_fail(engine_error(processed.error()));

  // Stands when a proposal arrives, whether it is stored or passed over.
  ProcessResult result{ProcessedNothing{conversation_id}};
  if (auto* application = std::get_if<mls::ApplicationMessage>(&*processed)) {
    auto out = process_application(guard, conversation_id, group->group, *application);
    if (!out) return crypto_fail(out.error());
    result = std::move(*out);
  } else if (auto* proposal = std::get_if<mls::ReceivedProposal>(&*processed)) {
    const auto* remove = std::get_if<mls::Remove>(&proposal->proposal.body);
    const bool member_sender = proposal->content.content.sender.sender_type == mls::SenderType::member &&
                               group->group.tree().leaf(proposal->sender) != nullptr;
    // A proposal is stored only if a current member asks for its own leaf to be removed. Others
    // are ignored without an error, so they are not queued for a later commit here.
    if (member_sender && remove != nullptr && remove->removed == proposal->sender) {
      if (auto s = group->group.store_proposal(engine.provider, *proposal); !s) {
        return crypto_fail(CryptoError::storage(s.error().render()));
      }
    }
  } else {
    auto& staged = std::get<mls::StagedCommit>(*processed);
    // Must run before the merge: the committer, the updated leaves and the removed ones are looked
    // up in the tree as it was before the commit.
    auto facts = commit_facts(app, group->group, staged);
    if (!facts) return crypto_fail(facts.error());
    if (auto verdict = commit_judge(app, *facts); !verdict) {
      // The refusal is recorded and saved before the error is returned, so the event outlasts this
      // call.
      app.events.push_back(SecurityEvent{conversation_id, facts->committer.value_or(std::string()), std::string(),
                                         EventKind::CommitRefused});
      // The staged commit and the group object go; the stored group stays in its epoch.
      if (auto s = state_save(guard); !s) return crypto_fail(s.error());
      return crypto_fail(CryptoError::refused(std::move(verdict.error())));
    }
    // Filled before the merge, which takes staged away together with the removed leaves.
    ProcessedCommit commit;
    commit.conversation_id = conversation_id;
    commit.epoch = staged.epoch();
    for (const auto& removed : staged.removed()) {
      // A removed leaf whose credential cannot be read is left out of the list and does not stop
      // the commit.
      if (auto device = credential_peek(removed.leaf_node.credential)) commit.removed.push_back(member_identity(*device));
    }
    for (const auto& device : facts->added) commit.added.push_back(member_identity(device));
    auto merged = group->group.merge_staged_commit(engine.provider, std::move(staged));
    if (!merged) return crypto_fail(engine_error(merged.error()));
    // Events only for a commit that took effect.
    if (facts->changes_extensions) {
      app.events.push_back(SecurityEvent{conversation_id, facts->committer.value_or(std::string()), std::string(),
                                         EventKind::RulesChanged});
    }
    // With silent_own false, a new device on the own account raises an event too, unlike on
    // joining. This changes memory only; the save below writes it together with the group.
    member_devices_record(app, conversation_id, facts->added, false);
    result = std::move(commit);
  }
  // The result is handed out only after the group's new state is saved.
  if (auto s = group_keep_saved(guard, conversation_id, std::move(group)); !s) return crypto_fail(s.error());
  return result;
}

}  // namespace melvok_crypto
