#pragma once
// The command rows of the app lock and the duress view, and the lock view the page reads.
#include <cstdint>

#include "commands/command.hpp"
#include "lock/lock.hpp"

namespace melvok_desktop::lock {

commands::Rows lock_commands();

// The lock view the page reads, with the keys on, locked, after, code_set, wait, version.
struct LockSnapshot {
  bool on = false;
  bool locked = false;
  bool code_set = false;
  std::uint64_t after = 0;
  std::uint64_t version = 0;
  std::uint64_t wait = 0;  // whole seconds still to wait after failed tries, rounded up
};
LockSnapshot lock_snapshot(Lock& lock);
commands::Json lock_view_json(const LockSnapshot& snapshot);
// Locks now when the lock is on and the program is not locked yet; gives whether it locked.
bool lock_now(Lock& lock);

}  // namespace melvok_desktop::lock
