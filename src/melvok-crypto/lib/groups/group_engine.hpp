#pragma once
// How the group operations reach the MLS engine inside one operation: the engine's storage
// over the state's storage map (with an undo journal for operations that must roll back),
// the provider, the group object kept in the open-groups map, the settings every group runs
// with, and the member walks that the group operations share. Everything here runs under the
// state lock and is not meant for callers outside the library.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "melvok-crypto/lib/error.hpp"
#include "melvok-crypto/lib/groups/device_cert.hpp"
#include "melvok-crypto/lib/groups/group_rules.hpp"
#include "melvok-crypto/lib/groups/groups.hpp"
#include "melvok-crypto/lib/store/state.hpp"
#include "melvok-crypto/mls/groups/groups.hpp"

namespace melvok_crypto {

// The X-Wing public key size of suite 0x004D: every init and leaf encryption key has it.
inline constexpr std::size_t kHybridKeySize = 1216;
inline constexpr std::uint16_t kCipherSuite = mls::cipher_suite::xwing_chacha20poly1305_sha256_ed25519;

// The settings every group of this device runs with.
mls::GroupSettings group_settings() noexcept;
// The capabilities of this device's leaves: the engine's defaults plus last_resort and the
// rules extension.
mls::Capabilities leaf_capabilities();
// Seconds since the Unix epoch (key package lifetimes).
std::uint64_t now_seconds() noexcept;

// The engine's failure as a CryptoError (Mls with the engine's rendering).
CryptoError engine_error(const mls::Error& error);
// An engine-style failure made by the library itself, rendered like the engine's own.
CryptoError engine_refusal(std::string_view detail);

// The engine's view of the storage map. With the journal on, the first write of every key
// remembers the value it had, so rollback() puts the map back as it was when the journal
// started.
class EngineStorage final : public mls::Storage {
 public:
  explicit EngineStorage(StorageMap& map) : map_(map) {}
  std::optional<SecretBytes> get(ByteView key) const override { return map_.get(key); }
  void put(ByteView key, ByteView value) override;
  void erase(ByteView key) override;
  std::vector<Bytes> keys_with_prefix(ByteView prefix) const override { return map_.keys_with_prefix(prefix); }

  void journal_start();
  void rollback();

 private:
  void remember(ByteView key);
  StorageMap& map_;
  bool journaling_ = false;
  std::map<Bytes, std::optional<SecretBytes>, BytesLess> undo_;
};

// The storage and provider of one operation.
class Engine {
 public:
  explicit Engine(StateGuard& guard)
      : storage(guard.storage()), provider{storage, guard.random(), now_seconds()} {}
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  EngineStorage storage;
  mls::Provider provider;
};

// A conversation's group as the open-groups map keeps it.
class MlsGroup final : public OpenGroup {
 public:
  explicit MlsGroup(mls::Group g) : group(std::move(g)) {}
  mls::Group group;
};
using GroupPtr = std::unique_ptr<MlsGroup>;

inline ByteView id_bytes(std::string_view conversation_id) { return primitives::as_bytes(conversation_id); }

// Takes the group out of the open-groups map, or loads it from the storage map and brings
// its settings in line. UnknownConversation when there is none.
CryptoResult<GroupPtr> group_open(StateGuard& guard, Engine& engine, std::string_view conversation_id);
// Puts the group (back) into the open-groups map; one already there is dropped.
void group_keep(StateGuard& guard, std::string_view conversation_id, GroupPtr group);
// The end of an operation that changed the group: the group goes back into the open-groups
// map and the state is written. What the operation sends may leave only after this.
CryptoStatus group_keep_saved(StateGuard& guard, std::string_view conversation_id, GroupPtr group);

// Refuses what seals while saves are held (saves_hold): a message key, a commit's path
// secrets or a key package's private keys used under held saves could be lost by a crash
// after the bytes left, and handed out a second time by the store that opens next.
inline CryptoStatus sealing_allowed(const StateGuard& guard) {
  if (guard.saves_held()) return crypto_fail(CryptoError::saves_held());
  return {};
}

// with_group's work once the lock is held.
template <class Work>
std::invoke_result_t<Work&, StateGuard&, Engine&, GroupPtr&> with_group_locked(StateGuard& guard,
                                                                              std::string_view conversation_id,
                                                                              Work& work) {
  Engine engine(guard);
  auto opened = group_open(guard, engine, conversation_id);
  if (!opened) return crypto_fail(opened.error());
  GroupPtr group = std::move(*opened);
  return work(guard, engine, group);
}

// The frame of an operation on one conversation's group: takes the lock, opens the group and
// gives the rest to work(guard, engine, group). The work decides what a failure does with
// the group; one it leaves in `group` is dropped when the frame ends, so the next operation
// loads it again from the storage map.
template <class Work>
std::invoke_result_t<Work&, StateGuard&, Engine&, GroupPtr&> with_group(const CryptoHandle& handle,
                                                                       std::string_view conversation_id, Work&& work) {
  auto guard = state_lock(handle);
  return with_group_locked(guard, conversation_id, work);
}

// with_group for an operation that seals: refused while saves are held, before the group is
// touched.
template <class Work>
std::invoke_result_t<Work&, StateGuard&, Engine&, GroupPtr&> with_sealing_group(const CryptoHandle& handle,
                                                                               std::string_view conversation_id,
                                                                               Work&& work) {
  auto guard = state_lock(handle);
  if (auto s = sealing_allowed(guard); !s) return crypto_fail(s.error());
  return with_group_locked(guard, conversation_id, work);
}

// with_sealing_group for an operation that must not run while a commit of this device waits
// (a new commit, an outgoing message): refused with CommitPending, the group kept open.
template <class Work>
std::invoke_result_t<Work&, StateGuard&, Engine&, GroupPtr&> with_idle_group(const CryptoHandle& handle,
                                                                            std::string_view conversation_id,
                                                                            Work&& work) {
  using Result = std::invoke_result_t<Work&, StateGuard&, Engine&, GroupPtr&>;
  return with_sealing_group(handle, conversation_id, [&](StateGuard& guard, Engine& engine, GroupPtr& group) -> Result {
    if (group->group.pending_commit()) {
      group_keep(guard, conversation_id, std::move(group));
      return crypto_fail(CryptoError::commit_pending());
    }
    return work(guard, engine, group);
  });
}

// One member leaf whose certificate reads without checks (its fingerprint is left empty).
struct PeekedMember {
  mls::LeafIndex leaf = 0;
  CertifiedDevice device;
  const mls::LeafNode* node = nullptr;
};
// Every non-blank leaf whose certificate peeks, in leaf order.
std::vector<PeekedMember> peeked_members(const mls::RatchetTree& tree);
// The user ids of the members (one per user), byte order.
UserSet member_user_ids(const mls::RatchetTree& tree);
// The users of `arriving` that `current` lacks (the people an add brings in), byte order.
std::vector<std::string> users_not_in(const UserSet& arriving, const UserSet& current);

// The group's current rules; a rules extension that does not read is Refused with its text.
CryptoResult<std::optional<GroupState>> group_rules_of(const mls::Group& group);

// The checks every claimed key package passes before it is added: no trailing bytes, valid
// for mls10 and suite 0x004D, 1216-byte keys, a certificate signed over its leaf key, and
// for this account the own identity key.
struct CheckedKeyPackage {
  mls::KeyPackage key_package;
  CertifiedDevice device;
};
CryptoResult<CheckedKeyPackage> key_package_accept(const AppState& app, ByteView bytes);
// Every key package of an add through key_package_accept (the first failure ends it), with
// the users the packages bring.
struct AcceptedKeyPackages {
  UserSet users;
  std::vector<mls::KeyPackage> key_packages;
};
CryptoResult<AcceptedKeyPackages> key_packages_accept(const AppState& app, std::span<const Bytes> key_packages);

// The leaf key pair's private key signs every message of this device.
inline ByteView leaf_private_key(const AppState& app) { return app.leaf.private_key; }

// The commit of the given Removes and Adds, staged as the group's pending commit.
mls::Result<mls::CommitOutput> commit_make(mls::Group& group, Engine& engine, ByteView signer,
                                           std::vector<mls::LeafIndex> remove, std::vector<mls::KeyPackage> add);

// The engine's commit output as the caller receives it (the Welcome left out when not asked).
CryptoResult<CommitOut> commit_out(const mls::CommitOutput& made, bool with_welcome = true);

// An outgoing MLS message as bytes (Mls with the codec's failure name when it cannot be).
CryptoResult<Bytes> message_bytes(const mls::MLSMessage& message);

// The key rule of a member seen in a group: a Verified contact that shows another identity
// key becomes Changed, loses its device set and raises KeyChanged.
void member_key_observe(AppState& app, std::string_view conversation_id, std::string_view user_id,
                        std::string_view device_id, ByteView identity_key);

}  // namespace melvok_crypto
