#pragma once
// One pass of the message sync: the clock-fix duties the live line raises when it first learns
// the service's clock; then, under the history lock, the lock-code check, the key-package
// upkeep, one page of envelopes fetched, opened and filed into the history with the crypto
// store's saves held until the history is saved, the acknowledgement, and the steps after
// the batch (profile keys, receipts, calls, notices, the own lists and names).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "base/data_layout.hpp"
#include "base/result.hpp"
#include "chat/history.hpp"
#include "live/ports.hpp"
#include "melvok-crypto/lib/store/state.hpp"
#include "messages/round_notices.hpp"
#include "service/key_store.hpp"

namespace melvok_desktop::live {
struct Live;
}
namespace melvok_desktop::lock {
struct Lock;
}
namespace melvok_desktop::calls {
class CallsPort;
}

namespace melvok_desktop::messages {

struct Messenger;
class RoundMemory;

// Times later than this past the service's now are lowered to it.
inline constexpr std::int64_t kClockFixMarginMs = 120'000;

// Where a round's time went, in milliseconds, added to by each round that is given it.
struct RoundTimes {
  double fetch = 0;         // GET /envelopes
  double decrypt = 0;       // opening the envelopes (and joining by Welcomes)
  double apply = 0;         // routing and filing the bodies
  double history_save = 0;  // the history's save
  double crypto_save = 0;   // the crypto store's release of the held saves
  double ack = 0;           // POST /envelopes/ack
};

// What a round works on: one program backend's data folder, key store and Messenger, and the
// states it reports to. A part left empty is passed over (bare tests).
struct RoundParts {
  DataLayout layout;
  service::KeyStore keys;
  std::shared_ptr<Messenger> messenger;
  std::shared_ptr<live::Live> live;             // the end word, `sync_wake`
  std::shared_ptr<RoundMemory> round_memory;    // `own_missing_at`
  // The lock, switched off when its code is gone (it is made after the ports).
  std::function<std::shared_ptr<lock::Lock>()> lock;
  std::shared_ptr<calls::CallsPort> calls;      // the call signals of the batch
  // Tops up this device's key packages at the service before the batch (it seals, so it
  // cannot run while the batch holds the crypto store's saves); true when the history changed.
  std::function<bool(const melvok_crypto::CryptoHandle& crypto, chat::History& history)> key_upkeep;
  // The desktop notices and the unseen count of the round's arrivals; none: not given.
  std::optional<NoticeParts> notices;
  // Optional: where the round's time goes (benchmarks).
  RoundTimes* times = nullptr;
};

// Lowers every conversation's `lastAt`, `hiddenAt`, `clearedAt` and `deskSeenAt` and every
// `syncStamps` value that is later than `bound` to `bound`; whether anything moved.
bool history_times_cap(chat::History& history, std::int64_t bound);

// One round, blocking.
Result<live::RoundOutcome> sync_round(const RoundParts& parts);

// The round as the round loop calls it through its ports.
live::SyncRound sync_round_port(RoundParts parts);

}  // namespace melvok_desktop::messages
