#include "lock/lock_attempt.hpp"

#include <cstdlib>

#include "base/clock.hpp"
#include "base/secrets.hpp"
#include "chat/chat_list.hpp"
#include "lock/lock_codes.hpp"
#include "lock/lock_view.hpp"

namespace melvok_desktop::lock {

Result<bool> lock_attempt(Lock& lock, const service::KeyStore& keys, std::string_view code,
                          std::span<const std::string> entries,
                          const std::function<void(const std::string& entry)>& before_open) {
  const std::int64_t now = clock().steady_ms();
  {
    std::lock_guard guard(lock.mutex);
    const auto& until = lock.fields.wait_until;
    if (until && now < *until) return fail("wait " + std::to_string(wait_seconds(*until, now)));
  }

  const std::string* matched = nullptr;
  for (const auto& entry : entries) {
    if (lock_code_verify(keys, entry, code)) {
      matched = &entry;
      break;
    }
  }
  if (matched && before_open) before_open(*matched);

  std::lock_guard guard(lock.mutex);
  auto& f = lock.fields;
  const bool waited = f.wait_until.has_value();
  if (f.wait_until && now >= *f.wait_until) f.wait_until.reset();
  bool opened = false;
  if (matched) {
    opened = f.locked;
    f.locked = false;
    f.failures = 0;
    f.wait_until.reset();
    f.away_since.reset();
  } else if (++f.failures >= kFailuresBeforeWait) {
    f.failures = 0;
    f.wait_until = now + kWaitMs;
  }
  if (opened || waited != f.wait_until.has_value()) lock.bump_locked_held();
  return matched != nullptr;
}

Status system_auth(std::string_view) {
  (void)std::getenv("MELVOK_DESKTOP_TEST_SYSTEM_AUTH");
  return fail("no_system_auth");
}

Status lock_prove(Lock& lock, const service::KeyStore& keys, std::string_view code, std::string_view prompt) {
  if (chat::duress_active.load()) return fail("duress");
  bool on = false;
  {
    std::lock_guard guard(lock.mutex);
    if (lock.fields.locked) return fail("lock");
    on = lock.fields.on;
  }
  if (!on) {
    auto authed = system_auth(prompt);
    if (authed) return {};
    return fail(authed.error() == "no_system_auth" ? "lock_needed" : "lock_refused");
  }
  if (code.empty()) return fail("lock_refused");
  const std::string entries[] = {kEntryLockCode};
  auto tried = lock_attempt(lock, keys, code, entries);
  if (!tried) return fail(std::move(tried.error()));
  if (!*tried) return fail("lock_refused");
  return {};
}

}  // namespace melvok_desktop::lock
