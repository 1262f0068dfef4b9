#pragma once
#include <cstdint>
#include <mutex>

#include "melvok-crypto/lib/store/state.hpp"

namespace melvok_desktop::messages {

// Progress of the reconcile pass after a history hand-over; the sync writes it.
struct ReconcileProgress {
  std::mutex mutex;
  std::uint32_t done = 0;
  std::uint32_t total = 0;
  bool running = false;
};

// The messaging state: the cached handle of the cryptographic store (nothing opened at start)
// and the mutex that serialises work on the history and the crypto store.
struct Messenger {
  std::mutex mutex;
  melvok_crypto::CryptoHandle crypto;  // the crypto store's shared handle once opened
  ReconcileProgress reconcile;
};

}  // namespace melvok_desktop::messages
