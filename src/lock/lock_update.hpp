#pragma once
// Every change of the app lock's settings: switching it on or off, the auto-lock delay, and
// whether a lock code is stored. One operation validates, applies, and when anything the page
// sees changed moves the version on and wakes the waiters, all under the lock's mutex; and the
// reset when the stored lock code has gone from the key store.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "lock/lock.hpp"
#include "service/key_store.hpp"

namespace melvok_desktop::lock {

// What a change does to one switch: clear it, set it, or keep it as it is.
enum class LockChange : std::uint8_t { clear, set, keep };

inline constexpr const char* kBadTime = "bad_time";
inline constexpr const char* kNoCode = "no_code";

// The auto-lock delays the settings offer, in seconds.
bool lock_after_offered(std::uint64_t seconds);

// In this order: `code` set marks a code as stored, clear marks none and switches the lock off
// and open; a given `after` must be 0, 60, 900 or 3600, else "bad_time" and `on` is not
// looked at; `on` clear switches off and opens, set needs a stored code (else "no_code") and
// switches on, forgetting when the windows went away when it was off. When on, locked,
// code_set or after differ from before, the version moves by one and every waiter wakes,
// also when an error word is given (what earlier steps changed stays).
Status lock_settings_apply(Lock& lock, LockChange on, std::optional<std::uint64_t> after, LockChange code);

// The lock commands' name for the same change.
inline Status lock_update(Lock& lock, LockChange on, std::optional<std::uint64_t> after, LockChange code) {
  return lock_settings_apply(lock, on, after, code);
}

// What the key store says of the entry "lock-code".
enum class LockCodeEntry : std::uint8_t {
  stored,  // present and 48 bytes long
  gone,    // definitely absent, or of another length
};

// Reads "lock-code" as raw bytes (the text read when the store has no byte read); the error is
// the key store's text. The bytes read are wiped before they are let go.
Result<LockCodeEntry> lock_code_entry(const service::KeyStore& keys);

// When the key store definitely holds no lock code of 48 bytes, switches the lock off with the
// code cleared (`lock_update`) and turns `lock_on` off in the settings file of `data_dir`
// (written only when it was on). Gives true when it did so, false when the code is there.
// A key-store read error leaves the lock as it is and is given as the error; so is a failed
// settings write (the lock is off by then).
Result<bool> lock_reset_if_code_gone(Lock& lock, const service::KeyStore& keys, const std::filesystem::path& data_dir);

}  // namespace melvok_desktop::lock
