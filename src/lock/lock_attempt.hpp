#pragma once
// The throttled check of a code, the only way the lock opens: five wrong codes in a row start
// a wait of 30 seconds during which no code is checked. The count and the wait live in memory
// only. And the proof of the person before the history leaves the computer.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "lock/lock.hpp"
#include "service/key_store.hpp"

namespace melvok_desktop::lock {

inline constexpr std::uint32_t kFailuresBeforeWait = 5;
inline constexpr std::int64_t kWaitMs = 30'000;

// Checks the code against the entries in their order (each check a full derivation, run
// without the mutex). During a wait: the error "wait <seconds>", nothing checked or counted.
// A match runs `before_open` with the matching entry's name (still without the mutex, before
// the lock opens), then opens the lock, sets the count to 0 and clears the wait and the time
// away; gives true. No match counts one failure; the fifth in a row sets the count back to 0
// and starts the wait; gives false. The version moves when the lock opened or the wait began
// or ended.
Result<bool> lock_attempt(Lock& lock, const service::KeyStore& keys, std::string_view code,
                          std::span<const std::string> entries,
                          const std::function<void(const std::string& entry)>& before_open = {});

// The system's own authentication: this desktop offers none, so it always fails with
// "no_system_auth". The prompt and the test variable change nothing here.
Status system_auth(std::string_view prompt);

// The person's proof before the history leaves: "duress" while the duress view is on, "lock"
// while locked, "lock_needed" while the lock is off (no system authentication here; another
// refusal of it is "lock_refused"), "lock_refused" without a code or with a wrong one, the wait
// text during a wait; success when the lock code matched (the duress view is not touched).
Status lock_prove(Lock& lock, const service::KeyStore& keys, std::string_view code, std::string_view prompt);

}  // namespace melvok_desktop::lock
