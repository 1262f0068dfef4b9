#pragma once
// The "notices" worker: its job channel and the thread body. The hand-off (notices.cpp) owns
// the sending end and one end of a wake socket pair; the worker owns the receiving end and
// the other socket end.
#include <deque>
#include <memory>
#include <mutex>

#include "desktop/notices.hpp"

namespace melvok_desktop::desktop {

// Jobs from any number of senders to one worker, in order.
class NoticeChannel {
 public:
  // Appends `job`; false, with `job` left as it was, once the receiving end is gone.
  bool send(NoticeJob& job);
  // The oldest waiting job; none when nothing waits.
  std::optional<NoticeJob> take();
  // The receiving end is gone: waiting jobs are dropped and every later send fails.
  void receiver_drop();

 private:
  std::mutex mutex_;
  std::deque<NoticeJob> jobs_;
  bool receiver_gone_ = false;
};

// The worker's end of a channel; dropping it closes the channel for the senders.
class NoticeReceiver {
 public:
  explicit NoticeReceiver(std::shared_ptr<NoticeChannel> channel) : channel_(std::move(channel)) {}
  NoticeReceiver(NoticeReceiver&& other) noexcept = default;
  NoticeReceiver& operator=(NoticeReceiver&&) = delete;
  NoticeReceiver(const NoticeReceiver&) = delete;
  ~NoticeReceiver() { reset(); }

  std::optional<NoticeJob> take() { return channel_ ? channel_->take() : std::nullopt; }
  void reset() {
    if (channel_) channel_->receiver_drop();
    channel_.reset();
  }

 private:
  std::shared_ptr<NoticeChannel> channel_;
};

// The thread body: opens a session-bus connection of its own and subscribes to the notification
// service's signals (clicks, closings, activation tokens), then after each wake-up byte
// on `wake` (and once at its start) shows or withdraws the jobs waiting on `jobs`. It ends
// when the bus cannot be reached or is lost, or the other socket end is closed; it then
// drops its receiving end and closes `wake`, so that the next notice starts a new worker.
void notices_run(NoticeReceiver jobs, int wake);

}  // namespace melvok_desktop::desktop
