#pragma once
#include <mutex>

#include "melvok-crypto/lib/state.hpp"

namespace melvok_desktop::messages {

// The messaging state: the cached handle of the cryptographic store (nothing opened at start)
// and the mutex that serialises work on the history and the crypto store.
struct Messenger {
  std::mutex mutex;
  melvok_crypto::CryptoHandle crypto;  // the crypto store's shared handle once opened
};

}  // namespace melvok_desktop::messages
