#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/notifier.hpp"
#include "base/runtime.hpp"

namespace md = melvok_desktop;
using namespace std::chrono_literals;

TEST(Notifier, WakesAllWaitersAndTimesOut) {
  md::Runtime rt(2);
  md::Notifier n;
  std::atomic<int> woken{0}, timed_out{0};
  const auto seen = n.generation();
  for (int i = 0; i < 200; ++i) {
    rt.spawn([&]() -> boost::asio::awaitable<void> {
      if (co_await n.wait(seen, 5s)) ++woken; else ++timed_out;
    });
  }
  while (n.waiting() < 200) std::this_thread::sleep_for(1ms);
  n.notify_all();
  while (woken + timed_out < 200) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(woken, 200);

  std::atomic<bool> done{false};
  bool result = true;
  rt.spawn([&]() -> boost::asio::awaitable<void> {
    result = co_await n.wait(n.generation(), 20ms);
    done = true;
  });
  while (!done) std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(result);
}

TEST(Notifier, ChangeBeforeWaitIsNotLost) {
  md::Runtime rt(1);
  md::Notifier n;
  const auto seen = n.generation();
  n.notify_all();
  std::atomic<bool> done{false};
  bool result = false;
  rt.spawn([&]() -> boost::asio::awaitable<void> {
    result = co_await n.wait(seen, 10s);
    done = true;
  });
  while (!done) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(result);
}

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
  EXPECT_EQ(finished, 56);
}

namespace {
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
        auto nothing = [c = Counted{}] {};
        co_await rt.run_blocking(std::move(nothing));
        ++done;
      });
    }
    const auto start = std::chrono::steady_clock::now();
    while (done < 40 && std::chrono::steady_clock::now() - start < 5s) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(done, 40);
  }
  EXPECT_EQ(alive, 0);
}
