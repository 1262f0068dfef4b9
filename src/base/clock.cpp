#include "base/clock.hpp"

#include <atomic>
#include <limits>
#include <mutex>
#include <vector>

namespace melvok_desktop {

std::int64_t SystemClock::wall_ms() const {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::int64_t SystemClock::steady_ms() const {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

struct ManualClockState {
  std::atomic<std::int64_t> wall;
  std::atomic<std::int64_t> steady{0};
};

ManualClock::ManualClock(std::int64_t wall_start_ms, std::int64_t divisor)
    : state_(std::make_shared<ManualClockState>()), divisor_(divisor < 1 ? 1 : divisor) {
  state_->wall = wall_start_ms;
}

std::int64_t ManualClock::wall_ms() const { return state_->wall.load(); }
std::int64_t ManualClock::steady_ms() const { return state_->steady.load(); }
std::chrono::milliseconds ManualClock::scale(std::chrono::milliseconds ms) const {
  return std::chrono::milliseconds(ms.count() / divisor_);
}
void ManualClock::advance(std::int64_t ms) {
  state_->wall += ms;
  state_->steady += ms;
}
void ManualClock::set_wall(std::int64_t ms) { state_->wall = ms; }

namespace {
std::mutex clock_mutex;
std::shared_ptr<const Clock>& current() {
  static std::shared_ptr<const Clock> c = std::make_shared<SystemClock>();
  return c;
}
std::atomic<std::int64_t> offset_ms{0};
}  // namespace

const Clock& clock() {
  std::lock_guard lock(clock_mutex);
  return *current();
}

void set_clock(std::shared_ptr<const Clock> replacement) {
  std::lock_guard lock(clock_mutex);
  // A replaced clock stays alive: callers may still hold a reference to it.
  static std::vector<std::shared_ptr<const Clock>> retired;
  retired.push_back(current());
  current() = replacement ? std::move(replacement) : std::make_shared<SystemClock>();
}

std::int64_t service_clock_offset() { return offset_ms.load(); }
void set_service_clock_offset(std::int64_t offset) { offset_ms.store(offset); }
std::int64_t service_now_ms() { return now_ms(); }

std::int64_t now_ms() {
  std::int64_t wall = clock().wall_ms();
  if (wall < 0) wall = 0;
  // One read of the offset: a writer in between must not split the sum and its saturation.
  const std::int64_t offset = offset_ms.load();
  std::int64_t out = 0;
  if (__builtin_add_overflow(wall, offset, &out)) {
    return offset > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return out;
}

namespace {
std::atomic<std::int64_t> saved_at{0};
std::mutex dir_mutex;
std::optional<std::filesystem::path> dir_value;
}  // namespace

std::int64_t clock_saved_at() { return saved_at.load(); }
void set_clock_saved_at(std::int64_t ms) { saved_at.store(ms); }
std::optional<std::filesystem::path> clock_dir() {
  std::lock_guard lock(dir_mutex);
  return dir_value;
}
void set_clock_dir(std::optional<std::filesystem::path> dir) {
  std::lock_guard lock(dir_mutex);
  dir_value = std::move(dir);
}

}  // namespace melvok_desktop
