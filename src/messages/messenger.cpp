/*
 * Guards the messaging state with one history lock and manages the crypto store handle kept under
 * it. A MessengerLock has to be taken before crypto_open, which fills the cell once and then hands
 * out the kept handle; the resets empty the cell, so the next open goes back to the store. A guard
 * that ends during a new exception marks the state poisoned, and the next guard made ends the
 * program.
 */
#include "messages/messenger.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "base/utf8.hpp"
#include "live/live.hpp"
#include "lock/lock_codes.hpp"
#include "melvok-crypto/lib/error.hpp"
#include "melvok-crypto/lib/store/store.hpp"
#include "melvok-crypto/primitives/bytes.hpp"
#include "messages/sealed_store.hpp"

namespace melvok_desktop::messages {

namespace {

[[noreturn]] void poisoned_end() {
  std::fputs(
      "melvok: the history lock was left by a holder that failed; the history in memory may be half "
      "changed, so the program ends\n",
      stderr);
  std::fflush(stderr);
  std::abort();
}

// A lock code is stored when "lock-code" holds 48 bytes; no entry, a read error or another
// length does not count as one.
bool lock_code_set(const service::KeyStore& keys) {
  auto stored = lock::lock_entry_stored(keys, kEntryLockCode);
  return stored && *stored;
}

void memories_clear(Messenger& m) {
  m.history.forget();
  if (m.memories) m.memories->clear();
  m.lookups.clear();
}

void reconcile_zero(Messenger& m) {
  std::lock_guard lock(m.reconcile.mutex);
  m.reconcile.done = 0;
  m.reconcile.total = 0;
}

}  // namespace

MessengerLock::MessengerLock(Messenger& messenger)
    : messenger_(messenger), lock_(messenger.mutex), exceptions_at_start_(std::uncaught_exceptions()) {
  // Checked only once the mutex is held, so a thread that was already waiting while the earlier
  // holder failed sees the mark too.
  if (messenger_.poisoned.load()) poisoned_end();
}

MessengerLock::~MessengerLock() { release(); }

void MessengerLock::unlock() { release(); }

void MessengerLock::release() {
  // The destructor after an explicit unlock() ends here, so the mutex is not unlocked twice.
  if (!lock_.owns_lock()) return;
  // Compares counts: a guard made while an exception already unwinds starts at 1 and ends at 1 and
  // does not poison; 0 at the start and 1 at the end does. The mark is set before the unlock, so
  // the next holder sees it.
  if (std::uncaught_exceptions() > exceptions_at_start_) messenger_.poisoned.store(true);
  lock_.unlock();
}

std::shared_ptr<Messenger> messenger_state(const shell::StateRegistry& states) { return states.state<Messenger>(); }

Result<CryptoOpened> crypto_open(MessengerLock& held, const DataLayout& layout, const service::KeyStore& keys) {
  auto session = service::session_load(keys);
  if (!session) return fail(std::move(session.error()));
  if (!*session) return fail(std::string(kNotLinked));
  melvok_crypto::CryptoHandle& cell = held.crypto();
  // The session was loaded before this shortcut, so even the kept handle is given out only while a
  // session is stored.
  if (cell) return CryptoOpened{cell, std::move(**session)};

  if (layout.empty()) return fail(std::string(kNoDataFolder));
  auto key = storage_key_read(keys);
  if (!key) return fail(std::move(key.error()));
  melvok_crypto::StoreOpenOptions options;
  options.user_id = (*session)->user_id;
  options.device_id = (*session)->device_id;
  auto opened = melvok_crypto::crypto_store_open(layout.core(), *key, std::move(options));
  if (!opened) return fail(melvok_crypto::crypto_error_text(opened.error()));
  cell = *opened;
  return CryptoOpened{std::move(*opened), std::move(**session)};
}

void messenger_reset(Messenger& messenger) {
  {
    auto held = messenger_lock(messenger);
    held.crypto().reset();
    messenger.rejoin_retries.clear();
  }
  memories_clear(messenger);
}

// Takes no lock itself: std::mutex is not recursive, so a holder must not call the other form.
void messenger_reset(MessengerLock& held) {
  held.crypto().reset();
  held.messenger().rejoin_retries.clear();
  memories_clear(held.messenger());
}

void erase_reset(Messenger& messenger, live::Live& live, const service::KeyStore& keys) {
  if (lock_code_set(keys)) return;
  live::signs_clear(live);
  messenger_reset(messenger);
  reconcile_zero(messenger);
}

void erase_reset(MessengerLock& held, live::Live& live, const service::KeyStore& keys) {
  if (lock_code_set(keys)) return;
  live::signs_clear(live);
  messenger_reset(held);
  reconcile_zero(held.messenger());
}

}  // namespace melvok_desktop::messages
