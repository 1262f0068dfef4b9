#pragma once
// The one wake-up for coroutines: waiters sleep on a timer of their own executor and hold no
// thread while they wait.
//
// `notify_one` wakes the oldest waiter; when nobody waits it keeps a permit (at most
// `max_permits` of them) that the next wait uses up at once. `notify_all` wakes every waiter
// and raises the generation, so a waiter that read `generation()` under its own lock together
// with the value it watches never misses a change made before it went to sleep.
//
// A wait can be cancelled through the awaiting coroutine's cancellation slot (a terminal
// cancellation ends it as not woken), so a task that stops leaves no waiter behind.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace melvok_desktop {

class Notifier {
 public:
  explicit Notifier(std::uint64_t max_permits = 1);
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  std::uint64_t generation() const;
  // Wakes the oldest waiter; when none waits a permit is kept (up to `max_permits`).
  void notify_one();
  // Wakes every waiter and raises the generation.
  void notify_all();

  // Ends at once when a permit is kept (and uses it up); else when woken or after `limit`.
  // True when woken or a permit was used.
  boost::asio::awaitable<bool> wait(std::chrono::milliseconds limit);
  // As `wait`, and also ends at once when the generation is no longer `seen`.
  boost::asio::awaitable<bool> wait(std::uint64_t seen, std::chrono::milliseconds limit);

  std::size_t waiting() const;
  std::uint64_t permits() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace melvok_desktop
