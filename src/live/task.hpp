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
  explicit TaskControl(boost::asio::any_io_executor ex) : strand(std::move(ex)) {}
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

// Starts `body` on a new strand of the runtime; the task is cancelled (terminal) by `stop`.
std::shared_ptr<TaskHandle> task_start(Runtime& rt,
                                       std::function<boost::asio::awaitable<void>(std::shared_ptr<TaskControl>)> body);

}  // namespace melvok_desktop::live
