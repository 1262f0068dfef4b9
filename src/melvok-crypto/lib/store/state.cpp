/*
 * Keeps the crypto state in memory behind one mutex and rolls it back when an operation ends
 * abruptly. Changes to the storage map go through put, erase and erase_prefix, which also note the
 * touched keys for the next save. StateGuard raises the poisoned flag while it unwinds, and
 * state_lock answers it with restore. A SavesHeld scope uses the same restore when it ends without
 * release, and state_save otherwise.
 */
#include "melvok-crypto/lib/store/state.hpp"

#include <algorithm>
#include <cstring>
#include <exception>

#include "melvok-crypto/lib/store/store.hpp"

namespace melvok_crypto {

bool BytesLess::operator()(ByteView a, ByteView b) const noexcept {
  const std::size_t n = std::min(a.size(), b.size());
  // An empty view may carry a null pointer, which memcmp does not accept even for a length of
  // zero.
  if (n != 0) {
    const int c = std::memcmp(a.data(), b.data(), n);
    if (c != 0) return c < 0;
  }
  // With equal common bytes the shorter key comes first: "ab" before "abc" before "b". All keys
  // with one prefix therefore form a single run starting at lower_bound(prefix), which the prefix
  // methods walk.
  return a.size() < b.size();
}

namespace {

bool starts_with(ByteView text, ByteView prefix) noexcept {
  return text.size() >= prefix.size() &&
         (prefix.empty() || std::memcmp(text.data(), prefix.data(), prefix.size()) == 0);
}

}  // namespace

std::optional<SecretBytes> StorageMap::get(ByteView key) const {
  ReadLock lock(*this);
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

bool StorageMap::contains(ByteView key) const {
  ReadLock lock(*this);
  return entries_.find(key) != entries_.end();
}

void StorageMap::put(ByteView key, ByteView value) {
  WriteLock lock(*this);
  auto it = entries_.find(key);
  if (it == entries_.end()) {
    entries_.emplace(Bytes(key.begin(), key.end()), SecretBytes(value.begin(), value.end()));
  } else {
    it->second.assign(value.begin(), value.end());
  }
  if (dirty_.find(key) == dirty_.end()) dirty_.emplace(key.begin(), key.end());
}

bool StorageMap::erase(ByteView key) {
  WriteLock lock(*this);
  auto it = entries_.find(key);
  if (it == entries_.end()) return false;
  // Copied into dirty_ before the erase, since the view may point into the very entry that goes.
  if (dirty_.find(key) == dirty_.end()) dirty_.emplace(key.begin(), key.end());
  entries_.erase(it);
  return true;
}

// An empty prefix matches every key and so empties the map.
std::size_t StorageMap::erase_prefix(ByteView prefix) {
  WriteLock lock(*this);
  std::size_t count = 0;
  auto it = entries_.lower_bound(prefix);
  while (it != entries_.end() && starts_with(it->first, prefix)) {
    dirty_.insert(it->first);
    it = entries_.erase(it);
    ++count;
  }
  return count;
}

std::vector<Bytes> StorageMap::keys_with_prefix(ByteView prefix) const {
  ReadLock lock(*this);
  std::vector<Bytes> keys;
  for (auto it = entries_.lower_bound(prefix); it != entries_.end() && starts_with(it->first, prefix); ++it) {
    keys.push_back(it->first);
  }
  return keys;
}

std::size_t StorageMap::size() const {
  ReadLock lock(*this);
  return entries_.size();
}

CryptoState::CryptoState() = default;
CryptoState::~CryptoState() = default;

void CryptoState::restore() {
  // 1. The storage map's own poison goes first: its contents are replaced below.
  storage_.poisoned_.store(false);
  // 2. A full copy of what the store holds.
  StorageMap::Map copy = saved_storage_;
  // 3. Swap it in under the write lock.
  {
    StorageMap::WriteLock lock(storage_);
    storage_.entries_ = std::move(copy);
    storage_.dirty_.clear();
  }
  // 4. AppState afresh from the saved bytes; unreadable bytes keep the live state.
  if (auto saved = app_state_from_json(saved_app_)) {
    app_ = std::move(*saved);
  }
  // 5. Loaded groups may hold unsaved epochs: drop them all.
  open_groups_.clear();
  // 6. The lock is sound again.
  poisoned_ = false;
}

// The exception count taken here lets a guard made during an unwinding tell a new fault from the
// old one: 1 at the start and 1 at the end is no fault, 2 at the end is.
StateGuard::StateGuard(CryptoState& state)
    : state_(&state), lock_(state.mutex_), exceptions_at_start_(std::uncaught_exceptions()) {}

StateGuard::StateGuard(StateGuard&& other) noexcept
    : state_(other.state_), lock_(std::move(other.lock_)), exceptions_at_start_(other.exceptions_at_start_) {}

StateGuard::~StateGuard() {
  // A moved-from guard no longer owns the lock and must not judge. The flag is written with the
  // mutex still held, because lock_ is released after this body.
  if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_start_) {
    state_->poisoned_ = true;
  }
}

StateGuard state_lock(CryptoState& state) {
  StateGuard guard(state);
  if (state.poisoned_) state.restore();
  return guard;
}

CryptoResult<SavesHeld> saves_hold(const CryptoHandle& handle) {
  auto guard = state_lock(*handle);
  if (guard.saves_held()) return crypto_fail(CryptoError::saves_held());
  // What a dropped scope goes back to must be the state as the hold begins.
  if (auto s = state_save(guard); !s) return crypto_fail(s.error());
  // Raised after the save, as state_save writes nothing once the flag is up.
  handle->saves_held_ = true;
  return SavesHeld(handle);
}

CryptoStatus SavesHeld::release() {
  if (!handle_) return {};
  // Emptying handle_ first makes a second call and the destructor do nothing, even after a failed
  // save. The local handle is declared before the guard, so the state outlives the unlock.
  const CryptoHandle handle = std::move(handle_);
  auto guard = state_lock(*handle);
  // Must be cleared before state_save, which would otherwise return without writing.
  handle->saves_held_ = false;
  return state_save(guard);
}

SavesHeld::~SavesHeld() {
  if (!handle_) return;
  auto guard = state_lock(*handle_);
  // Nothing kept in memory since the hold began reaches the disk.
  handle_->restore();
  handle_->saves_held_ = false;
}

bool conversation_known(CryptoState& state, std::string_view conversation_id) {
  auto guard = state_lock(state);
  const auto& list = guard.app().conversations;
  return std::find(list.begin(), list.end(), conversation_id) != list.end();
}

}  // namespace melvok_crypto
