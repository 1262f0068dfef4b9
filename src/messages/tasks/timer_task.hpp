#pragma once
// The sync's one-second timer: each tick watches the call, hands ended calls to the outgoing
// task, starts the check of a ringing call, brings the call views in line, and asks the
// round loop for a round every 60 s and once the earliest noted due time has passed.
#include <cstdint>
#include <memory>
#include <vector>

#include "messages/tasks/task_parts.hpp"

namespace melvok_desktop {
class Runtime;
}
namespace melvok_desktop::live {
class TaskHandle;
}

namespace melvok_desktop::messages {

inline constexpr std::int64_t kTimerTickMs = 1000;
inline constexpr std::int64_t kSyncWakeEveryMs = 60'000;

// The timer's own memory between ticks.
struct TimerState {
  std::int64_t last_wake = 0;  // steady ms of the last periodic wake of the sync
};

// A fresh timer state: the periodic wake counts from now.
TimerState timer_state_new();

// One tick, blocking (the calls' functions take their lock briefly). Gives whether it woke
// the sync.
bool timer_tick(const TaskParts& parts, TimerState& state);

// Starts the timer task on `rt` and the outgoing task beside it; their handles, the timer's
// first. Ending a handle stops its task.
std::vector<std::shared_ptr<live::TaskHandle>> timer_task_start(Runtime& rt, TaskParts parts);

}  // namespace melvok_desktop::messages
