// Commands that act directly on one managed state.
#include <cctype>
#include <chrono>
#include <cmath>
#include <limits>

#include "app/commands_shell.hpp"
#include "live/text.hpp"
#include "lock/lock.hpp"

namespace melvok_desktop::app {
TextList presence_watch_list(const TextList& users) {
  TextList kept;
  for (const auto& id : users) {
    if (kept.size() == 64) break;
    if (!live::uuid_check(id)) continue;
    bool repeated = false;
    for (const auto& k : kept) {
      if (k == id) {
        repeated = true;
        break;
      }
    }
    if (!repeated) kept.push_back(id);
  }
  return kept;
}

Answer cmd_media_close(Ctx&, Sp<Playing> playing) {
  std::lock_guard guard(playing->mutex);
  playing->name.reset();
  playing->media.reset();
  return Json(nullptr);
}

Answer cmd_several_drop(Ctx&, Sp<Several> several) {
  std::lock_guard guard(several->mutex);
  several->items.clear();
  return Json(nullptr);
}

LockSnapshot lock_snapshot(lock::Lock& lock) {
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

bool lock_now(lock::Lock& lock) {
  std::lock_guard guard(lock.mutex);
  if (!lock.fields.on || lock.fields.locked) return false;
  lock.fields.locked = true;
  lock.bump_locked_held();
  return true;
}

Answer cmd_lock_view(Ctx&, Sp<lock::Lock> lock) { return lock_view_json(lock_snapshot(*lock)); }

Answer cmd_lock_now(Ctx&, Sp<lock::Lock> lock) { return Json(lock_now(*lock)); }

}  // namespace melvok_desktop::app
