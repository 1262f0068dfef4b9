/*
 * Decides after a sync round whether to ask to rejoin a conversation, run the snapshot, or do
 * nothing. `round_after` passes a series of early exits under the messenger lock, from cheap
 * checks of `RoundMemory` to the history load, and the steps object does the actual work. The
 * memory carries times from one round to the next, which is what spaces the attempts.
 */
#include "messages/round_upkeep.hpp"

#include "base/clock.hpp"

namespace melvok_desktop::messages {

std::optional<RejoinTarget> RoundMemory::rejoin_target() const {
  std::lock_guard lock(target_mutex_);
  return target_;
}

void RoundMemory::rejoin_target_set(std::optional<RejoinTarget> target) {
  std::lock_guard lock(target_mutex_);
  target_ = std::move(target);
}

std::optional<std::int64_t> RoundMemory::own_missing_at(const std::string& user_id) const {
  std::lock_guard lock(missing_mutex_);
  auto it = missing_.find(user_id);
  if (it == missing_.end()) return std::nullopt;
  return it->second;
}

void RoundMemory::own_missing_set(const std::string& user_id, std::int64_t steady_ms) {
  std::lock_guard lock(missing_mutex_);
  missing_[user_id] = steady_ms;
}

void RoundMemory::own_missing_forget(const std::string& user_id) {
  std::lock_guard lock(missing_mutex_);
  missing_.erase(user_id);
}

// `fn` runs with the mutex held, and the mutex is not recursive: calling this method again from
// inside `fn` would deadlock.
void RoundMemory::snapshot_gate_with(const std::string& user_id, const std::function<void(SnapshotGate&)>& fn) {
  std::lock_guard lock(gate_mutex_);
  fn(gates_[user_id]);
}

void round_after(RoundMemory& memory, RoundAfterSteps& steps, bool again) {
  const auto dir = steps.data_dir();
  if (!dir) return;
  auto held = messenger_lock(steps.messenger());
  const auto user = steps.crypto_open(held, *dir);
  if (!user) return;
  // An `again` run still opens the crypto store, but ends before the gate or any rejoin mark
  // changes.
  if (again) return;

  std::optional<std::string> target;
  if (auto t = memory.rejoin_target(); t && t->user_id == *user) target = t->conversation_id;

  const std::int64_t now = clock().steady_ms();
  if (!target) {
    // With the miss noted at 100'000, a round at 500'000 stops here and one at 700'000 goes on. A
    // noted time later than `now` also counts as quiet.
    if (auto since = memory.own_missing_at(*user); since && (*since > now || now - *since < kOwnMissingQuietMs)) return;
  }

  bool open = false;
  memory.snapshot_gate_with(*user, [&](SnapshotGate& g) {
    if (g.done) return;
    if (g.not_before && now < *g.not_before) return;
    if (!g.last_attempt || (*g.last_attempt <= now && now - *g.last_attempt >= kSnapshotGapMs)) {
      // The attempt is noted before the later steps run, so one that fails further down still uses
      // up the gap.
      g.last_attempt = now;
      open = true;
    }
  });

  const bool due = steps.rejoin_ask_due(*user);
  // 255 stays in place when no rejoin ask was made in this run, and `snapshot_run` receives it as
  // such.
  std::uint8_t rejoin_outcome = 255;
  // An open gate goes on to the history whether or not an ask is due. With the gate closed, only a
  // due ask goes on, and only this case with a target calls `rejoin_ask`.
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
  // The clock is read afresh because the steps since `now` may have taken long; the quiet time
  // counts from here.
  memory.own_missing_set(*user, clock().steady_ms());
  steps.snapshot_due(*user);
}

live::RoundAfter round_upkeep(std::shared_ptr<RoundMemory> memory, RoundAfterMaker maker) {
  if (!memory || !maker) return {};
  return [memory = std::move(memory), maker = std::move(maker)](bool again) {
    if (auto steps = maker()) round_after(*memory, *steps, again);
  };
}

}  // namespace melvok_desktop::messages
