#include "live/rounds.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <map>

#include "base/clock.hpp"
#include "base/runtime.hpp"

namespace melvok_desktop::live {

namespace asio = boost::asio;

namespace {

std::mutex installed_mutex;
SyncRound& installed_round() {
  static SyncRound* r = new SyncRound();
  return *r;
}
RoundAfterMaker& installed_after() {
  static RoundAfterMaker* m = new RoundAfterMaker();
  return *m;
}

std::mutex target_mutex;
std::optional<RejoinTarget> target_value;

std::mutex missing_mutex;
std::map<std::string, std::int64_t>& missing_table() {
  static auto* t = new std::map<std::string, std::int64_t>();
  return *t;
}

std::mutex gate_mutex;
std::map<std::string, SnapshotGate>& gate_table() {
  static auto* t = new std::map<std::string, SnapshotGate>();
  return *t;
}

template <class T>
void append(std::vector<T>& to, const std::vector<T>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

}  // namespace

void sync_round_install(SyncRound round) {
  std::lock_guard lock(installed_mutex);
  installed_round() = std::move(round);
}
void round_after_install(RoundAfterMaker maker) {
  std::lock_guard lock(installed_mutex);
  installed_after() = std::move(maker);
}
SyncRound sync_round_installed() {
  std::lock_guard lock(installed_mutex);
  return installed_round();
}
RoundAfterMaker round_after_installed() {
  std::lock_guard lock(installed_mutex);
  return installed_after();
}

std::optional<RejoinTarget> rejoin_target() {
  std::lock_guard lock(target_mutex);
  return target_value;
}
void rejoin_target_set(std::optional<RejoinTarget> target) {
  std::lock_guard lock(target_mutex);
  target_value = std::move(target);
}

std::optional<std::int64_t> own_missing_at(const std::string& user_id) {
  std::lock_guard lock(missing_mutex);
  auto it = missing_table().find(user_id);
  if (it == missing_table().end()) return std::nullopt;
  return it->second;
}
void own_missing_set(const std::string& user_id, std::int64_t steady_ms) {
  std::lock_guard lock(missing_mutex);
  missing_table()[user_id] = steady_ms;
}
void own_missing_forget(const std::string& user_id) {
  std::lock_guard lock(missing_mutex);
  missing_table().erase(user_id);
}

void snapshot_gate_with(const std::string& user_id, const std::function<void(SnapshotGate&)>& fn) {
  std::lock_guard lock(gate_mutex);
  fn(gate_table()[user_id]);
}

namespace test_hooks {
void round_tables_reset() {
  rejoin_target_set(std::nullopt);
  {
    std::lock_guard lock(missing_mutex);
    missing_table().clear();
  }
  std::lock_guard lock(gate_mutex);
  gate_table().clear();
}
}  // namespace test_hooks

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

void round_after(RoundAfterSteps& steps, bool again) {
  const auto dir = steps.data_dir();
  if (!dir) return;
  std::lock_guard messenger(steps.messenger_mutex());
  const auto user = steps.crypto_open(*dir);
  if (!user) return;
  if (again) return;

  std::optional<std::string> target;
  if (auto t = rejoin_target(); t && t->user_id == *user) target = t->conversation_id;

  const std::int64_t now = clock().steady_ms();
  if (!target) {
    if (auto since = own_missing_at(*user); since && (*since > now || now - *since < kOwnMissingQuietMs)) return;
  }

  bool open = false;
  snapshot_gate_with(*user, [&](SnapshotGate& g) {
    if (g.done) return;
    if (g.not_before && now < *g.not_before) return;
    if (!g.last_attempt || (*g.last_attempt <= now && now - *g.last_attempt >= kSnapshotGapMs)) {
      g.last_attempt = now;
      open = true;
    }
  });

  const bool due = steps.rejoin_ask_due(*user);
  std::uint8_t rejoin_outcome = 255;
  if (open) {
    if (due) steps.rejoin_ask_mark(*user, true);
  } else if (!due) {
    return;
  } else if (!target) {
    steps.rejoin_ask_mark(*user, true);
  } else {
    rejoin_outcome = steps.rejoin_ask(*dir, *target);
    if (rejoin_outcome == 0 || rejoin_outcome == 3) return;
  }

  if (!steps.history_load(*dir)) return;
  if (steps.own_conversation_found()) {
    steps.snapshot_run(*dir, rejoin_outcome);
    return;
  }
  own_missing_set(*user, clock().steady_ms());
  steps.snapshot_due(*user);
}

namespace {

asio::awaitable<void> round_loop(RoundLoopConfig config, std::shared_ptr<TaskControl> control) {
  co_await asio::this_coro::throw_if_cancelled(false);
  Runtime& rt = config.runtime != nullptr ? *config.runtime : runtime();
  auto observe = [&](RoundEvent e) {
    if (config.observe) config.observe(e);
  };
  while (!control->stopping()) {
    // One round on a blocking thread; a job that does not end normally is a failure.
    SyncRound sync = config.sync ? config.sync : sync_round_installed();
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

    RoundAfterMaker maker = config.after ? config.after : round_after_installed();
    auto upkeep = [maker, again] {
      if (!maker) return;
      try {
        if (auto steps = maker()) round_after(*steps, again);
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
