#pragma once
// Wakes coroutines that wait for a change, without holding a thread while they wait.
// Callers read `generation()` under their own lock together with the value they watch, then
// wait with that generation: a change that came in between is never lost.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

namespace melvok_desktop {

class Notifier {
 public:
  std::uint64_t generation() const;
  // Wakes every waiter.
  void notify_all();
  // Wakes one waiter; when none waits one permit is kept for the next one to wait.
  void notify_one();
  // Waits until woken after `seen` or until `limit` passes; true when woken.
  boost::asio::awaitable<bool> wait(std::uint64_t seen, std::chrono::milliseconds limit);
  std::size_t waiting() const;

 private:
  boost::asio::awaitable<bool> wait_on_strand(std::uint64_t seen, std::chrono::milliseconds limit);
  struct Waiter {
    std::shared_ptr<boost::asio::steady_timer> timer;
    bool woken = false;
  };
  mutable std::mutex mutex_;
  std::uint64_t generation_ = 0;
  std::uint64_t permits_ = 0;
  std::list<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace melvok_desktop
