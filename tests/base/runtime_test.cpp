// The runtime: blocking work goes to its own pool and leaves the workers free.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/runtime.hpp"

namespace md = melvok_desktop;
using namespace std::chrono_literals;

TEST(Runtime, BlockingWorkDoesNotHoldWorkers) {
  md::Runtime rt(1);
  std::atomic<int> finished{0};
  for (int i = 0; i < 8; ++i) {
    rt.spawn([&]() -> boost::asio::awaitable<void> {
      const int v = co_await rt.run_blocking([] {
        std::this_thread::sleep_for(50ms);
        return 7;
      });
      finished += v;
    });
  }
  // Eight 50 ms jobs on one worker finish together because they run on the blocking pool.
  const auto start = std::chrono::steady_clock::now();
  while (finished < 56 && std::chrono::steady_clock::now() - start < 5s) std::this_thread::sleep_for(1ms);
  // Each of the eight jobs adds 7, so 56 means all of them came back. The loop above gives up
  // after 5 s, which turns a lost job into a failed check instead of a hang.
  EXPECT_EQ(finished, 56);
}

namespace {
// Constructions minus destructions. Copies and moves count up too, because a moved-from object
// still has to be destroyed.
std::atomic<int> alive{0};
struct Counted {
  Counted() { ++alive; }
  Counted(const Counted&) { ++alive; }
  Counted(Counted&&) noexcept { ++alive; }
  ~Counted() { --alive; }
};
}  // namespace

TEST(Runtime, BlockingJobsWithCapturesAreDestroyedOnce) {
  {
    md::Runtime rt(2);
    std::atomic<int> done{0};
    for (int i = 0; i < 20; ++i) {
      rt.spawn([&]() -> boost::asio::awaitable<void> {
        auto job = [c = Counted{}] { return 1; };
        done += co_await rt.run_blocking(std::move(job));
        // A job without a result, so the void form of run_blocking is covered as well.
        auto nothing = [c = Counted{}] {};
        co_await rt.run_blocking(std::move(nothing));
        ++done;
      });
    }
    const auto start = std::chrono::steady_clock::now();
    while (done < 40 && std::chrono::steady_clock::now() - start < 5s) std::this_thread::sleep_for(1ms);
    // Each coroutine adds 1 from the first job's result and 1 after the second job, so 20 of them
    // reach 40.
    EXPECT_EQ(done, 40);
  }
  // Read only after the block has destroyed the runtime. A capture destroyed twice would leave the
  // count below zero, one never destroyed above it.
  EXPECT_EQ(alive, 0);
}
