/*
 * Moves a conversation's group between the open-groups map, the storage map and the MLS engine. An
 * operation gets the group from group_open, which hands over ownership, and gives it back through
 * group_keep or group_keep_saved; a group not given back is loaded from storage next time. Engine
 * writes pass through EngineStorage straight into the state's map, with old values remembered
 * while the journal is on. Arriving key packages go through the full credential reading before
 * commit_make, while members already in the tree are merely peeked at.
 */
#include "melvok-crypto/lib/groups/group_engine.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "melvok-crypto/lib/groups/groups.hpp"
#include "melvok-crypto/lib/pins.hpp"

namespace melvok_crypto {

namespace {

bool same_bytes(ByteView a, ByteView b) noexcept {
  // An empty view may hold a null pointer, which memcmp must not be given even for a length of
  // zero.
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

}  // namespace

// group_open compares stored groups with these values, so a change here also reaches existing
// groups when they are next loaded.
mls::GroupSettings group_settings() noexcept {
  mls::GroupSettings s;
  s.public_handshake = false;
  s.accept_public = false;
  s.padding_block = 0;
  s.past_epochs = 3;
  s.resumption_psks = 0;
  s.ratchet_tree_extension = true;
  s.out_of_order_tolerance = 64;
  s.maximum_forward_distance = 2000;
  return s;
}

mls::Capabilities leaf_capabilities() {
  return mls::default_capabilities({mls::extension_type::last_resort, kRulesExtensionType});
}

std::uint64_t now_seconds() noexcept {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

CryptoError engine_error(const mls::Error& error) { return crypto_error_from_mls(error.render()); }

CryptoError engine_refusal(std::string_view detail) {
  return engine_error(mls::Error{mls::Errc::InvalidInput, std::string(detail)});
}

// ---- EngineStorage ----

void EngineStorage::remember(ByteView key) {
  if (!journaling_) return;
  // The first value seen wins. If a key holds 1 and is then put to 2 and to 3, the journal keeps
  // 1, and rollback restores 1. This works because put and erase call remember before they touch
  // the map.
  if (undo_.find(key) != undo_.end()) return;
  // For an absent key the stored value is an empty optional, which tells rollback to erase the
  // key.
  undo_.emplace(primitives::to_bytes(key), map_.get(key));
}

void EngineStorage::put(ByteView key, ByteView value) {
  remember(key);
  map_.put(key, value);
}

void EngineStorage::erase(ByteView key) {
  remember(key);
  map_.erase(key);
}

// Starting again forgets the earlier entries and makes the present map the new restore point. Work
// that succeeds needs no closing call, since its writes are already in the map.
void EngineStorage::journal_start() {
  undo_.clear();
  journaling_ = true;
}

void EngineStorage::rollback() {
  // Writes to map_ directly, so the restore itself is not journaled. It covers the map alone: a
  // group object changed in the same operation still holds the new state and must be dropped, not
  // kept.
  for (auto& [key, value] : undo_) {
    if (value) {
      map_.put(key, *value);
    } else {
      map_.erase(key);
    }
  }
  undo_.clear();
  journaling_ = false;
}

// ---- open groups ----

CryptoResult<GroupPtr> group_open(StateGuard& guard, Engine& engine, std::string_view conversation_id) {
  auto& open = guard.open_groups();
  if (auto it = open.find(std::string(conversation_id)); it != open.end()) {
    std::unique_ptr<OpenGroup> cached = std::move(it->second);
    open.erase(it);
    // The cast comes before release, so an object of another type stays owned by cached, is
    // destroyed at the end of this block, and the group is loaded from storage instead.
    if (auto* group = dynamic_cast<MlsGroup*>(cached.get())) {
      cached.release();
      return GroupPtr(group);
    }
  }
  auto loaded = mls::Group::load(engine.storage, id_bytes(conversation_id));
  if (!loaded) return crypto_fail(CryptoError::storage(loaded.error().render()));
  // The outer result tells whether loading worked, the inner optional whether a group was stored
  // at all; the two give different errors.
  if (!*loaded) return crypto_fail(CryptoError::unknown_conversation(std::string(conversation_id)));
  auto group = std::make_unique<MlsGroup>(std::move(**loaded));
  const mls::GroupSettings wanted = group_settings();
  // Storage is written just when the settings differ. A group taken from the open-groups map
  // returned earlier and skips this step.
  if (!(group->group.settings() == wanted)) {
    if (auto s = group->group.set_settings(engine.storage, wanted); !s) {
      return crypto_fail(CryptoError::storage(s.error().render()));
    }
  }
  return group;
}

void group_keep(StateGuard& guard, std::string_view conversation_id, GroupPtr group) {
  guard.open_groups()[std::string(conversation_id)] = std::move(group);
}

CryptoStatus group_keep_saved(StateGuard& guard, std::string_view conversation_id, GroupPtr group) {
  group_keep(guard, conversation_id, std::move(group));
  return state_save(guard);
}

// ---- members ----

std::vector<PeekedMember> peeked_members(const mls::RatchetTree& tree) {
  std::vector<PeekedMember> out;
  for (mls::LeafIndex i = 0; i < tree.leaf_count(); ++i) {
    const mls::LeafNode* node = tree.leaf(i);
    if (node == nullptr) continue;
    auto device = credential_peek_ids(node->credential);
    if (!device) continue;
    // The index is the leaf's place in the tree, not in the result: with leaf 1 blank, the entries
    // carry 0 and 2, as a Remove needs. The node pointer is borrowed from the tree, so use it
    // before the tree changes.
    out.push_back(PeekedMember{i, std::move(*device), node});
  }
  return out;
}

UserSet member_user_ids(const mls::RatchetTree& tree) {
  UserSet users;
  // A user with several devices has several leaves but ends up as one entry, so the size of this
  // set counts people.
  for (auto& member : peeked_members(tree)) users.insert(std::move(member.device.user_id));
  return users;
}

std::vector<std::string> users_not_in(const UserSet& arriving, const UserSet& current) {
  std::vector<std::string> out;
  // set_difference needs both ranges sorted the same way, so UserSet must stay an ordered set. For
  // example, {a, c} against {a, b} gives {c}.
  std::set_difference(arriving.begin(), arriving.end(), current.begin(), current.end(), std::back_inserter(out));
  return out;
}

CryptoResult<std::optional<GroupState>> group_rules_of(const mls::Group& group) {
  auto rules = group_state_read(group.extensions());
  if (!rules) return crypto_fail(CryptoError::refused(std::move(rules.error())));
  // An empty optional is a success and means the group carries no rules; callers must test it
  // separately from the failure above.
  return std::move(*rules);
}

// ---- key packages ----

CryptoResult<CheckedKeyPackage> key_package_accept(const AppState& app, ByteView bytes) {
  auto key_package = key_package_read(bytes);
  if (!key_package) return crypto_fail(key_package.error());
  auto device = credential_read(key_package->leaf_node.credential, key_package->leaf_node.signature_key);
  if (!device) return crypto_fail(device.error());
  // A valid certificate shows that the identity key inside it signed the leaf key, not that this
  // key belongs to the named user. For this account the right key is known, so a package under its
  // user id must carry exactly that key.
  if (device->user_id == app.user_id && !same_bytes(device->identity_key, app.uik.public_key)) {
    return crypto_fail(CryptoError::refused(texts::kDeviceClaimsAccount));
  }
  return CheckedKeyPackage{std::move(*key_package), std::move(*device)};
}

CryptoResult<AcceptedKeyPackages> key_packages_accept(const AppState& app, std::span<const Bytes> key_packages) {
  AcceptedKeyPackages out;
  for (const auto& bytes : key_packages) {
    auto checked = key_package_accept(app, bytes);
    if (!checked) return crypto_fail(checked.error());
    // Two devices of one user give one entry here but two key packages, so the two sizes may
    // differ.
    out.users.insert(checked->device.user_id);
    out.key_packages.push_back(std::move(checked->key_package));
  }
  return out;
}

// ---- commits and messages ----

mls::Result<mls::CommitOutput> commit_make(mls::Group& group, Engine& engine, ByteView signer,
                                           std::vector<mls::LeafIndex> remove, std::vector<mls::KeyPackage> add) {
  mls::CommitOptions options;
  // Removes and Adds share one commit, which lets group_devices_readd replace a returning device's
  // old leaf within a single epoch.
  options.remove = std::move(remove);
  options.add = std::move(add);
  return group.commit(engine.provider, signer, options);
}

CryptoResult<Bytes> message_bytes(const mls::MLSMessage& message) {
  auto bytes = mls::encode(message);
  if (!bytes) return crypto_fail(CryptoError::mls(bytes.error().render()));
  return std::move(*bytes);
}

void member_key_observe(AppState& app, std::string_view conversation_id, std::string_view user_id,
                        std::string_view device_id, ByteView identity_key) {
  if (user_id == app.user_id || app.pins.empty()) return;
  auto it = app.pins.find(std::string(user_id));
  // Once the pin has left Verified, later sightings stop here, so one key change does not raise
  // the event again for each message.
  if (it == app.pins.end() || it->second.state != PinState::Verified) return;
  if (same_bytes(it->second.uik_pub, identity_key)) return;
  // If the pin is not updated, the device set stays and no event is raised. Nothing here saves the
  // state; the caller must do that.
  if (!pin_key_update(app, user_id, identity_key)) return;
  app.devices.erase(std::string(user_id));
  app.events.push_back(
      SecurityEvent{std::string(conversation_id), std::string(user_id), std::string(device_id), EventKind::KeyChanged});
}

}  // namespace melvok_crypto
