#pragma once
// The outgoing task: what the sync still owes the service besides the person's own sends.
// Woken by the timer (ended calls), the round, or every 30 s, one pass:
//   1. ended calls become call records in their chats, and a "call" item in the self chat
//      tells the own devices; a post that fails waits in the history's `outbox`;
//   2. the scheduled messages: the service's queue of each chat settles those it sent or gave
//      up ("sent" / "failed"), and an entry sealed under an older epoch of the chat's group is
//      sealed again for the current one and replaced at the service;
//   3. `outbox` posts are tried again 30 s × 2^tries after the last failure (at most 1 h);
//      after 8 failed tries the post is dropped ("outbox_dropped" in the diagnostic log).
// When a pass changed what the chats show, `News` is marked changed and every `news_wait` woken.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "calls/calls_port.hpp"
#include "chat/history.hpp"
#include "melvok-crypto/lib/store/state.hpp"
#include "messages/tasks/task_parts.hpp"

namespace melvok_desktop {
class Runtime;
}
namespace melvok_desktop::live {
class TaskHandle;
}

namespace melvok_desktop::messages {

inline constexpr std::int64_t kOutgoingEveryMs = 30'000;
inline constexpr std::int64_t kOutboxFirstRetryMs = 30'000;
inline constexpr std::int64_t kOutboxRetryMaxMs = 3'600'000;
inline constexpr std::int64_t kOutboxTriesMax = 8;
inline constexpr std::size_t kOutboxMax = 500;

// The "call" item body for the own devices, and the record's status word and text.
struct CallRecordParts {
  std::string id;      // "call:" + room name
  std::string status;  // "call_out", "call_in" or "call_missed"
  std::string text;    // "audio:" seconds, then ":" and the people of a group call
};
CallRecordParts call_record_parts(const calls::EndedCall& call);

// The retry delay after `tries` failed retries: 30 s × 2^tries, at most 1 h.
std::int64_t outbox_delay_ms(std::int64_t tries);

// Queues a post in the history's `outbox` (the oldest go beyond 500), first retry 30 s after `now`.
void outbox_add(chat::History& history, std::string_view chat, std::string_view kind, const nlohmann::json& body,
                std::int64_t now);

// What one pass did.
struct OutgoingOutcome {
  bool changed = false;          // something the chats show changed
  std::size_t calls_recorded = 0;
  std::size_t settled = 0;       // scheduled messages settled
  std::size_t resealed = 0;      // scheduled messages sealed again
  std::size_t outbox_sent = 0;
  std::size_t outbox_dropped = 0;
};

// One pass over the ended calls given, blocking; it holds the Messenger lock. Errors: the
// crypto store or the history could not be opened (the ended calls go back to the queue).
Result<OutgoingOutcome> outgoing_pass(const TaskParts& parts, std::vector<calls::EndedCall> ended);

// The scheduled upkeep alone (step 2), for a caller that holds the Messenger lock with the
// crypto store open and the history loaded; gives (settled, resealed). The caller saves.
struct ScheduledUpkeep {
  std::size_t settled = 0;
  std::size_t resealed = 0;
};
ScheduledUpkeep scheduled_upkeep(const TaskParts& parts, const melvok_crypto::CryptoHandle& crypto, chat::History& history);

// Marks `News` changed and wakes every waiter.
void news_changed(const TaskParts& parts);

// Starts the task on `rt`.
std::shared_ptr<live::TaskHandle> outgoing_task_start(Runtime& rt, TaskParts parts);

}  // namespace melvok_desktop::messages
