// Application messages out, and what the sending paths ask of a group before they send:
// its epoch, its members, and whose identity is not trusted.
#include <algorithm>

#include "melvok-crypto/lib/groups/frame.hpp"
#include "melvok-crypto/lib/groups/group_engine.hpp"
#include "melvok-crypto/lib/groups/groups.hpp"

namespace melvok_crypto {

namespace {

// Observes every member's identity key, then lists the users to whom sending is held.
std::vector<std::string> group_members_check(AppState& app, const mls::Group& group, std::string_view conversation_id) {
  // Observation finishes for the whole tree before the first verdict, so that a pin affected by a
  // later leaf of the same user is judged in its final state.
  const auto members = peeked_members(group.tree());
  for (const auto& m : members) {
    member_key_observe(app, conversation_id, m.device.user_id, m.device.device_id, m.device.identity_key);
  }
  std::vector<std::string> untrusted;
  for (const auto& m : members) {
    const std::string& user = m.device.user_id;
    if (user == app.user_id) continue;
    // A user with several devices has several leaves but is reported once.
    if (std::find(untrusted.begin(), untrusted.end(), user) != untrusted.end()) continue;
    auto it = app.pins.find(user);
    bool held = false;
    // A user without a pin is held back only in strict mode.
    if (it == app.pins.end()) {
      held = app.strict;
    } else {
      // A changed key holds sending in either mode and a verified one in neither; the two states
      // between follow the strict setting. So an Unverified user is listed with strict on and
      // passed with strict off.
      switch (it->second.state) {
        case PinState::Changed: held = true; break;
        case PinState::Verified: held = false; break;
        case PinState::Unknown:
        case PinState::Unverified: held = app.strict; break;
      }
    }
    if (held) untrusted.push_back(user);
  }
  return untrusted;
}

// Puts commas between the ids for the error text: {ana, ben} gives "ana,ben", and an empty list
// gives an empty string.
std::string joined(const std::vector<std::string>& ids) {
  std::string out;
  for (const auto& id : ids) {
    if (!out.empty()) out += ',';
    out += id;
  }
  return out;
}

}  // namespace

// Frames the content before the lock is taken, so content that cannot be framed fails without
// opening the group. Nothing is encrypted while a member's identity holds sending back.
CryptoResult<Bytes> message_encrypt(const CryptoHandle& handle, std::string_view conversation_id, ByteView content) {
  auto frame = frame_content(content);
  if (!frame) return crypto_fail(frame.error());

  auto work = [&](StateGuard& guard, Engine& engine, GroupPtr& group) -> CryptoResult<Bytes> {
    AppState& app = guard.app();
    const auto untrusted = group_members_check(app, group->group, conversation_id);
    if (!untrusted.empty()) {
      // Observing the keys may have changed AppState, so the state is saved even though nothing is
      // sent. If that save fails, its error is returned in place of the list of users.
      if (auto s = group_keep_saved(guard, conversation_id, std::move(group)); !s) return crypto_fail(s.error());
      return crypto_fail(CryptoError::identity_not_verified(joined(untrusted)));
    }
    auto message = group->group.encrypt(engine.provider, leaf_private_key(app), *frame);
    if (!message) return crypto_fail(engine_error(message.error()));
    // The sender's ratchet moved: the message leaves only once that is on disk.
    if (auto s = group_keep_saved(guard, conversation_id, std::move(group)); !s) return crypto_fail(s.error());
    return message_bytes(*message);
  };
  return with_idle_group(handle, conversation_id, work);
}

// Reads the epoch without changing or saving anything.
CryptoResult<std::uint64_t> group_epoch(const CryptoHandle& handle, std::string_view conversation_id) {
  auto guard = state_lock(handle);
  Engine engine(guard);
  auto group = group_open(guard, engine, conversation_id);
  if (!group) return crypto_fail(group.error());
  // Copied out first, because the next line moves the group away.
  const std::uint64_t epoch = (*group)->group.epoch();
  group_keep(guard, conversation_id, std::move(*group));
  return epoch;
}

// Lists one identity per occupied leaf in leaf order, so a user with two devices appears twice.
// The certificates are only peeked at here, not put through credential_read as on joining.
CryptoResult<std::vector<MemberIdentity>> group_members(const CryptoHandle& handle, std::string_view conversation_id) {
  auto work = [&](StateGuard& guard, Engine&, GroupPtr& group) -> CryptoResult<std::vector<MemberIdentity>> {
    CryptoResult<std::vector<MemberIdentity>> out{std::vector<MemberIdentity>{}};
    const mls::RatchetTree& tree = group->group.tree();
    for (mls::LeafIndex i = 0; i < tree.leaf_count(); ++i) {
      const mls::LeafNode* node = tree.leaf(i);
      if (node == nullptr) continue;
      auto device = credential_peek(node->credential);
      if (!device) {
        // One unreadable credential replaces the whole list with the error. Leaving by break
        // instead of return lets the group still be kept below.
        out = crypto_fail(device.error());
        break;
      }
      out->push_back(member_identity(*device));
    }
    group_keep(guard, conversation_id, std::move(group));
    return out;
  };
  return with_group(handle, conversation_id, work);
}

// Runs the same check as message_encrypt without sending. An empty list means that no member holds
// sending back.
CryptoResult<std::vector<std::string>> group_identity_check(const CryptoHandle& handle,
                                                            std::string_view conversation_id) {
  auto work = [&](StateGuard& guard, Engine&, GroupPtr& group) -> CryptoResult<std::vector<std::string>> {
    AppState& app = guard.app();
    // The length of the event list shows whether the check recorded something. It must be taken
    // before the check, and the save below is skipped when no event was added.
    const std::size_t events_before = app.events.size();
    auto untrusted = group_members_check(app, group->group, conversation_id);
    group_keep(guard, conversation_id, std::move(group));
    if (app.events.size() != events_before) {
      if (auto s = state_save(guard); !s) return crypto_fail(s.error());
    }
    return untrusted;
  };
  return with_group(handle, conversation_id, work);
}

}  // namespace melvok_crypto
