/*
 * Holds the small hand-overs between the message tasks: ended calls wait under a mutex for the
 * outgoing task, the next due time sits in an atomic the timer reads, and wanted keys are gathered
 * for one account at a time. sync_threads_stop ends the waits of the counted threads and blocks
 * until none is left.
 */
#include "messages/tasks/task_state.hpp"

#include <algorithm>

#include "chat/records.hpp"
#include "chat/scheduled.hpp"

namespace melvok_desktop::messages {

void outgoing_wake(SyncTasks& tasks) { tasks.outgoing.notify_one(); }

// Replaces the noted time instead of keeping the smaller one, so an expiry no longer in the
// history stops counting.
void timer_due_note(SyncTasks& tasks, std::int64_t earliest_ms) { tasks.due_at.store(earliest_ms); }

std::int64_t history_due_earliest(const chat::History& history) {
  std::int64_t earliest = kNothingDue;
  if (!history.is_object()) return earliest;
  if (auto messages = history.find("messages"); messages != history.end()) {
    for (const chat::Json& m : chat::records_of(*messages)) {
      if (!m.is_object()) continue;
      if (auto at = chat::int_at(m, "expiresAt")) earliest = std::min(earliest, *at);
    }
  }
  for (const chat::ScheduledEntry& entry : chat::scheduled_messages(history)) {
    earliest = std::min(earliest, entry.device_at);
  }
  return earliest;
}

void ended_calls_give(SyncTasks& tasks, std::vector<calls::EndedCall> calls) {
  if (calls.empty()) return;
  {
    std::lock_guard lock(tasks.ended_mutex);
    for (auto& c : calls) tasks.ended.push_back(std::move(c));
    // The oldest go first: 60 held and 10 given make 70, so the first 6 are erased.
    if (tasks.ended.size() > kEndedCallsKept) {
      tasks.ended.erase(tasks.ended.begin(),
                        tasks.ended.begin() + static_cast<std::ptrdiff_t>(tasks.ended.size() - kEndedCallsKept));
    }
  }
  outgoing_wake(tasks);
}

std::vector<calls::EndedCall> ended_calls_take(SyncTasks& tasks) {
  std::lock_guard lock(tasks.ended_mutex);
  std::vector<calls::EndedCall> out;
  out.swap(tasks.ended);
  return out;
}

bool wanted_key_add(WantedKeys& wanted, std::string_view account, std::string_view user_id, std::int64_t version) {
  std::lock_guard lock(wanted.mutex);
  if (wanted.account != account) {
    wanted.pairs.clear();
    wanted.account = std::string(account);
  }
  if (wanted.pairs.size() >= kWantedKeysMax) return false;
  for (const auto& [u, v] : wanted.pairs) {
    if (u == user_id && v == version) return false;
  }
  wanted.pairs.emplace_back(std::string(user_id), version);
  return true;
}

// Must not be called from a counted thread, which would wait for itself. A pass under way is
// waited for, since the flag cuts short only the pauses.
void sync_threads_stop(SyncTasks& tasks) {
  std::unique_lock lock(tasks.reconcile_mutex);
  tasks.stopping = true;
  tasks.reconcile_cv.notify_all();
  tasks.reconcile_cv.wait(lock, [&] { return tasks.threads == 0; });
}

}  // namespace melvok_desktop::messages
