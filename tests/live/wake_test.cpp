// The wake-up primitive: permits, generations, time-outs, cancellation, and no lost wake when
// the notification races the waiter going to sleep.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/post.hpp>
#include <thread>

#include "base/runtime.hpp"
#include "live/support.hpp"
#include "live/wake.hpp"

namespace md = melvok_desktop;
using md::live::Wake;
using melvok_test::spawn_future;
using melvok_test::wait_until;
using namespace std::chrono_literals;

namespace {

boost::asio::awaitable<bool> wait_plain(Wake& w, std::chrono::milliseconds limit) { co_return co_await w.wait(limit); }
boost::asio::awaitable<bool> wait_seen(Wake& w, std::uint64_t seen, std::chrono::milliseconds limit) {
  co_return co_await w.wait(seen, limit);
}

TEST(LiveWake, KeepsAtMostItsPermitsForLaterWaiters) {
  md::Runtime rt(2);
  Wake one(1);
  one.notify_one();
  one.notify_one();
  one.notify_one();
  EXPECT_EQ(one.permits(), 1u);
  EXPECT_TRUE(spawn_future(rt, wait_plain(one, 10s)).get());
  // The one permit is used up: the next wait runs to its limit.
  EXPECT_FALSE(spawn_future(rt, wait_plain(one, 20ms)).get());

  Wake none(0);
  none.notify_one();
  EXPECT_EQ(none.permits(), 0u);
  EXPECT_FALSE(spawn_future(rt, wait_plain(none, 20ms)).get());
}

TEST(LiveWake, NotifyOneWakesOnlyTheOldestWaiter) {
  md::Runtime rt(2);
  Wake w(1);
  auto first = spawn_future(rt, wait_plain(w, 10s));
  ASSERT_TRUE(wait_until([&] { return w.waiting() == 1; }));
  auto second = spawn_future(rt, wait_plain(w, 300ms));
  ASSERT_TRUE(wait_until([&] { return w.waiting() == 2; }));
  w.notify_one();
  EXPECT_TRUE(first.get());
  EXPECT_FALSE(second.get());
  EXPECT_EQ(w.permits(), 0u);
}

TEST(LiveWake, NotifyAllWakesEveryWaiterAndMovesTheGeneration) {
  md::Runtime rt(2);
  Wake w(0);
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

TEST(LiveWake, TerminalCancellationEndsTheWaitAsNotWoken) {
  md::Runtime rt(1);
  Wake w(1);
  boost::asio::cancellation_signal signal;
  std::promise<bool> got;
  boost::asio::co_spawn(rt.io(), wait_plain(w, 10s),
                        boost::asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr, bool v) { got.set_value(v); }));
  ASSERT_TRUE(wait_until([&] { return w.waiting() == 1; }));
  boost::asio::post(rt.io(), [&] { signal.emit(boost::asio::cancellation_type::terminal); });
  auto f = got.get_future();
  ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(f.get());
  EXPECT_EQ(w.waiting(), 0u);
  // The cancelled waiter took no permit with it.
  w.notify_one();
  EXPECT_EQ(w.permits(), 1u);
}

// A notification from another thread at any moment of the waiter's going to sleep is seen:
// with a limit of 30 s, every one of many rounds ends far sooner.
TEST(LiveWake, NoWakeIsLostToTheRaceWithSleeping) {
  md::Runtime rt(4);
  Wake w(1);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 2000; ++i) {
    auto f = spawn_future(rt, wait_plain(w, 30s));
    std::thread([&w] { w.notify_one(); }).join();
    ASSERT_EQ(f.wait_for(5s), std::future_status::ready) << "round " << i;
    EXPECT_TRUE(f.get());
    EXPECT_EQ(w.permits(), 0u);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

}  // namespace
