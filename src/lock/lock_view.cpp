/*
 * Turns the shared lock state into what the page reads, and locks on demand. Snapshots are copied
 * under the mutex, so their fields belong together, and the JSON is built from the copy without
 * holding it.
 */
#include "lock/lock_view.hpp"

#include <cmath>
#include <limits>

#include "base/clock.hpp"

namespace melvok_desktop::lock {

// 1500 ms left gives 1.5 and so 2, and 1 ms gives 1, so a wait that still runs does not show as 0.
std::uint64_t wait_seconds(std::int64_t until_ms, std::int64_t now_ms) {
  if (until_ms <= now_ms) return 0;
  const float seconds = static_cast<float>(until_ms - now_ms) / 1000.0f;
  const float up = std::ceil(seconds);
  if (up >= static_cast<float>(std::numeric_limits<std::uint64_t>::max())) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return static_cast<std::uint64_t>(up);
}

LockSnapshot lock_snapshot(Lock& lock) {
  const std::int64_t now = clock().steady_ms();
  std::lock_guard guard(lock.mutex);
  const auto& f = lock.fields;
  LockSnapshot s;
  s.on = f.on;
  s.locked = f.locked;
  s.code_set = f.code_set;
  // A negative value cast to unsigned would become a huge delay.
  s.after = f.after < 0 ? 0 : static_cast<std::uint64_t>(f.after);
  s.version = f.version;
  if (f.wait_until) s.wait = wait_seconds(*f.wait_until, now);
  return s;
}

commands::Json lock_view_json(const LockSnapshot& s) {
  commands::Json out = commands::Json::object();
  out["on"] = s.on;
  out["locked"] = s.locked;
  out["after"] = s.after;
  out["code_set"] = s.code_set;
  out["wait"] = s.wait;
  out["version"] = s.version;
  return out;
}

bool lock_now(Lock& lock) {
  std::lock_guard guard(lock.mutex);
  // An already locked program returns here, so repeated calls do not move the version.
  if (!lock.fields.on || lock.fields.locked) return false;
  lock.fields.locked = true;
  lock.bump_locked_held();
  return true;
}

}  // namespace melvok_desktop::lock
