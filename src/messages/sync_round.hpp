#pragma once
// One pass of the message sync. This is its first tier: a computer without a stored session
// is "not linked", one with a session has nothing to fetch yet; before that, the clock-fix
// duties that the live line raises when it first learns the service's clock.
#include <cstdint>
#include <memory>

#include "base/data_layout.hpp"
#include "base/result.hpp"
#include "chat/history.hpp"
#include "live/ports.hpp"
#include "service/key_store.hpp"

namespace melvok_desktop::messages {

struct Messenger;

// Times later than this past the service's now are lowered to it.
inline constexpr std::int64_t kClockFixMarginMs = 120'000;

// What a round works on: one program backend's data folder, key store and Messenger.
struct RoundParts {
  DataLayout layout;
  service::KeyStore keys;
  std::shared_ptr<Messenger> messenger;
};

// Lowers every conversation's `lastAt`, `hiddenAt`, `clearedAt` and `deskSeenAt` and every
// `syncStamps` value that is later than `bound` to `bound`; whether anything moved.
bool history_times_cap(chat::History& history, std::int64_t bound);

// One round, blocking.
Result<live::RoundOutcome> sync_round(const RoundParts& parts);

// The round as the round loop calls it through its ports.
live::SyncRound sync_round_port(RoundParts parts);

}  // namespace melvok_desktop::messages
