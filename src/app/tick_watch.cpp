#include "app/tick_watch.hpp"

#include <algorithm>
#include <filesystem>
#include <thread>

#include "base/clock.hpp"
#include "base/data_layout.hpp"
#include "calls/calls.hpp"
#include "live/live.hpp"
#include "lock/lock.hpp"
#include "shell/app.hpp"

namespace melvok_desktop {

bool TickWatch::tick(std::int64_t wall_ms, std::int64_t steady_ms, bool focused, bool call_current,
                     lock::Lock& lock, live::Live& live) {
  const std::int64_t mono = std::max<std::int64_t>(0, steady_ms - steady_);
  const std::int64_t wall_signed = wall_ms - wall_;
  const std::int64_t wall = std::max<std::int64_t>(0, wall_signed);
  wall_ = wall_ms;
  steady_ = steady_ms;

  const bool slept = wall - mono > 20'000;

  const std::int64_t jump = wall_signed - mono;
  if (jump < -5'000 || jump > 5'000) {
    set_service_clock_offset(0);
    set_clock_saved_at(0);
    if (auto dir = clock_dir()) {
      std::error_code ec;
      std::filesystem::remove(DataLayout(*dir).server_clock(), ec);
    }
  }

  bool active = false;
  if (focused) {
    std::lock_guard guard(lock.mutex);
    active = !lock.fields.locked;
  }
  if (live.active.exchange(active) != active) live.announce_wake.notify_one();

  std::lock_guard guard(lock.mutex);
  auto& f = lock.fields;
  if (call_current) {
    if (f.away_since) f.away_since = steady_ms;
    return false;
  }
  if (slept) {
    if (f.on && !f.locked) {
      f.locked = true;
      lock.bump_locked_held();
      return true;
    }
    return false;
  }
  if (f.away_locks(steady_ms)) {
    f.locked = true;
    lock.bump_locked_held();
    return true;
  }
  return false;
}

void tick_watch(shell::App& app) {
  auto lock = app.state<lock::Lock>();
  auto live = app.state<live::Live>();
  auto calls = app.state<calls::Calls>();
  TickWatch watch(clock().wall_ms(), clock().steady_ms());
  for (;;) {
    std::this_thread::sleep_for(clock().scale(std::chrono::seconds(1)));
    const bool focused =
        app.main_call<bool>([&app] { return app.window_has_focus("main"); }).value_or(false);
    watch.tick(clock().wall_ms(), clock().steady_ms(), focused, calls->call_current(), *lock, *live);
  }
}

}  // namespace melvok_desktop
