#pragma once
// The app lock's state. The setup hook makes the first value; the lock commands change it.
#include <chrono>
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
  std::uint32_t failed_tries = 0;
  std::uint32_t failed_rounds = 0;
  std::optional<std::chrono::system_clock::time_point> wait_until;
  std::optional<std::chrono::system_clock::time_point> last_try;
  // Monotonic instant (milliseconds of the process clock's steady reading) since which no
  // window of the program has had the focus.
  std::optional<std::int64_t> away_since_ms;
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
