#include "live/rounds.hpp"

#include <boost/asio/this_coro.hpp>

#include "base/clock.hpp"
#include "base/runtime.hpp"

namespace melvok_desktop::live {

namespace asio = boost::asio;

namespace {

template <class T>
void append(std::vector<T>& to, const std::vector<T>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

}  // namespace

bool round_merge(News& news, const Result<RoundOutcome>& outcome) {
  std::lock_guard lock(news.mutex);
  std::lock_guard error_lock(news.round_error_mutex);
  bool wake = false;
  if (outcome) {
    const RoundOutcome& o = *outcome;
    wake = news.last_round_error.has_value() || !o.arrived.empty() || !o.joined.empty() || o.changed;
    append(news.arrived, o.arrived);
    append(news.joined, o.joined);
    append(news.faces, o.faces);
    if (o.changed) news.changed = true;
    if (o.lists) news.lists = true;
    news.error.reset();
    news.last_round_error.reset();
  } else {
    wake = news.last_round_error != outcome.error();
    news.error = outcome.error();
    news.last_round_error = outcome.error();
  }
  if (wake) news.notifier.notify_one();
  return wake;
}

namespace {

asio::awaitable<void> round_loop(RoundLoopConfig config, std::shared_ptr<TaskControl> control) {
  co_await asio::this_coro::throw_if_cancelled(false);
  Runtime& rt = config.runtime != nullptr ? *config.runtime : runtime();
  const SyncRound sync = config.ports ? config.ports->round : SyncRound();
  const RoundAfter after = config.ports ? config.ports->after : RoundAfter();
  auto observe = [&](RoundEvent e) {
    if (config.observe) config.observe(e);
  };
  while (!control->stopping()) {
    // One round on a blocking thread; a job that does not end normally is a failure.
    auto round = [sync]() -> Result<RoundOutcome> {
      if (!sync) return fail("not_available");
      try {
        return sync();
      } catch (...) {
        return fail(std::string(kRoundDidNotEnd));
      }
    };
    Result<RoundOutcome> outcome = co_await rt.run_blocking(std::move(round));
    observe({RoundEvent::Kind::round});
    const bool again = outcome && outcome->again;
    observe({RoundEvent::Kind::merged, round_merge(*config.news, outcome)});

    auto upkeep = [after, again] {
      if (!after) return;
      try {
        after(again);
      } catch (...) {
        // The upkeep's failures are silent; the next round runs it again.
      }
    };
    co_await rt.run_blocking(std::move(upkeep));
    observe({RoundEvent::Kind::after});
    if (control->stopping()) break;
    if (again) continue;

    const auto interval = config.live->line_up.load() ? kRoundWaitUp : kRoundWaitDown;
    const bool woken = co_await config.live->sync_wake.wait(clock().scale(interval));
    observe({RoundEvent::Kind::wait, woken, interval});
  }
}

}  // namespace

std::shared_ptr<TaskHandle> round_loop_start(RoundLoopConfig config) {
  Runtime& rt = config.runtime != nullptr ? *config.runtime : runtime();
  return task_start(rt, [config = std::move(config)](std::shared_ptr<TaskControl> control) {
    return round_loop(config, std::move(control));
  });
}

}  // namespace melvok_desktop::live
