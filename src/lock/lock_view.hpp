#pragma once
// The lock view the page reads: a copy of the lock's visible fields and its JSON form.
#include <cstdint>

#include "commands/context.hpp"
#include "lock/lock.hpp"

namespace melvok_desktop::lock {

// The lock view, with the keys on, locked, after, code_set, wait, version.
struct LockSnapshot {
  bool on = false;
  bool locked = false;
  bool code_set = false;
  std::uint64_t after = 0;
  std::uint64_t version = 0;
  std::uint64_t wait = 0;  // whole seconds still to wait after failed tries, rounded up
};
// Copied under the lock's mutex; `wait` from the steady clock.
LockSnapshot lock_snapshot(Lock& lock);
commands::Json lock_view_json(const LockSnapshot& snapshot);
// Locks now when the lock is on and the program is not locked yet; gives whether it locked.
bool lock_now(Lock& lock);

// Whole seconds from `now_ms` to `until_ms` (steady milliseconds), rounded up; 0 once passed.
std::uint64_t wait_seconds(std::int64_t until_ms, std::int64_t now_ms);

}  // namespace melvok_desktop::lock
