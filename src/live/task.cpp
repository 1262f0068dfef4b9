#include "live/task.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "base/runtime.hpp"

namespace melvok_desktop::live {

namespace asio = boost::asio;

void TaskHandle::request_stop() {
  auto c = control_;
  if (!c->stop.exchange(true)) {
    asio::post(c->strand, [c] { c->signal.emit(asio::cancellation_type::terminal); });
  }
}

bool TaskHandle::wait_for(std::chrono::milliseconds limit) {
  std::unique_lock lock(control_->mutex);
  return control_->ended_cv.wait_for(lock, limit, [&] { return control_->ended; });
}

void TaskHandle::stop() {
  request_stop();
  std::unique_lock lock(control_->mutex);
  control_->ended_cv.wait(lock, [&] { return control_->ended; });
}

bool TaskHandle::ended() const {
  std::lock_guard lock(control_->mutex);
  return control_->ended;
}

TaskHandle::~TaskHandle() { stop(); }

std::shared_ptr<TaskHandle> task_start(Runtime& rt, std::function<asio::awaitable<void>(std::shared_ptr<TaskControl>)> body) {
  auto control = std::make_shared<TaskControl>(asio::make_strand(rt.io()));
  asio::co_spawn(control->strand, body(control),
                 asio::bind_cancellation_slot(control->signal.slot(), [control](std::exception_ptr e) {
                   {
                     std::lock_guard lock(control->mutex);
                     control->ended = true;
                   }
                   control->ended_cv.notify_all();
                   if (e) std::rethrow_exception(e);
                 }));
  return std::make_shared<TaskHandle>(control);
}

}  // namespace melvok_desktop::live
