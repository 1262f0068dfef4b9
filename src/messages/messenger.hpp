#pragma once
// The messaging state: the history lock, the cached handle of the cryptographic store
// (nothing opened at start), and the History last loaded or saved.
//
// The history lock is taken only through `MessengerLock` (`messenger_lock`). A holder that
// leaves it while an exception unwinds marks it poisoned, and the next lock call ends the
// program with a message: the history in memory may be half changed, and going on could save
// it. (The crypto state's own lock restores its last save instead; the two differ on
// purpose.)
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "base/data_layout.hpp"
#include "base/result.hpp"
#include "chat/own_lists/sync_run.hpp"
#include "melvok-crypto/lib/store/state.hpp"
#include "messages/history_file.hpp"
#include "messages/posting_memory.hpp"
#include "messages/sync/lookups.hpp"
#include "messages/sync/rejoin.hpp"
#include "messages/tasks/task_state.hpp"
#include "service/key_store.hpp"
#include "service/session.hpp"
#include "shell/states.hpp"

namespace melvok_desktop::live {
struct Live;
}

namespace melvok_desktop::messages {

// Progress of the reconcile pass after a history hand-over; the sync writes it.
struct ReconcileProgress {
  std::mutex mutex;
  std::uint32_t done = 0;
  std::uint32_t total = 0;
  bool running = false;
};

struct Messenger {
  // The history lock. Take it with `messenger_lock`, never directly.
  std::mutex mutex;
  // The crypto store's shared handle once opened; read and changed under the history lock.
  melvok_crypto::CryptoHandle crypto;
  ReconcileProgress reconcile;
  // Set by a holder that left the lock while unwinding; fatal at the next lock call.
  std::atomic<bool> poisoned{false};
  // The History last loaded or saved through this Messenger (its own mutex).
  HistoryMemo history;
  // The waiting set, the per-account sync memory and the group roles cache; shared with the
  // hooks that reach them from the live line.
  std::shared_ptr<Memories> memories = std::make_shared<Memories>();
  // The service lookups the batches make (identity keys, people's names), paced.
  LookupMemory lookups;
  // Rejoin requests of chats whose Welcome could not be taken, or opened without a group, paced.
  RetryTable rejoin_retries;
  // "The own lists may be owed to the other own devices" and "names may be owed": raised at
  // start, by local changes and after a link; each round's senders look at them.
  chat::SyncFlag own_lists_flag;
  chat::SyncFlag names_flag;
  // What the sync's background tasks share with the round (the outgoing task's wake-up, the
  // due time the timer watches, the reconcile queue, the wanted profile keys).
  std::shared_ptr<SyncTasks> tasks = std::make_shared<SyncTasks>();
};

// Holds the history lock while it lives.
class [[nodiscard]] MessengerLock {
 public:
  // Blocks until the lock is free; ends the program when an earlier holder failed.
  explicit MessengerLock(Messenger& messenger);
  ~MessengerLock();
  MessengerLock(const MessengerLock&) = delete;
  MessengerLock& operator=(const MessengerLock&) = delete;

  // Lets the lock go before the guard ends (poisoning as the destructor would).
  void unlock();
  bool owns() const { return lock_.owns_lock(); }

  Messenger& messenger() const { return messenger_; }
  // The crypto cell.
  melvok_crypto::CryptoHandle& crypto() const { return messenger_.crypto; }

 private:
  void release();

  Messenger& messenger_;
  std::unique_lock<std::mutex> lock_;
  int exceptions_at_start_;
};

inline MessengerLock messenger_lock(Messenger& messenger) { return MessengerLock(messenger); }

// The registered Messenger; its absence is a fault of the program's assembly and ends it.
std::shared_ptr<Messenger> messenger_state(const shell::StateRegistry& states);

struct CryptoOpened {
  melvok_crypto::CryptoHandle crypto;
  service::Session session;
};

// Opens the crypto store in the data folder's `core` once and keeps its handle in the cell;
// later calls hand out the kept handle. The first open of a store that holds no state yet
// starts it for the session's user and device. Errors: "not linked" (no session, or no
// storage key), the key store's own text, "the storage key is not 32 bytes", or the crypto
// store's error text.
Result<CryptoOpened> crypto_open(MessengerLock& held, const DataLayout& layout, const service::KeyStore& keys);

// Drops the crypto handle (the next `crypto_open` opens the store anew), then forgets the
// kept History under its own lock. The first form takes
// the history lock itself; the second is for a caller that holds it.
void messenger_reset(Messenger& messenger);
void messenger_reset(MessengerLock& held);

// The reset on the service's erase answer, the `forget` command and the duress code: nothing
// while the key-store entry "lock-code" holds 48 bytes; otherwise
// `signs_clear`, the resets of `messenger_reset`, and the reconcile progress back to zero.
// The first form takes the history lock itself; the second is for a caller that holds it.
void erase_reset(Messenger& messenger, live::Live& live, const service::KeyStore& keys);
void erase_reset(MessengerLock& held, live::Live& live, const service::KeyStore& keys);

}  // namespace melvok_desktop::messages
