#pragma once
// Keeping this device's stock of key packages at the service: other devices claim one to add
// this device to a group. The stock is looked at once an hour, and after a Welcome was taken
// (which consumes one); below 10 it is filled up to 20.
//
// Key packages are sealed by the crypto state, which refuses while its saves are held: the
// round runs this before it holds them.
#include <cstdint>

#include "base/result.hpp"
#include "chat/history.hpp"
#include "melvok-crypto/lib/store/state.hpp"
#include "messages/posting.hpp"

namespace melvok_desktop::messages {

inline constexpr std::int64_t kKeyPackagesTarget = 20;
inline constexpr std::int64_t kKeyPackagesLow = 10;
// How long (ms) a stock found in order is left alone.
inline constexpr std::int64_t kKeyPackagesCheckMs = 3'600'000;

// Whether the stock is to be looked at now: `kpFull` is absent, 0, not an integer, older than
// an hour, or later than `now_ms` (a stamp from a clock that was wrong must not stop the
// upkeep for good).
bool key_packages_due(const chat::History& history, std::int64_t now_ms);

// When due: GET /mls/key-packages/count; below 10, makes 20 minus the count (ordinary ones)
// and posts them with POST /mls/key-packages {keyPackages, lastResort: null}; once the stock
// is 10 or more, `kpFull` = now. Gives whether the History changed (the caller saves it).
// Errors: "the server did not answer (" n ")" for a status other than 200, "the server's
// answer is not understood" for a count that is not a whole number, the service client's and
// the crypto library's texts.
Result<bool> key_packages_upkeep(const ApiCtx& ctx, const melvok_crypto::CryptoHandle& crypto, chat::History& history);

}  // namespace melvok_desktop::messages
