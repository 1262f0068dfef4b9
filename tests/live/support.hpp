#pragma once
// Shared pieces of the live line's tests: a real-time clock whose waits are shortened, an
// observer that records what the supervisor does, and (from the shared support) waiting for
// a condition or a coroutine's value.
#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

#include "base/clock.hpp"
#include "base/runtime.hpp"
#include "live/line.hpp"
#include "support/waiting.hpp"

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

}  // namespace melvok_test
