// The one wake-up for coroutines: permits, generations, time-outs, cancellation, and no lost
// wake when the notification races the waiter going to sleep.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/post.hpp>
#include <thread>

#include "base/notifier.hpp"
#include "base/runtime.hpp"
#include "support/waiting.hpp"

namespace md = melvok_desktop;
using md::Notifier;
using melvok_test::spawn_future;
using melvok_test::wait_until;
using namespace std::chrono_literals;

namespace {

// The reference is held while the coroutine sleeps, so the notifier must outlive the wait. The
// tests declare it after the runtime, which destroys it first, and therefore see every wait finish
// before they return.
boost::asio::awaitable<bool> wait_plain(Notifier& w, std::chrono::milliseconds limit) { co_return co_await w.wait(limit); }
boost::asio::awaitable<bool> wait_seen(Notifier& w, std::uint64_t seen, std::chrono::milliseconds limit) {
  co_return co_await w.wait(seen, limit);
}

TEST(Notifier, KeepsAtMostItsPermitsForLaterWaiters) {
  md::Runtime rt(2);
  Notifier one(1);
  one.notify_one();
  one.notify_one();
  one.notify_one();
  EXPECT_EQ(one.permits(), 1u);
  EXPECT_TRUE(spawn_future(rt, wait_plain(one, 10s)).get());
  // The one permit is used up: the next wait runs to its limit.
  EXPECT_FALSE(spawn_future(rt, wait_plain(one, 20ms)).get());

  // With room for no permits, a notification that finds no waiter is dropped, and the later wait
  // times out.
  Notifier none(0);
  none.notify_one();
  EXPECT_EQ(none.permits(), 0u);
  EXPECT_FALSE(spawn_future(rt, wait_plain(none, 20ms)).get());
}

TEST(Notifier, NotifyOneWakesOnlyTheOldestWaiter) {
  md::Runtime rt(2);
  Notifier w(1);
  auto first = spawn_future(rt, wait_plain(w, 10s));
  // The second wait starts only once the first is queued; with two workers the order would
  // otherwise be open.
  ASSERT_TRUE(wait_until([&] { return w.waiting() == 1; }));
  auto second = spawn_future(rt, wait_plain(w, 300ms));
  ASSERT_TRUE(wait_until([&] { return w.waiting() == 2; }));
  w.notify_one();
  EXPECT_TRUE(first.get());
  // The wake went straight to the first waiter and left no permit, so the second runs out its 300
  // ms.
  EXPECT_FALSE(second.get());
  EXPECT_EQ(w.permits(), 0u);
}

TEST(Notifier, NotifyAllWakesEveryWaiterAndMovesTheGeneration) {
  md::Runtime rt(2);
  Notifier w(0);
  // Read before any wait starts, so notify_all() makes it stale for the sleeping waiters and for
  // the late one below. As this notifier keeps no permits, only the generation can let the late
  // one through.
  const auto seen = w.generation();
  std::vector<std::future<bool>> waits;
  for (int i = 0; i < 50; ++i) waits.push_back(spawn_future(rt, wait_seen(w, seen, 10s)));
  ASSERT_TRUE(wait_until([&] { return w.waiting() == 50; }));
  w.notify_all();
  for (auto& f : waits) EXPECT_TRUE(f.get());
  // A waiter that read the generation before the change returns at once.
  EXPECT_TRUE(spawn_future(rt, wait_seen(w, seen, 10s)).get());
  EXPECT_EQ(w.waiting(), 0u);
}

TEST(Notifier, TerminalCancellationEndsTheWaitAsNotWoken) {
  md::Runtime rt(1);
  Notifier w(1);
  boost::asio::cancellation_signal signal;
  std::promise<bool> got;
  boost::asio::co_spawn(rt.io(), wait_plain(w, 10s),
                        boost::asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr, bool v) { got.set_value(v); }));
  ASSERT_TRUE(wait_until([&] { return w.waiting() == 1; }));
  // A cancellation signal is not thread-safe, so it is emitted on the runtime's single worker,
  // where it cannot run at the same time as the coroutine.
  boost::asio::post(rt.io(), [&] { signal.emit(boost::asio::cancellation_type::terminal); });
  auto f = got.get_future();
  ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(f.get());
  EXPECT_EQ(w.waiting(), 0u);
  // The cancelled waiter took no permit with it.
  w.notify_one();
  // Had the cancelled waiter stayed queued, this notification could have gone to it instead of
  // being kept.
  EXPECT_EQ(w.permits(), 1u);
}

// A notification from another thread at any moment of the waiter's going to sleep is seen:
// with a limit of 30 s, every one of many rounds ends far sooner.
TEST(Notifier, NoWakeIsLostToTheRaceWithSleeping) {
  md::Runtime rt(4);
  Notifier w(1);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 2000; ++i) {
    auto f = spawn_future(rt, wait_plain(w, 30s));
    // The notification may come before the wait, when it is kept as a permit, or while the waiter
    // is asleep or on its way there. Each case must end the wait.
    std::thread([&w] { w.notify_one(); }).join();
    // Five seconds is well under the wait's own 30, so a lost wake fails here instead of passing
    // as a slow time-out.
    ASSERT_EQ(f.wait_for(5s), std::future_status::ready) << "round " << i;
    EXPECT_TRUE(f.get());
    // A permit left over would let the next round succeed without its own notification.
    EXPECT_EQ(w.permits(), 0u);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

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
  // Starts as the opposite of the expected answer, so only the wait itself can make the check
  // pass. It may be a plain bool because it is written before the atomic `done` and read after it.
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
  // Fires between reading the generation and waiting: the wait must compare the two and return
  // true at once, not sleep for 10 s.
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

}  // namespace
