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

std::shared_ptr<TaskHandle> task_start(Runtime& rt, TaskBody body) { return task_start(rt.executor(), std::move(body)); }

std::shared_ptr<TaskHandle> task_start(asio::any_io_executor ex, TaskBody body, std::function<void()> ended,
                                       std::shared_ptr<void> owner) {
  auto control = std::make_shared<TaskControl>(asio::make_strand(ex), std::move(owner));
  asio::co_spawn(control->strand, body(control),
                 asio::bind_cancellation_slot(control->signal.slot(), [control, ended](std::exception_ptr e) {
                   {
                     std::lock_guard lock(control->mutex);
                     control->ended = true;
                   }
                   control->ended_cv.notify_all();
                   if (ended) ended();
                   if (e) std::rethrow_exception(e);
                 }));
  return std::make_shared<TaskHandle>(control);
}

}  // namespace melvok_desktop::live
