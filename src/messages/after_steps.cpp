/*
 * Carries out the rejoin and snapshot steps of one upkeep run. `after_port` hands over a factory,
 * and each call of it builds a new ProgramAfterSteps over the same shared messenger, memory and
 * ask times. Within a run, `crypto_open` fills `opened_` and `history_load` fills `history_`; the
 * steps that need them give up quietly, or answer retry, while they are empty. What has to outlast
 * the run goes to the history file, to the RoundMemory's snapshot gate and rejoin target, or to
 * RejoinAsks.
 */
#include "messages/after_steps.hpp"

#include "base/clock.hpp"
#include "chat/ids.hpp"
#include "chat/readers.hpp"
#include "chat/records.hpp"
#include "messages/diag_log.hpp"
#include "messages/history_file.hpp"
#include "messages/snapshot.hpp"
#include "messages/sync/rejoin.hpp"

namespace melvok_desktop::messages {

namespace mc = melvok_crypto;

bool RejoinAsks::due(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = asked_.find(key);
  if (it == asked_.end()) return true;
  const std::int64_t now = clock().steady_ms();
  // A key marked at 10,000 is still held back at 99,999 and due again from 100,000.
  return it->second <= now && now - it->second >= kRejoinAskGapMs;
}

void RejoinAsks::mark(const std::string& key, bool on) {
  // Off leaves an earlier time in place, so it neither restarts the wait nor ends it.
  if (!on) return;
  std::lock_guard lock(mutex_);
  asked_[key] = clock().steady_ms();
}

void RejoinAsks::clear() {
  std::lock_guard lock(mutex_);
  asked_.clear();
}

Result<std::filesystem::path> ProgramAfterSteps::data_dir() {
  if (parts_.layout.empty()) return std::unexpected(std::string("no data folder"));
  return parts_.layout.root();
}

Result<std::string> ProgramAfterSteps::crypto_open(MessengerLock& held, const std::filesystem::path&) {
  // The namespace is spelled out because the member of the same name would hide the free function.
  auto opened = messages::crypto_open(held, parts_.layout, parts_.keys);
  if (!opened) return std::unexpected(opened.error());
  opened_ = std::move(*opened);
  return opened_->session.user_id;
}

bool ProgramAfterSteps::rejoin_ask_due(const std::string& user_id) { return parts_.asks->due(user_id); }

void ProgramAfterSteps::rejoin_ask_mark(const std::string& user_id, bool on) { parts_.asks->mark(user_id, on); }

std::uint8_t ProgramAfterSteps::rejoin_ask(const std::filesystem::path&, const std::string& conversation) {
  if (!opened_) return kRejoinRetry;
  if (mc::conversation_known(opened_->crypto, conversation)) {
    if (auto target = parts_.memory->rejoin_target(); target && target->conversation_id == conversation) {
      parts_.memory->rejoin_target_set(std::nullopt);
    }
    return kRejoinKnown;
  }
  const auto& session = opened_->session;
  auto asked = rejoin_request(ctx(), conversation, session.user_id, session.device_id, kRejoinGeneral);
  if (!asked) {
    diag_log_write(parts_.layout, "rejoin_failed",
                   {{"chat", chat::diag_short_id(conversation)}, {"why", std::string(kRejoinGeneral)}});
    return kRejoinRetry;
  }
  // The outer result is a failed call, logged above; an empty inner one means no verdict came and
  // is retried without a log line.
  if (!*asked) return kRejoinRetry;
  switch ((*asked)->verdict) {
    case RejoinVerdict::asked: return kRejoinAsked;
    case RejoinVerdict::refused: return kRejoinRefused;
    case RejoinVerdict::retry: return kRejoinRetry;
  }
  return kRejoinRetry;
}

Status ProgramAfterSteps::history_load(const std::filesystem::path&) {
  auto loaded = messages::history_load(parts_.layout, parts_.keys, parts_.messenger->history);
  if (!loaded) return std::unexpected(loaded.error());
  history_ = std::move(*loaded);
  return {};
}

bool ProgramAfterSteps::own_conversation_found() { return history_ && chat::conversation_find(*history_).has_value(); }

bool ProgramAfterSteps::save() {
  return history_ && messages::history_save(parts_.layout, parts_.keys, *history_, parts_.messenger->history).has_value();
}

void ProgramAfterSteps::snapshot_due(const std::string& user_id) {
  if (!history_) return;
  const bool owed = snapshot_owed(*history_);
  const auto next = snapshot_next_at(*history_);
  const std::int64_t now = now_ms();
  const std::int64_t steady = clock().steady_ms();
  parts_.memory->snapshot_gate_with(user_id, [&](SnapshotGate& gate) {
    if (!owed) {
      gate.done = true;
      return;
    }
    gate.done = false;
    // The next time is on the clock of `now_ms` and the gate on the steady one, so only the
    // remaining gap is carried over: 5,000 ms ahead at steady 20,000 gives 25,000.
    if (next && *next > now) {
      gate.not_before = steady + (*next - now);
    } else {
      gate.not_before.reset();
    }
  });
}

void ProgramAfterSteps::snapshot_run(const std::filesystem::path&, std::uint8_t rejoin_outcome) {
  if (!opened_ || !history_) return;
  const auto self = chat::self_chat_find(*history_);
  if (!self) return;
  const std::string& user_id = opened_->session.user_id;
  const bool owed = snapshot_owed(*history_);
  RoundMemory& memory = *parts_.memory;

  // Not in the own chat's group yet: ask to be brought back first.
  if (!mc::conversation_known(opened_->crypto, *self)) {
    memory.rejoin_target_set(RejoinTarget{user_id, *self});
    // A wait is counted only while a snapshot is owed; a missing counter is taken as 0 and becomes
    // 1.
    if (owed) {
      (*history_)["snapshotWaits"] = chat::int_at(*history_, "snapshotWaits").value_or(0) + 1;
      save();
    }
    // A refusal withdraws the target set just above and holds the gate for an hour: refused at
    // steady 10,000, it opens at 3,610,000.
    if (rejoin_outcome == kRejoinRefused) {
      memory.rejoin_target_set(std::nullopt);
      const std::int64_t until = clock().steady_ms() + kRejoinRefusedQuietMs;
      memory.snapshot_gate_with(user_id, [&](SnapshotGate& gate) { gate.not_before = until; });
    }
    return;
  }
  if (auto target = memory.rejoin_target(); target && target->conversation_id == *self) {
    memory.rejoin_target_set(std::nullopt);
  }
  if (!owed) {
    memory.snapshot_gate_with(user_id, [](SnapshotGate& gate) { gate.done = true; });
    return;
  }
  const std::int64_t now = now_ms();
  if (const auto next = snapshot_next_at(*history_); next && *next > now) {
    const std::int64_t until = clock().steady_ms() + (*next - now);
    memory.snapshot_gate_with(user_id, [&](SnapshotGate& gate) { gate.not_before = until; });
    return;
  }

  const nlohmann::json body = snapshot_body(snapshot_items(*history_, user_id, now));
  if (message_post(ctx(), opened_->crypto, *self, body, "sync")) {
    // Settling changes only the loaded History, so the gate is marked done only once the save has
    // succeeded too; after a failed save it stays as it was.
    snapshot_settle(*history_);
    if (save()) memory.snapshot_gate_with(user_id, [](SnapshotGate& gate) { gate.done = true; });
    return;
  }
  snapshot_fail(*history_, now);
  save();
}

live::RoundAfter after_port(AfterParts parts) {
  if (!parts.messenger || !parts.memory || !parts.asks) return {};
  // Copied out first: the two arguments below may be evaluated in either order, and the lambda's
  // capture moves `parts` away.
  auto memory = parts.memory;
  return round_upkeep(std::move(memory), [parts = std::move(parts)]() -> std::unique_ptr<RoundAfterSteps> {
    return std::make_unique<ProgramAfterSteps>(parts);
  });
}

}  // namespace melvok_desktop::messages
