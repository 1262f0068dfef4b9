#pragma once
// The one-second watch: notices clock jumps, keeps the live line's `active` flag and runs the
// automatic app lock.
#include <cstdint>
#include <functional>

namespace melvok_desktop {
namespace lock {
struct Lock;
}
namespace live {
struct Live;
}
namespace shell {
class App;
}

class TickWatch {
 public:
  TickWatch(std::int64_t wall_ms, std::int64_t steady_ms) : wall_(wall_ms), steady_(steady_ms) {}

  // One tick with fresh readings of both clocks; `focused` says whether the main window has
  // the input focus and `call_current` whether a call runs. Gives whether it locked.
  bool tick(std::int64_t wall_ms, std::int64_t steady_ms, bool focused, bool call_current, lock::Lock& lock,
            live::Live& live);

 private:
  std::int64_t wall_;
  std::int64_t steady_;
};

// The thread body: ticks once a second for the life of the process.
[[noreturn]] void tick_watch(shell::App& app);

}  // namespace melvok_desktop
