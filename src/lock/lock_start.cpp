/*
 * Builds the app lock's starting state from the saved settings and a check of the key store.
 */
#include "lock/lock_start.hpp"

#include "base/secrets.hpp"
#include "lock/lock_codes.hpp"
#include "service/settings.hpp"

namespace melvok_desktop::lock {
namespace {

// A stored lock code is 48 bytes; a key store that cannot be read counts as holding none.
bool lock_code_present(const service::KeyStore& keys) {
  auto stored = lock_entry_stored(keys, kEntryLockCode);
  return stored && *stored;
}

}  // namespace

LockFields lock_first_value(bool lock_on, std::uint64_t lock_after, bool code_present) {
  LockFields f;
  // The saved switch alone is not enough: lock_on without a stored code starts off and open, which
  // keeps the rule that a lock is on only with a code.
  f.on = lock_on && code_present;
  f.locked = f.on;
  f.code_set = code_present;
  // The same four delays as in lock_after_offered, so change both together; a saved 300 becomes 0.
  const bool offered = lock_after == 0 || lock_after == 60 || lock_after == 900 || lock_after == 3600;
  f.after = offered ? static_cast<std::int64_t>(lock_after) : 0;
  f.version = 1;
  return f;
}

std::shared_ptr<Lock> lock_first(const DataLayout& layout, const service::KeyStore& keys) {
  const auto settings = service::settings_load(layout.root());
  auto lock = std::make_shared<Lock>();
  lock->fields = lock_first_value(settings.lock_on, settings.lock_after, lock_code_present(keys));
  return lock;
}

}  // namespace melvok_desktop::lock
