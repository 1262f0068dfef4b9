#include "base/notifier.hpp"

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
    w->timer->cancel();
  }
  waiters_.clear();
}

void Notifier::notify_one() {
  std::lock_guard lock(mutex_);
  if (waiters_.empty()) {
    ++permits_;
    return;
  }
  auto w = waiters_.front();
  waiters_.pop_front();
  w->woken = true;
  w->timer->cancel();
}

boost::asio::awaitable<bool> Notifier::wait(std::uint64_t seen, std::chrono::milliseconds limit) {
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
