/*
 * Applies setting changes to the shared lock state and switches the lock off when its stored code
 * has gone. Both paths end in lock_settings_apply, which compares the state before and after under
 * one hold of the mutex. The reset changes memory first and the settings file second.
 */
#include "lock/lock_update.hpp"

#include "base/secrets.hpp"
#include "lock/lock_codes.hpp"
#include "service/settings.hpp"

namespace melvok_desktop::lock {

namespace {

// The fields whose change moves the version here; away_since is left out, so resetting it alone
// wakes nobody.
struct Seen {
  bool on, locked, code_set;
  std::int64_t after;
  bool operator==(const Seen&) const = default;
};

Seen seen_of(const LockFields& f) { return {f.on, f.locked, f.code_set, f.after}; }

}  // namespace

bool lock_after_offered(std::uint64_t seconds) {
  return seconds == 0 || seconds == 60 || seconds == 900 || seconds == 3600;
}

Status lock_settings_apply(Lock& lock, LockChange on, std::optional<std::uint64_t> after, LockChange code) {
  std::lock_guard guard(lock.mutex);
  LockFields& f = lock.fields;
  const Seen before = seen_of(f);
  Status result;

  // Handled before the switch, so one call with both `code` and `on` set succeeds on a lock that
  // had no code.
  if (code == LockChange::set) {
    f.code_set = true;
  } else if (code == LockChange::clear) {
    f.code_set = false;
    f.on = false;
    f.locked = false;
  }

  bool time_taken = true;
  if (after) {
    if (lock_after_offered(*after)) {
      f.after = static_cast<std::int64_t>(*after);
    } else {
      result = fail(kBadTime);
      time_taken = false;
    }
  }

  if (time_taken) {
    if (on == LockChange::clear) {
      f.on = false;
      f.locked = false;
    } else if (on == LockChange::set) {
      if (!f.code_set) {
        result = fail(kNoCode);
      } else if (!f.on) {
        // Only the step from off to on forgets it; setting a lock that is already on changes
        // nothing.
        f.away_since.reset();
        f.on = true;
      }
    }
  }

  if (seen_of(f) != before) lock.bump_locked_held();
  return result;
}

Result<LockCodeEntry> lock_code_entry(const service::KeyStore& keys) {
  auto stored = lock_entry_stored(keys, kEntryLockCode);
  if (!stored) return fail(std::move(stored.error()));
  return *stored ? LockCodeEntry::stored : LockCodeEntry::gone;
}

Result<bool> lock_reset_if_code_gone(Lock& lock, const service::KeyStore& keys, const std::filesystem::path& data_dir) {
  auto entry = lock_code_entry(keys);
  if (!entry) return fail(std::move(entry.error()));
  if (*entry == LockCodeEntry::stored) return false;
  // Neither change can be refused: no delay is given and the lock is switched off.
  (void)lock_update(lock, LockChange::clear, std::nullopt, LockChange::clear);
  // After a failed write a repeated call tries the file again, because the entry is still gone.
  auto saved = service::settings_change(data_dir, [](service::Settings& s) {
    if (!s.lock_on) return false;
    s.lock_on = false;
    return true;
  });
  if (!saved) return fail(std::move(saved.error()));
  return true;
}

}  // namespace melvok_desktop::lock
