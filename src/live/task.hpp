#pragma once
// A long-lived coroutine of the live line (the supervisor, the round loop) run on a strand of
// its own, with a way to stop it: `stop` raises the flag the task looks at, cancels the wait
// it is in, and blocks until the task has ended. Must not be called from the task itself.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>

namespace melvok_desktop {
class Runtime;
}

namespace melvok_desktop::live {

struct TaskControl {
  TaskControl(boost::asio::any_io_executor ex, std::shared_ptr<void> keep) : owner(std::move(keep)), strand(std::move(ex)) {}
  // What owns the strand's event loop, when the task has one of its own; released after the
  // strand, which refers to the loop until its end.
  std::shared_ptr<void> owner;
  boost::asio::any_io_executor strand;
  boost::asio::cancellation_signal signal;  // emitted on the strand only
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::condition_variable ended_cv;
  bool ended = false;
  bool stopping() const { return stop.load(); }
};

class TaskHandle {
 public:
  explicit TaskHandle(std::shared_ptr<TaskControl> control) : control_(std::move(control)) {}
  ~TaskHandle();
  TaskHandle(const TaskHandle&) = delete;
  TaskHandle& operator=(const TaskHandle&) = delete;
  // Asks the task to stop and cancels the wait it is in; does not wait.
  void request_stop();
  // Waits at most `limit` for the task's end; gives whether it ended.
  bool wait_for(std::chrono::milliseconds limit);
  // Both, waiting without a bound.
  void stop();
  bool ended() const;

 private:
  std::shared_ptr<TaskControl> control_;
};

using TaskBody = std::function<boost::asio::awaitable<void>(std::shared_ptr<TaskControl>)>;

// Starts `body` on a new strand of the runtime; the task is cancelled (terminal) by `stop`.
std::shared_ptr<TaskHandle> task_start(Runtime& rt, TaskBody body);
// The same on a strand of `ex`; `ended` runs once the task has ended; `owner` (kept as long
// as the task's state) keeps the event loop of `ex` alive.
std::shared_ptr<TaskHandle> task_start(boost::asio::any_io_executor ex, TaskBody body, std::function<void()> ended = {},
                                       std::shared_ptr<void> owner = {});

}  // namespace melvok_desktop::live
