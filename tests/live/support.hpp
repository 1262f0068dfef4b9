#pragma once
// Shared pieces of the live line's tests: a real-time clock whose waits are shortened, an
// observer that records what the supervisor does, and waiting for a condition.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <future>

#include "base/clock.hpp"
#include "base/runtime.hpp"
#include "live/line.hpp"

namespace melvok_test {

// The system's clock, with every wait divided by `divisor`.
class ScaledClock final : public melvok_desktop::Clock {
 public:
  explicit ScaledClock(std::int64_t divisor) : divisor_(divisor) {}
  std::int64_t wall_ms() const override { return system_.wall_ms(); }
  std::int64_t steady_ms() const override { return system_.steady_ms(); }
  std::chrono::milliseconds scale(std::chrono::milliseconds ms) const override {
    return std::chrono::milliseconds(ms.count() / divisor_);
  }

 private:
  melvok_desktop::SystemClock system_;
  std::int64_t divisor_;
};

// Polls `done` every millisecond for at most `limit`; gives its last answer.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

// What a supervisor reported, in order.
class LineEvents {
 public:
  melvok_desktop::live::LineObserver observer() {
    return [this](const melvok_desktop::live::LineEvent& e) {
      std::lock_guard lock(mutex_);
      events_.push_back(e);
    };
  }
  std::vector<melvok_desktop::live::LineEvent> all() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<melvok_desktop::live::LineEvent> of(melvok_desktop::live::LineEvent::Kind kind) const {
    std::vector<melvok_desktop::live::LineEvent> out;
    for (const auto& e : all()) {
      if (e.kind == kind) out.push_back(e);
    }
    return out;
  }
  std::size_t count(melvok_desktop::live::LineEvent::Kind kind) const { return of(kind).size(); }
  // The unscaled waits of the supervisor's sleeps, in order.
  std::vector<long> sleeps() const {
    std::vector<long> out;
    for (const auto& e : of(melvok_desktop::live::LineEvent::Kind::sleep)) out.push_back(static_cast<long>(e.wait.count()));
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<melvok_desktop::live::LineEvent> events_;
};

// Runs a coroutine on the runtime and gives a future of its value.
template <class T>
std::future<T> spawn_future(melvok_desktop::Runtime& rt, boost::asio::awaitable<T> task) {
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  boost::asio::co_spawn(rt.io(), std::move(task), [promise](std::exception_ptr e, T value) {
    if (e) {
      promise->set_exception(e);
    } else {
      promise->set_value(std::move(value));
    }
  });
  return future;
}

}  // namespace melvok_test
