#pragma once
// What the page's long waits share. A wait answers at once when its state holds something
// new for the page, else when a writer wakes it, else at its time bound. Every wait is a
// coroutine that sleeps on its state's notifier (a timer, not a thread), so any number of
// open waits hold no thread while they wait.
#include <boost/asio/awaitable.hpp>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "base/clock.hpp"
#include "base/notifier.hpp"

namespace melvok_desktop::commands {

// No wait sleeps longer than this before it looks at its state again, so a wake-up that a
// writer's notifier failed to deliver costs at most this long. It is also the slice in which
// a wait without a bound sleeps.
inline constexpr std::chrono::milliseconds kWakeSlice{1000};

// A real duration of the process clock, never below a millisecond. The bounds of the waits
// are given in real time and scaled through the process clock, so tests that install a fast
// clock run them in milliseconds.
inline std::chrono::milliseconds scaled(std::chrono::milliseconds d) {
  return std::max(clock().scale(d), std::chrono::milliseconds(1));
}

// Waits until `version()` (read under `mutex`) differs from `seen`, or `bound` has passed.
// `version` is read together with the notifier's generation under the state's mutex, so a
// change made between the look and the sleep wakes the wait at once.
template <class Version>
boost::asio::awaitable<void> wait_version_change(std::mutex& mutex, Notifier& notifier, Version version,
                                                 std::uint64_t seen, std::chrono::milliseconds bound) {
  using steady = std::chrono::steady_clock;
  const auto deadline = steady::now() + scaled(bound);
  for (;;) {
    std::uint64_t generation = 0;
    {
      std::lock_guard lock(mutex);
      if (version() != seen) co_return;
      generation = notifier.generation();
    }
    const auto now = steady::now();
    if (now >= deadline) co_return;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) + std::chrono::milliseconds(1);
    co_await notifier.wait(generation, std::min(left, scaled(kWakeSlice)));
  }
}

}  // namespace melvok_desktop::commands
