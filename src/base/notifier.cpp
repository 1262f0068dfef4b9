#include "base/notifier.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <boost/asio/this_coro.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace melvok_desktop {

std::uint64_t Notifier::generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

std::size_t Notifier::waiting() const {
  std::lock_guard lock(mutex_);
  return waiters_.size();
}

void Notifier::notify_all() {
  std::lock_guard lock(mutex_);
  ++generation_;
  for (auto& w : waiters_) {
    w->woken = true;
    // The timer belongs to the waiter's strand: cancelling it there cannot overtake the
    // waiter's own `async_wait`.
    boost::asio::post(w->timer->get_executor(), [t = w->timer] { t->cancel(); });
  }
  waiters_.clear();
}

void Notifier::notify_one() {
  std::lock_guard lock(mutex_);
  if (waiters_.empty()) {
    permits_ = 1;  // one firing is kept, not a count of them
    return;
  }
  auto w = waiters_.front();
  waiters_.pop_front();
  w->woken = true;
  boost::asio::post(w->timer->get_executor(), [t = w->timer] { t->cancel(); });
}

boost::asio::awaitable<bool> Notifier::wait(std::uint64_t seen, std::chrono::milliseconds limit) {
  auto ex = co_await boost::asio::this_coro::executor;
  // Registration and the timer's wait run on one strand, in one go, so a wake-up posted to
  // that strand always finds the timer waiting.
  auto strand = boost::asio::make_strand(ex);
  co_return co_await boost::asio::co_spawn(strand, wait_on_strand(seen, limit), boost::asio::use_awaitable);
}

boost::asio::awaitable<bool> Notifier::wait_on_strand(std::uint64_t seen, std::chrono::milliseconds limit) {
  auto ex = co_await boost::asio::this_coro::executor;
  auto waiter = std::make_shared<Waiter>();
  waiter->timer = std::make_shared<boost::asio::steady_timer>(ex, limit);
  {
    std::lock_guard lock(mutex_);
    if (generation_ != seen) co_return true;
    if (permits_ > 0) {
      --permits_;
      co_return true;
    }
    waiters_.push_back(waiter);
  }
  boost::system::error_code ec;
  co_await waiter->timer->async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
  std::lock_guard lock(mutex_);
  if (!waiter->woken) waiters_.remove(waiter);
  co_return waiter->woken;
}

}  // namespace melvok_desktop
