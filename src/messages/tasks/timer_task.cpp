#include "messages/tasks/timer_task.hpp"

#include <chrono>

#include "base/clock.hpp"
#include "base/notifier.hpp"
#include "base/runtime.hpp"
#include "calls/calls_port.hpp"
#include "live/live.hpp"
#include "live/task.hpp"
#include "messages/messenger.hpp"
#include "messages/tasks/outgoing_task.hpp"

namespace melvok_desktop::messages {
namespace {

namespace asio = boost::asio;

asio::awaitable<void> timer_loop(Runtime* rt, TaskParts parts, std::shared_ptr<live::TaskControl> control) {
  // Nobody wakes it: the pause between ticks, which a stop cuts short.
  Notifier pause{0};
  TimerState state = timer_state_new();
  while (!control->stopping()) {
    auto tick = [&parts, &state] {
      try {
        timer_tick(parts, state);
      } catch (...) {
        // A tick that failed is not repeated; the next one comes in a second.
      }
    };
    co_await rt->run_blocking(std::move(tick));
    if (control->stopping()) break;
    co_await pause.wait(clock().scale(std::chrono::milliseconds(kTimerTickMs)));
  }
}

}  // namespace

TimerState timer_state_new() { return TimerState{clock().steady_ms()}; }

bool timer_tick(const TaskParts& parts, TimerState& state) {
  SyncTasks& tasks = *parts.messenger->tasks;
  if (parts.calls) {
    parts.calls->call_watch();
    ended_calls_give(tasks, parts.calls->ended_calls_take());
    parts.calls->active_call_check();
    parts.calls->call_view_sync();
  }
  bool wake = false;
  const std::int64_t steady = clock().steady_ms();
  if (steady - state.last_wake >= kSyncWakeEveryMs) {
    state.last_wake = steady;
    wake = true;
  }
  // A due time wakes the sync once; the round's next save notes the next one.
  std::int64_t due = tasks.due_at.load();
  if (due != kNothingDue && due <= now_ms() && tasks.due_at.compare_exchange_strong(due, kNothingDue)) wake = true;
  if (wake && parts.live) parts.live->sync_wake.notify_one();
  return wake;
}

std::vector<std::shared_ptr<live::TaskHandle>> timer_task_start(Runtime& rt, TaskParts parts) {
  std::vector<std::shared_ptr<live::TaskHandle>> handles;
  Runtime* runtime = &rt;
  handles.push_back(live::task_start(rt, [runtime, parts](std::shared_ptr<live::TaskControl> control) {
    return timer_loop(runtime, parts, std::move(control));
  }));
  handles.push_back(outgoing_task_start(rt, std::move(parts)));
  return handles;
}

}  // namespace melvok_desktop::messages
