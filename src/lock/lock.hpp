#pragma once
// The app lock's state. The setup hook makes the first value; the lock commands change it.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

#include "base/notifier.hpp"

namespace melvok_desktop::lock {

struct LockFields {
  bool on = false;        // the app lock is switched on
  bool locked = false;    // the program is locked
  bool code_set = false;  // a lock code is stored
  std::int64_t after = 0; // auto-lock delay in seconds (0, 60, 900 or 3600)
  std::uint64_t version = 1;
  // Wrong codes since the last success or the last wait; kept in memory only.
  std::uint32_t failures = 0;
  // Instants below are milliseconds of the process clock's steady reading (`clock().steady_ms()`),
  // so a change of the system time neither ends nor stretches them.
  // No code is checked before this instant.
  std::optional<std::int64_t> wait_until;
  // Since when no window of the program has had the focus.
  std::optional<std::int64_t> away_since;

  // Whether the time away, read at the steady instant `now`, locks the program: the lock is on,
  // not locked yet, and the program was away for at least its delay (never less than ten
  // seconds). A time away that starts after `now` does not count.
  bool away_locks(std::int64_t now) const {
    constexpr std::int64_t kAwayMinSeconds = 10;
    return on && !locked && away_since && *away_since <= now &&
           (now - *away_since) / 1000 >= (after > kAwayMinSeconds ? after : kAwayMinSeconds);
  }
};

struct Lock {
  std::mutex mutex;
  std::condition_variable changed;  // woken at every change of `version`
  Notifier notifier;                // the same wake-up for coroutine waiters
  LockFields fields;

  // Under `mutex`: raise the version and wake every waiter.
  void bump_locked_held() {
    ++fields.version;
    changed.notify_all();
    notifier.notify_all();
  }
};

}  // namespace melvok_desktop::lock
