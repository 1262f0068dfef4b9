#include "lock/lock_commands.hpp"

#include <chrono>
#include <cmath>
#include <limits>

#include "calls/calls.hpp"
#include "commands/waits.hpp"
#include "messages/messenger.hpp"

namespace melvok_desktop::lock {
namespace {

using namespace commands;
using namespace commands::item;

using SLock = State<Lock, "lock">;
using SM = State<messages::Messenger, "m">;
using SCalls = State<calls::Calls, "calls">;

inline constexpr std::chrono::milliseconds kLockWaitBound{25'000};

Answer cmd_lock_view(Ctx&, Sp<Lock> lock) { return lock_view_json(lock_snapshot(*lock)); }

Answer cmd_lock_now(Ctx&, Sp<Lock> lock) { return Json(lock_now(*lock)); }

// The lock view once its version differs from `seen`, or after 25 seconds.
boost::asio::awaitable<Answer> cmd_lock_wait(Ctx& cx, std::uint64_t seen) {
  auto lock = cx.sv.states->try_state<Lock>();
  if (!lock) co_return fail(state_error_text(cx.command, "lock"));
  co_await wait_version_change(
      lock->mutex, lock->notifier, [&lock] { return lock->fields.version; }, seen, kLockWaitBound);
  co_return lock_view_json(lock_snapshot(*lock));
}

// Hooks of the page's check runs; an ordinary run has none of them.
Answer cmd_test_lock_away(Ctx&, Sp<Lock>, std::uint64_t) { return Json(false); }
Answer cmd_test_duress(Ctx&, MaybeText) { return fail("not here"); }

constexpr WhenLocked kRuns = WhenLocked::runs;

// clang-format off
const Command kRows[] = {
    {"lock_now", at_once<&cmd_lock_now, SLock>()},
    {"lock_view", at_once<&cmd_lock_view, SLock>(), kRuns},
    {"lock_wait", task<&cmd_lock_wait, Whole<"seen">>(), kRuns},
    {"test_duress", at_once<&cmd_test_duress, OptText<"code">>()},
    {"test_lock_away", at_once<&cmd_test_lock_away, SLock, Whole<"seconds">>()},

    {"duress_set", unbuilt_task<OptText<"code">>()},
    {"duress_view", unbuilt_task<SM>()},
    {"duress_visible_set", unbuilt_task<SM, Texts<"chats">>()},
    {"lock_code", unbuilt_task<SLock, Text<"code">, OptText<"current">>()},
    {"lock_forgot", unbuilt_task<SLock, SM, SCalls>(), kRuns},
    {"lock_set", unbuilt_task<SLock, OptBool<"on">, OptWhole<"after">, OptText<"current">>()},
    {"lock_system", unbuilt_task<SLock>(), kRuns},
    {"lock_try", unbuilt_task<Text<"code">>(), kRuns},
};
// clang-format on

}  // namespace

LockSnapshot lock_snapshot(Lock& lock) {
  std::lock_guard guard(lock.mutex);
  const auto& f = lock.fields;
  LockSnapshot s;
  s.on = f.on;
  s.locked = f.locked;
  s.code_set = f.code_set;
  s.after = f.after < 0 ? 0 : static_cast<std::uint64_t>(f.after);
  s.version = f.version;
  if (f.wait_until) {
    const auto left = *f.wait_until - std::chrono::system_clock::now();
    if (left > std::chrono::system_clock::duration::zero()) {
      const float seconds = std::chrono::duration<float>(left).count();
      const float up = std::ceil(seconds);
      s.wait = up >= static_cast<float>(std::numeric_limits<std::uint64_t>::max())
                   ? std::numeric_limits<std::uint64_t>::max()
                   : static_cast<std::uint64_t>(up);
    }
  }
  return s;
}

Json lock_view_json(const LockSnapshot& s) {
  Json out = Json::object();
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
  if (!lock.fields.on || lock.fields.locked) return false;
  lock.fields.locked = true;
  lock.bump_locked_held();
  return true;
}

Rows lock_commands() { return kRows; }

}  // namespace melvok_desktop::lock
