#pragma once
// What the message sync's background tasks share with the round and with each other, one
// record per Messenger (so several program backends in one process keep theirs apart): the
// outgoing task's wake-up and the ended calls the timer hands it, the earliest time at which a
// round is owed (a message that expires, a scheduled message that falls due), the reconcile
// pass's queue, and the wanted profile keys with the gate of their sync.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/notifier.hpp"
#include "calls/calls_port.hpp"
#include "chat/history.hpp"

namespace melvok_desktop::messages {

// No time noted: nothing is due.
inline constexpr std::int64_t kNothingDue = std::numeric_limits<std::int64_t>::max();
// Pairs the wanted-keys list takes at most.
inline constexpr std::size_t kWantedKeysMax = 1000;
// Ended calls kept for the outgoing task at most (a task that cannot record them keeps the newest).
inline constexpr std::size_t kEndedCallsKept = 64;

// People whose profile key of a version is wanted, for one account.
struct WantedKeys {
  std::mutex mutex;
  std::string account;  // the user id the pairs belong to
  std::vector<std::pair<std::string, std::int64_t>> pairs;  // (user id, key version)
};

// The runs of the profile-key sync: when the last ended (steady ms) and whether one runs.
struct KeySyncGate {
  std::mutex mutex;
  std::optional<std::int64_t> last_end;
  std::atomic<bool> running{false};
};

struct SyncTasks {
  // Wakes the outgoing task (one stored permit).
  Notifier outgoing{1};
  // Calls that ended and wait for the outgoing task to record them.
  std::mutex ended_mutex;
  std::vector<calls::EndedCall> ended;
  // The earliest `expiresAt` or scheduled `deviceAt` the last save held (ms), or kNothingDue.
  std::atomic<std::int64_t> due_at{kNothingDue};

  // The reconcile pass: whether one runs, the passes asked for meanwhile (their flags), and
  // the stop that ends the waits of its threads (a backend that ends).
  std::mutex reconcile_mutex;
  std::condition_variable reconcile_cv;
  bool reconcile_running = false;
  std::deque<bool> reconcile_queued;
  bool stopping = false;
  std::size_t threads = 0;  // reconcile and key-sync threads still running

  WantedKeys wanted;
  KeySyncGate key_gate;
};

// Wakes the outgoing task at once (the round calls it at its end).
void outgoing_wake(SyncTasks& tasks);

// Notes the earliest time (service ms) at which a message of the saved history expires or a
// scheduled message falls due; kNothingDue when there is none. The round calls it after
// each save; the timer wakes the sync once that time has passed.
void timer_due_note(SyncTasks& tasks, std::int64_t earliest_ms);

// The earliest integer `expiresAt` of the history's messages and `deviceAt` of its pending
// scheduled messages; kNothingDue when there is none.
std::int64_t history_due_earliest(const chat::History& history);

// Hands ended calls to the outgoing task and wakes it.
void ended_calls_give(SyncTasks& tasks, std::vector<calls::EndedCall> calls);
std::vector<calls::EndedCall> ended_calls_take(SyncTasks& tasks);

// Adds the pair for `account` (the signed-in user id): a list of another account is emptied
// and made this one's first; a full list or a pair it holds takes nothing. Whether it was added.
bool wanted_key_add(WantedKeys& wanted, std::string_view account, std::string_view user_id, std::int64_t version);

// Stops the waits of the reconcile and key-sync threads and waits until none runs.
void sync_threads_stop(SyncTasks& tasks);

}  // namespace melvok_desktop::messages
