#pragma once
// The round loop: one sync round at a time on a blocking thread, its outcome merged into the
// page's news, the after-round upkeep, then a wait for the live line's `sync_wake` or an
// interval (30 s with the line up, 2 s without).
//
// The round itself and the upkeep belong to the message sync and its upkeep policy; they
// reach the loop through the program's `Ports` (`round`, `after`).
#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "base/result.hpp"
#include "live/live.hpp"
#include "live/news.hpp"
#include "live/ports.hpp"
#include "live/task.hpp"

namespace melvok_desktop {
class Runtime;
}

namespace melvok_desktop::live {

inline constexpr std::chrono::milliseconds kRoundWaitUp{30'000};
inline constexpr std::chrono::milliseconds kRoundWaitDown{2'000};
inline constexpr std::string_view kRoundDidNotEnd = "the round did not end";

// Merges a round's outcome into the news under the News lock and the lock of
// `last_round_error`; wakes one `news_wait` when the page is to hear of it. Gives whether it woke.
bool round_merge(News& news, const Result<RoundOutcome>& outcome);

// What the loop tells an observer (tests, benchmarks).
struct RoundEvent {
  enum class Kind { round, merged, after, wait } kind;
  bool flag = false;                   // merged: the page was woken; wait: ended by a wake
  std::chrono::milliseconds wait{0};   // wait: the interval chosen (before scaling)
};

struct RoundLoopConfig {
  std::shared_ptr<Live> live;
  std::shared_ptr<News> news;
  std::shared_ptr<const Ports> ports;  // `round` and `after`; none: no round, no upkeep
  Runtime* runtime = nullptr;          // the process runtime when none
  std::function<void(const RoundEvent&)> observe;
};

// Starts the round loop on its own strand; it runs until the handle's `stop`.
std::shared_ptr<TaskHandle> round_loop_start(RoundLoopConfig config);

}  // namespace melvok_desktop::live
