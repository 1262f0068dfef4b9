#pragma once
// The crypto state: everything the library knows, behind one lock.
//
// Every public operation runs one frame: take the lock with state_lock, work on the fields
// through the guard, write what changed with state_save, let the guard go. A guard that goes
// away while an exception unwinds marks the lock poisoned; the next state_lock then throws
// away everything unsaved and continues from the last saved state. A plain error (a
// returned CryptoError) keeps its in-memory changes for the next save.
//
// Saves can be held (saves_hold): then state_save keeps everything in memory and the
// scope's release writes it all in one transaction, so a batch of incoming messages reaches
// the disk together, after the caller has filed them. Everything that seals (uses a sending
// key or makes key material that others will use) is refused while saves are held.
#include <atomic>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "melvok-crypto/lib/error.hpp"
#include "melvok-crypto/lib/store/records.hpp"
#include "melvok-crypto/primitives/bytes.hpp"
#include "melvok-crypto/primitives/random.hpp"

namespace melvok_crypto {

class StateGuard;
class CryptoState;
class SavesHeld;
struct StoreAccess;  // the store's way into the fields (store.cpp)

// Byte strings ordered by their bytes; lookups take views without copying.
struct BytesLess {
  using is_transparent = void;
  bool operator()(ByteView a, ByteView b) const noexcept;
  bool operator()(const Bytes& a, const Bytes& b) const noexcept { return (*this)(ByteView(a), ByteView(b)); }
  bool operator()(const Bytes& a, ByteView b) const noexcept { return (*this)(ByteView(a), b); }
  bool operator()(ByteView a, const Bytes& b) const noexcept { return (*this)(a, ByteView(b)); }
};

// Thrown when the storage map is used after a fault broke a write to it; the state lock is
// poisoned by the unwinding and the next operation restores the last saved state.
class StoragePoisoned : public std::logic_error {
 public:
  StoragePoisoned() : std::logic_error("the MLS storage map was left half written") {}
};

// The MLS engine's storage: byte keys to byte values, behind its own reader-writer lock
// with a poisoned flag. Values hold the engine's secrets and wipe themselves when dropped.
// It also notes which keys were written or removed since the last save, so a save compares
// only those against the saved copy.
class StorageMap {
 public:
  using Map = std::map<Bytes, SecretBytes, BytesLess>;

  std::optional<SecretBytes> get(ByteView key) const;
  bool contains(ByteView key) const;
  void put(ByteView key, ByteView value);
  // True when the key was there.
  bool erase(ByteView key);
  // Removes every key that starts with the prefix; gives how many went.
  std::size_t erase_prefix(ByteView prefix);
  std::vector<Bytes> keys_with_prefix(ByteView prefix) const;
  std::size_t size() const;
  bool poisoned() const noexcept { return poisoned_.load(); }

 private:
  friend class CryptoState;
  friend struct StoreAccess;

  // Shared access; a poisoned map refuses to be read.
  class ReadLock {
   public:
    explicit ReadLock(const StorageMap& map) : lock_(map.lock_) {
      if (map.poisoned_.load()) throw StoragePoisoned();
    }

   private:
    std::shared_lock<std::shared_mutex> lock_;
  };

  // Exclusive access; a fault that unwinds while it is held marks the map poisoned.
  class WriteLock {
   public:
    explicit WriteLock(StorageMap& map)
        : map_(map), lock_(map.lock_), exceptions_(std::uncaught_exceptions()) {
      if (map.poisoned_.load()) throw StoragePoisoned();
    }
    ~WriteLock() {
      if (std::uncaught_exceptions() > exceptions_) map_.poisoned_.store(true);
    }
    WriteLock(const WriteLock&) = delete;
    WriteLock& operator=(const WriteLock&) = delete;

   private:
    StorageMap& map_;
    std::unique_lock<std::shared_mutex> lock_;
    int exceptions_;
  };

  mutable std::shared_mutex lock_;
  std::atomic<bool> poisoned_{false};
  Map entries_;
  std::set<Bytes, BytesLess> dirty_;
};

// The MLS engine's loaded group of one conversation, cached between operations. The engine
// derives its group type from this; the cache only ever drops objects, so everything in it
// can be rebuilt from the storage map.
class OpenGroup {
 public:
  virtual ~OpenGroup() = default;
};
using OpenGroups = std::unordered_map<std::string, std::unique_ptr<OpenGroup>>;

class KvStore;

class CryptoState {
 public:
  CryptoState(const CryptoState&) = delete;
  CryptoState& operator=(const CryptoState&) = delete;
  ~CryptoState();

  // The folder the store lives in.
  const std::filesystem::path& directory() const noexcept { return directory_; }

 private:
  CryptoState();
  friend class StateGuard;
  friend class SavesHeld;
  friend StateGuard state_lock(CryptoState& state);
  friend CryptoResult<SavesHeld> saves_hold(const std::shared_ptr<CryptoState>& handle);
  friend struct StoreAccess;

  // Brings every field back to the last save; used by state_lock on a poisoned lock.
  void restore();

  std::mutex mutex_;
  bool poisoned_ = false;
  // Set by saves_hold, cleared by the scope's release or end: state_save writes nothing.
  bool saves_held_ = false;

  AppState app_;
  SecretBytes saved_app_;  // the JSON bytes the store holds for AppState
  std::unique_ptr<KvStore> store_;
  StorageMap::Map saved_storage_;
  OpenGroups open_groups_;
  StorageMap storage_;
  std::shared_ptr<primitives::RandomSource> random_;
  SecretBytes storage_key_;
  std::filesystem::path directory_;
};

using CryptoHandle = std::shared_ptr<CryptoState>;

// Holds the state lock and gives access to the fields while it lives.
class StateGuard {
 public:
  StateGuard(StateGuard&& other) noexcept;
  StateGuard& operator=(StateGuard&&) = delete;
  StateGuard(const StateGuard&) = delete;
  ~StateGuard();

  AppState& app() noexcept { return state_->app_; }
  const AppState& app() const noexcept { return state_->app_; }
  StorageMap& storage() noexcept { return state_->storage_; }
  OpenGroups& open_groups() noexcept { return state_->open_groups_; }
  primitives::RandomSource& random() noexcept { return *state_->random_; }
  CryptoState& state() noexcept { return *state_; }
  // Whether a SavesHeld scope is open on the state: saves stay in memory, sealing is refused.
  bool saves_held() const noexcept { return state_->saves_held_; }

 private:
  friend StateGuard state_lock(CryptoState& state);
  friend struct StoreAccess;
  explicit StateGuard(CryptoState& state);

  CryptoState* state_;
  std::unique_lock<std::mutex> lock_;
  int exceptions_at_start_;
};

// Blocks until the lock is free; restores the last saved state first when an earlier holder
// stopped abruptly. Never fails.
StateGuard state_lock(CryptoState& state);
inline StateGuard state_lock(const CryptoHandle& handle) { return state_lock(*handle); }

// Writes exactly what changed since the last save in one transaction (defined with the
// store). A save with nothing changed runs no SQL at all. While saves are held it writes
// nothing and succeeds: the changes stay in the live fields for the scope's release.
CryptoStatus state_save(StateGuard& guard);

// A held-save scope on a handle, opened by saves_hold. While it is open:
//  - every operation keeps what it changed in memory instead of writing it (state_save
//    succeeds without writing); reading operations, message_process and group_join work;
//  - every sealing operation (message_encrypt, the commits of group_add_members,
//    group_commit, group_devices_remove, group_devices_readd and group_rules_set,
//    group_self_remove, key_packages_make, group_create, state_file_write) fails with
//    CryptoError::saves_held() ("saves are held"), so no sending key or fresh key is handed
//    out that a crash could make the store hand out again;
//  - a holder that stops abruptly still makes the next operation restore the last saved
//    state (the state as the hold began), and the hold stays open.
// release() ends the hold and writes everything kept in memory in one transaction. A scope
// that ends without release() throws everything kept in memory away (the state goes back to
// what it was when the hold began), so nothing half done is ever written. The hold covers
// the whole handle: operations of other threads meanwhile are held the same way.
class [[nodiscard]] SavesHeld {
 public:
  SavesHeld(SavesHeld&& other) noexcept = default;
  SavesHeld& operator=(SavesHeld&&) = delete;
  SavesHeld(const SavesHeld&) = delete;
  SavesHeld& operator=(const SavesHeld&) = delete;
  // Without release(): restores the state saved when the hold began, and ends the hold.
  ~SavesHeld();

  // Ends the hold and saves (one transaction, or no SQL when nothing changed). On a failed
  // save the hold is over all the same and the changes stay in memory for the next save, as
  // after any failed save. A second call does nothing and succeeds.
  [[nodiscard]] CryptoStatus release();
  // Whether this scope still holds the saves (not yet released or moved from).
  bool holding() const noexcept { return handle_ != nullptr; }

 private:
  friend CryptoResult<SavesHeld> saves_hold(const std::shared_ptr<CryptoState>& handle);
  explicit SavesHeld(std::shared_ptr<CryptoState> handle) : handle_(std::move(handle)) {}
  std::shared_ptr<CryptoState> handle_;
};

// Opens a held-save scope. Changes left unsaved by an earlier failed operation are written
// first, so that the state a dropped scope goes back to is the state as the hold began.
// Fails with CryptoError::saves_held() while another scope holds the saves of this state, or
// with that first save's Storage error.
[[nodiscard]] CryptoResult<SavesHeld> saves_hold(const std::shared_ptr<CryptoState>& handle);

// Whether AppState lists the conversation id (byte for byte). Takes the lock, saves nothing.
bool conversation_known(CryptoState& state, std::string_view conversation_id);
inline bool conversation_known(const CryptoHandle& handle, std::string_view conversation_id) {
  return conversation_known(*handle, conversation_id);
}

}  // namespace melvok_crypto
