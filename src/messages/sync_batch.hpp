#pragma once
// The part of a sync round that fetches, files and acknowledges one page of envelopes, and the
// steps after it (see sync_round.hpp).
#include "base/result.hpp"
#include "live/ports.hpp"
#include "messages/sync_round.hpp"

namespace melvok_desktop::messages {

// The round for a backend with a Messenger: "not linked" without a session; "erased" when the
// service answers that the account is gone or another own device asks this one to forget
// itself (the local data is wiped and `end_word` says "unlinked"); a store, key-store or
// lock failure ends the round without acknowledging the envelopes not yet filed.
Result<live::RoundOutcome> round_run(const RoundParts& parts);

}  // namespace melvok_desktop::messages
