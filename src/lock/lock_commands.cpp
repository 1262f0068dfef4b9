#include "lock/lock_commands.hpp"

#include <chrono>
#include <string>
#include <vector>

#include "base/runtime.hpp"
#include "base/secrets.hpp"
#include "calls/calls.hpp"
#include "chat/chat_list.hpp"
#include "chat/ids.hpp"
#include "commands/waits.hpp"
#include "live/live.hpp"
#include "live/ports.hpp"
#include "lock/lock_attempt.hpp"
#include "lock/lock_codes.hpp"
#include "lock/lock_update.hpp"
#include "messages/history_file.hpp"
#include "messages/locked_readers.hpp"
#include "messages/messenger.hpp"
#include "people/sign_out_local.hpp"
#include "service/settings.hpp"

namespace melvok_desktop::lock {
namespace {

using namespace commands;
using namespace commands::item;

using SLock = State<Lock, "lock">;
using SM = State<messages::Messenger, "m">;
using SCalls = State<calls::Calls, "calls">;
using Task = boost::asio::awaitable<Answer>;

inline constexpr std::chrono::milliseconds kLockWaitBound{25'000};
inline constexpr const char* kNotNow = "not_now";
inline constexpr const char* kWrongCode = "wrong_code";
inline constexpr std::size_t kDuressVisibleMax = 500;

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

// Runs a body that reads the key store or derives codes on the blocking pool.
template <class F>
Task blocking(Ctx& cx, F job) {
  Answer answer = co_await cx.sv.runtime->run_blocking(std::move(job));
  co_return answer;
}

// The check of `current` against a stored lock code: none when no code of 48 bytes is stored
// or `current` matches it, else "wrong_code" (never counted); the key store's read error.
Status current_code_check(const service::KeyStore& keys, const std::optional<std::string>& current,
                          bool* stored_out = nullptr) {
  auto stored = lock_entry_stored(keys, kEntryLockCode);
  if (!stored) return fail(std::move(stored.error()));
  if (stored_out) *stored_out = *stored;
  if (*stored && !(current && lock_code_verify(keys, kEntryLockCode, *current))) return fail(kWrongCode);
  return {};
}

// --- lock_code, lock_set, lock_try, lock_forgot, lock_system

Task cmd_lock_code(Ctx& cx, Sp<Lock> lock, std::string code, std::optional<std::string> current) {
  if (chat::duress_active.load()) co_return fail(kNotNow);
  auto job = [lock, keys = cx.sv.keys, code = std::move(code), current = std::move(current)]() -> Answer {
    if (auto checked = current_code_check(keys, current); !checked) return fail(std::move(checked.error()));
    if (lock_code_verify(keys, kEntryLockDuress, code)) return fail("same_as_duress");
    if (auto stored = lock_code_store(keys, kEntryLockCode, code); !stored) return fail(std::move(stored.error()));
    if (auto changed = lock_update(*lock, LockChange::keep, std::nullopt, LockChange::set); !changed) {
      return fail(std::move(changed.error()));
    }
    return Json(nullptr);
  };
  co_return co_await blocking(cx, std::move(job));
}

Task cmd_lock_set(Ctx& cx, Sp<Lock> lock, std::optional<bool> on, std::optional<std::uint64_t> after,
                  std::optional<std::string> current) {
  if (chat::duress_active.load()) co_return fail(kNotNow);
  auto layout = cx.layout();
  if (!layout) co_return fail(layout.error());
  auto job = [lock, keys = cx.sv.keys, root = layout->root(), on, after, current = std::move(current)]() -> Answer {
    LockChange code_mode = LockChange::keep;
    if (on == false) {
      bool stored = false;
      if (auto checked = current_code_check(keys, current, &stored); !checked) return fail(std::move(checked.error()));
      if (stored) {
        // A deletion that fails does not stop the switch-off.
        if (keys.del) {
          (void)keys.del(keys.context, kEntryLockCode);
          (void)keys.del(keys.context, kEntryLockDuress);
        }
        code_mode = LockChange::clear;
      }
    }
    const LockChange on_mode = !on ? LockChange::keep : (*on ? LockChange::set : LockChange::clear);
    if (auto changed = lock_update(*lock, on_mode, after, code_mode); !changed) return fail(std::move(changed.error()));
    const LockSnapshot snapshot = lock_snapshot(*lock);
    auto saved = service::settings_change(root, [&snapshot](service::Settings& s) {
      if (s.lock_on == snapshot.on && s.lock_after == snapshot.after) return false;
      s.lock_on = snapshot.on;
      s.lock_after = snapshot.after;
      return true;
    });
    if (!saved) return fail(std::move(saved.error()));
    return lock_view_json(snapshot);
  };
  co_return co_await blocking(cx, std::move(job));
}

// The duress code is tried first. When it opens the lock, the chats the duress view shows are
// kept (an unreadable history shows none) before the view is raised and before the lock
// opens, so no command sees the full program in between; the lock code closes the view.
Task cmd_lock_try(Ctx& cx, std::string code) {
  auto lock = cx.sv.states->try_state<Lock>();
  if (!lock) co_return fail(state_error_text(cx.command, "lock"));
  auto job = [lock, messenger = cx.sv.states->try_state<messages::Messenger>(), layout = cx.layout(),
              keys = cx.sv.keys, code = std::move(code)]() -> Answer {
    const std::string entries[] = {kEntryLockDuress, kEntryLockCode};
    auto before_open = [&](const std::string& entry) {
      if (entry != kEntryLockDuress) {
        chat::duress_leave();
        return;
      }
      std::vector<std::string> visible;
      if (messenger && layout) {
        if (auto read = messages::duress_visible_load(*messenger, *layout, keys)) visible = std::move(*read);
      }
      chat::duress_enter(std::move(visible));
    };
    auto tried = lock_attempt(*lock, keys, code, entries, before_open);
    if (!tried) return fail(std::move(tried.error()));
    return Json(*tried);
  };
  co_return co_await blocking(cx, std::move(job));
}

Task cmd_lock_forgot(Ctx& cx, Sp<Lock> lock, Sp<messages::Messenger> messenger, Sp<calls::Calls>) {
  if (!lock_snapshot(*lock).locked) co_return fail("not_locked");
  std::shared_ptr<calls::CallsPort> calls = cx.sv.ports ? cx.sv.ports->calls : nullptr;
  auto job = [lock, messenger, calls, live = cx.sv.states->try_state<live::Live>(), layout = cx.layout(),
              keys = cx.sv.keys]() -> Answer {
    if (auto out = people::sign_out_local(layout, *messenger, calls.get(), live.get(), keys); !out) {
      return fail(std::move(out.error()));
    }
    // The key-store entries are gone with the local data: the lock switches off. Should the key
    // store not answer, the lock stays as it is and the error is the answer.
    if (auto reset = lock_reset_if_code_gone(*lock, keys, layout->root()); !reset) return fail(std::move(reset.error()));
    return Json(nullptr);
  };
  co_return co_await blocking(cx, std::move(job));
}

Task cmd_lock_system(Ctx& cx, Sp<Lock>) {
  const std::string english = "unlock Melvok";
  const bool translated = cx.sv.ports && cx.sv.ports->link.native_text;
  auto authed = system_auth(translated ? cx.sv.ports->link.native_text(english) : english);
  if (!authed) co_return fail(std::move(authed.error()));
  co_return Json(nullptr);
}

// --- duress_set, duress_visible_set, duress_view

Task cmd_duress_set(Ctx& cx, std::optional<std::string> code) {
  if (chat::duress_active.load()) co_return fail(kNotNow);
  if (!code) {
    if (cx.sv.keys.del) (void)cx.sv.keys.del(cx.sv.keys.context, kEntryLockDuress);
    co_return Json(nullptr);
  }
  auto layout = cx.layout();
  if (!layout) co_return fail(layout.error());
  auto job = [keys = cx.sv.keys, code = std::move(*code)]() -> Answer {
    auto stored = lock_entry_stored(keys, kEntryLockCode);
    if (!stored || !*stored) return fail(kNoCode);
    if (lock_code_verify(keys, kEntryLockCode, code)) return fail("same_as_lock");
    if (auto put = lock_code_store(keys, kEntryLockDuress, code); !put) return fail(std::move(put.error()));
    return Json(nullptr);
  };
  co_return co_await blocking(cx, std::move(job));
}

Task cmd_duress_visible_set(Ctx& cx, Sp<messages::Messenger> messenger, std::vector<std::string> chats) {
  if (chat::duress_active.load()) co_return fail(kNotNow);
  auto layout = cx.layout();
  if (!layout) co_return fail(layout.error());
  std::vector<std::string> kept;
  for (auto& id : chats) {
    if (kept.size() >= kDuressVisibleMax) break;
    if (chat::uuid_shaped(id)) kept.push_back(std::move(id));
  }
  auto job = [messenger, layout = *layout, keys = cx.sv.keys, kept = std::move(kept)]() -> Answer {
    auto held = messages::messenger_lock(*messenger);
    auto history = messages::history_load(layout, keys, messenger->history);
    if (!history) return fail(std::move(history.error()));
    if (!history->is_object()) *history = chat::History::object();
    auto& own = (*history)["own"];
    if (!own.is_object()) own = chat::History::object();
    own["duress_visible"] = kept;
    if (auto saved = messages::history_save(layout, keys, *history, messenger->history); !saved) {
      return fail(std::move(saved.error()));
    }
    return Json(nullptr);
  };
  co_return co_await blocking(cx, std::move(job));
}

Task cmd_duress_view(Ctx& cx, Sp<messages::Messenger> messenger) {
  if (chat::duress_active.load()) {
    Json hidden = Json::object();
    hidden["set"] = false;
    hidden["now"] = true;
    hidden["visible"] = Json::array();
    co_return hidden;
  }
  auto layout = cx.layout();
  if (!layout) co_return fail(layout.error());
  auto job = [messenger, layout = *layout, keys = cx.sv.keys]() -> Answer {
    auto stored = lock_entry_stored(keys, kEntryLockDuress);
    auto visible = messages::duress_visible_load(*messenger, layout, keys);
    if (!visible) return fail(std::move(visible.error()));
    Json out = Json::object();
    out["set"] = stored && *stored;
    out["now"] = false;
    out["visible"] = *visible;
    return out;
  };
  co_return co_await blocking(cx, std::move(job));
}

constexpr WhenLocked kRuns = WhenLocked::runs;

// clang-format off
const Command kRows[] = {
    {"lock_now", at_once<&cmd_lock_now, SLock>()},
    {"lock_view", at_once<&cmd_lock_view, SLock>(), kRuns},
    {"lock_wait", task<&cmd_lock_wait, Whole<"seen">>(), kRuns},
    {"test_duress", at_once<&cmd_test_duress, OptText<"code">>()},
    {"test_lock_away", at_once<&cmd_test_lock_away, SLock, Whole<"seconds">>()},

    {"duress_set", task<&cmd_duress_set, OptText<"code">>()},
    {"duress_view", task<&cmd_duress_view, SM>()},
    {"duress_visible_set", task<&cmd_duress_visible_set, SM, Texts<"chats">>()},
    {"lock_code", task<&cmd_lock_code, SLock, Text<"code">, OptText<"current">>()},
    {"lock_forgot", task<&cmd_lock_forgot, SLock, SM, SCalls>(), kRuns},
    {"lock_set", task<&cmd_lock_set, SLock, OptBool<"on">, OptWhole<"after">, OptText<"current">>()},
    {"lock_system", task<&cmd_lock_system, SLock>(), kRuns},
    {"lock_try", task<&cmd_lock_try, Text<"code">>(), kRuns},
};
// clang-format on

}  // namespace

Rows lock_commands() { return kRows; }

}  // namespace melvok_desktop::lock
