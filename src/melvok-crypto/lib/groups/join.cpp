// Joining a conversation's group from a Welcome: replays, foreign identity keys and Welcomes
// that replace a group against its rules are refused, and a refusal leaves nothing behind.
#include <algorithm>
#include <cstring>

#include "melvok-crypto/lib/groups/group_engine.hpp"
#include "melvok-crypto/lib/groups/groups.hpp"
#include "melvok-crypto/lib/groups/members.hpp"
#include "melvok-crypto/lib/store/json.hpp"
#include "melvok-crypto/primitives/hash.hpp"

namespace melvok_crypto {

namespace {

// Stages a Welcome, reads the certificate behind each occupied leaf of its tree, weighs the result
// against the group already held under the same id, and then swaps the old group for the new one.
// The state lock is held throughout, and failures up to the first save go through one lambda that
// rolls storage back. Two saves end the work: the first stores the group, the second the digest by
// which a repeated Welcome is recognised.
bool same_bytes(ByteView a, ByteView b) noexcept {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

// What is copied out of the older group before it is replaced, so that the verdicts below need no
// open group object. An empty rules value means that no rules could be taken from it. The users
// are distinct ids, so two devices of one user count once.
struct ExistingGroup {
  std::optional<GroupState> rules;
  UserSet users;
};

}  // namespace

CryptoResult<std::string> group_join(const CryptoHandle& handle, ByteView bytes) {
  auto guard = state_lock(handle);
  AppState& app = guard.app();

  auto message = mls::decode<mls::MLSMessage>(bytes);
  if (!message) return crypto_fail(CryptoError::malformed(message.error().render()));
  const auto* welcome = std::get_if<mls::Welcome>(&message->body);
  if (welcome == nullptr) return crypto_fail(CryptoError::malformed(texts::kNotAWelcome));

  // The digest covers the message exactly as received, and is taken before anything is staged, so
  // a repeat is refused without touching storage.
  const Bytes digest = primitives::sha256(bytes);
  for (const auto& used : app.welcomes) {
    if (used.size() == digest.size() && same_bytes(used, digest)) {
      return crypto_fail(CryptoError::malformed(texts::kWelcomeUsed));
    }
  }

  // Everything from here until the first save succeeds is undone on failure.
  Engine engine(guard);
  // The journal must start before staging, because staging, deleting the old group and finishing
  // the join all work on this engine's storage.
  engine.storage.journal_start();
  const std::size_t events_before = app.events.size();
  // Once the journal runs, early returns up to the first save must use this lambda. Open group
  // objects are dropped with the rollback because they could mirror storage that no longer exists,
  // and the event list is cut back to its earlier length.
  auto fail = [&](CryptoError error) -> CryptoResult<std::string> {
    engine.storage.rollback();
    guard.open_groups().clear();
    app.events.resize(events_before);
    return crypto_fail(std::move(error));
  };

  mls::JoinOptions options;
  options.settings = group_settings();
  auto staged = mls::StagedWelcome::stage(engine.provider, *welcome, options);
  if (!staged) return fail(engine_error(staged.error()));
  const ByteView group_id = staged->group_id();
  // The view owns no bytes, so the id is copied into a string that stays usable after staged is
  // consumed.
  const std::string conversation_id(group_id.begin(), group_id.end());
  if (!json::valid_utf8(conversation_id)) return fail(CryptoError::malformed(texts::kGroupId));

  // Every member of the new tree, fully checked.
  const mls::RatchetTree& tree = staged->tree();
  std::vector<CertifiedDevice> readings;
  std::optional<CertifiedDevice> sender;
  for (mls::LeafIndex i = 0; i < tree.leaf_count(); ++i) {
    const mls::LeafNode* node = tree.leaf(i);
    if (node == nullptr) continue;
    if (node->encryption_key.size() != kHybridKeySize) return fail(CryptoError::malformed(texts::kHybridKeyLength));
    auto device = credential_read(node->credential, node->signature_key);
    if (!device) return fail(device.error());
    // Copied before the next line moves the device away. If the signer's leaf is blank, sender
    // stays empty, and a replacement that needs rights is refused further down.
    if (i == staged->signer()) sender = *device;
    readings.push_back(std::move(*device));
  }
  // A leaf may name the own account only with the own identity key; otherwise a stranger's device
  // would be counted as one of this user's.
  for (const auto& device : readings) {
    if (device.user_id == app.user_id && !same_bytes(device.identity_key, app.uik.public_key)) {
      return fail(CryptoError::refused(texts::kDeviceClaimsAccount));
    }
  }
  // Two layers: the outer one fails when the extensions cannot be read, the inner one is empty
  // when the group carries no rules.
  auto new_rules = group_state_read(staged->context().extensions);
  if (!new_rules) return fail(CryptoError::refused(std::move(new_rules.error())));

  // The conversation's existing group, if any.
  std::optional<ExistingGroup> existing;
  if (auto old = group_open(guard, engine, conversation_id)) {
    ExistingGroup e;
    if (auto rules = group_state_read((*old)->group.extensions())) e.rules = std::move(*rules);
    e.users = member_user_ids((*old)->group.tree());
    existing = std::move(e);
    group_keep(guard, conversation_id, std::move(*old));
  }

  if (existing && existing->rules) {
    const GroupState& old_rules = *existing->rules;
    if (!*new_rules) return fail(CryptoError::refused(texts::kRulesReplaced));
    const GroupState& next = **new_rules;
    if (old_rules.direct != next.direct) return fail(CryptoError::refused(texts::kDirectGroupChange));
    // Both ranges must be sorted sets for set_difference. With old users {ana, ben} and new users
    // {ana, ben, cy} the result is {cy}. A second device of ben adds nobody, since users are
    // compared and not leaves.
    UserSet new_users;
    for (const auto& device : readings) new_users.insert(device.user_id);
    std::vector<std::string> added_users;
    std::set_difference(new_users.begin(), new_users.end(), existing->users.begin(), existing->users.end(),
                        std::back_inserter(added_users));
    const bool same_rules = old_rules == next;
    if (!same_rules || !added_users.empty()) {
      // Only somebody of the group being replaced may replace it.
      if (!sender || existing->users.count(sender->user_id) == 0) {
        return fail(CryptoError::refused(texts::kWelcomeFromNobody));
      }
      // Rights are judged on a copy. When the sender's identity key is not the one trusted for
      // that user, the copy is first passed through rules_without_admin, so an admin's name under
      // a foreign key does not bring the admin's rights. old_rules itself stays as it was for the
      // comparison.
      GroupState rules = old_rules;
      if (!identity_key_matches(app, sender->user_id, sender->identity_key)) {
        rules = rules_without_admin(std::move(rules), sender->user_id);
      }
      if (!added_users.empty()) {
        // Takes counts, not names: in the example above, 2 users before and 1 added.
        if (auto verdict = add_rights_check(rules, sender->user_id, existing->users.size(), added_users.size());
            !verdict) {
          return fail(CryptoError::refused(std::move(verdict.error())));
        }
      }
      if (!same_rules) {
        // The step from the old rules to the new ones is judged with the users of the new tree, as
        // that is the group the new rules will govern.
        if (auto verdict = rules_check(rules, next, sender->user_id, new_users); !verdict) {
          return fail(CryptoError::refused(std::move(verdict.error())));
        }
        app.events.push_back(SecurityEvent{conversation_id, std::string(), std::string(), EventKind::RulesChanged});
      }
    }
  }

  // Replace the older group, never merge into it.
  guard.open_groups().erase(conversation_id);
  // Old and new group share one id, so the old records must be gone before finish works under it.
  // The journal brings them back if finish fails.
  mls::delete_group(engine.storage, group_id);
  // This consumes staged. What follows uses only conversation_id and readings, which are copies of
  // their own.
  auto joined = std::move(*staged).finish(engine.provider);
  if (!joined) return fail(engine_error(joined.error()));
  group_keep(guard, conversation_id, std::make_unique<MlsGroup>(std::move(*joined)));
  member_devices_record(app, conversation_id, readings, true);
  // Remembered so that a failed save takes the id out again only if this call put it in.
  const bool listed =
      std::find(app.conversations.begin(), app.conversations.end(), conversation_id) != app.conversations.end();
  if (!listed) app.conversations.push_back(conversation_id);
  if (auto s = state_save(guard); !s) {
    if (!listed) std::erase(app.conversations, conversation_id);
    return fail(s.error());
  }

  // Recorded only after the join is saved, so a Welcome whose join failed can be tried again.
  app.welcomes.push_back(digest);
  // New digests go to the back, so trimming from the front forgets the oldest and keeps the latest
  // kWelcomesKept.
  if (app.welcomes.size() > kWelcomesKept) {
    app.welcomes.erase(app.welcomes.begin(), app.welcomes.end() - static_cast<std::ptrdiff_t>(kWelcomesKept));
  }
  if (auto s = state_save(guard); !s) return crypto_fail(s.error());
  return conversation_id;
}

}  // namespace melvok_crypto
