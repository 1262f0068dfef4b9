#pragma once
// The one clock of the process. Production code asks `clock()`; tests install a manual clock
// so every time constant (back-offs, keep-alives, bounds of long waits) runs in milliseconds.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <memory>

namespace melvok_desktop {

class Clock {
 public:
  virtual ~Clock() = default;
  // Unix milliseconds of the wall clock (without the service-clock offset).
  virtual std::int64_t wall_ms() const = 0;
  // Monotonic milliseconds for intervals and deadlines.
  virtual std::int64_t steady_ms() const = 0;
  // How long a wait of `ms` real milliseconds is to last: tests shrink it.
  virtual std::chrono::milliseconds scale(std::chrono::milliseconds ms) const { return ms; }
};

class SystemClock final : public Clock {
 public:
  std::int64_t wall_ms() const override;
  std::int64_t steady_ms() const override;
};

// A clock whose time only moves when told; `scale` divides real waits by `divisor`.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::int64_t wall_start_ms = 1'700'000'000'000, std::int64_t divisor = 1000);
  std::int64_t wall_ms() const override;
  std::int64_t steady_ms() const override;
  std::chrono::milliseconds scale(std::chrono::milliseconds ms) const override;
  void advance(std::int64_t ms);
  void set_wall(std::int64_t ms);

 private:
  std::shared_ptr<struct ManualClockState> state_;
  std::int64_t divisor_;
};

// The process clock. `set_clock` is for tests and start-up only.
const Clock& clock();
void set_clock(std::shared_ptr<const Clock> replacement);

// Offset in milliseconds between the service's clock and ours (service minus local), as the
// live line's greeting gives it; `service_now_ms` is the wall clock plus that offset.
std::int64_t service_clock_offset();
void set_service_clock_offset(std::int64_t offset_ms);
std::int64_t service_now_ms();
// The service's time now: wall clock (0 before 1970) plus the offset, saturating.
std::int64_t now_ms();

// When the offset was last written to `server_clock` (0: not in this run).
std::int64_t clock_saved_at();
void set_clock_saved_at(std::int64_t ms);
// The folder of `server_clock` (the data directory), when set.
std::optional<std::filesystem::path> clock_dir();
void set_clock_dir(std::optional<std::filesystem::path> dir);

}  // namespace melvok_desktop
