// The round loop with a stand-in for the sync: merging into the news, running the upkeep
// after each round, and the waits between rounds.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>

#include "base/clock.hpp"
#include "base/runtime.hpp"
#include "live/ports.hpp"
#include "live/rounds.hpp"
#include "live/support.hpp"

namespace md = melvok_desktop;
using namespace md::live;
using md::Result;
using melvok_test::wait_until;
using namespace std::chrono_literals;

namespace {

md::Arrived arrival(const std::string& conversation, const std::string& text) {
  md::Arrived a;
  a.conversation = conversation;
  a.text = text;
  return a;
}

std::size_t permits(md::News& news) {
  // The base notifier keeps permits privately; a zero wait tells whether one is there.
  md::Runtime rt(1);
  return melvok_test::spawn_future(rt, [](md::News& n) -> boost::asio::awaitable<bool> {
           co_return co_await n.notifier.wait(n.notifier.generation(), std::chrono::milliseconds(0));
         }(news)).get()
             ? 1
             : 0;
}

TEST(LiveRoundMerge, WakesOnNewsAndOnNewFailuresOnly) {
  md::News news;
  RoundOutcome one;
  one.arrived = {arrival("c1", "hi")};
  one.faces = {"u1"};
  EXPECT_TRUE(round_merge(news, one));
  RoundOutcome two;
  two.arrived = {arrival("c2", "there")};
  two.joined = {"c3"};
  two.lists = true;
  EXPECT_TRUE(round_merge(news, two));
  ASSERT_EQ(news.arrived.size(), 2u);
  EXPECT_EQ(news.arrived[0].text, "hi");
  EXPECT_EQ(news.arrived[1].text, "there");
  EXPECT_EQ(news.joined, std::vector<std::string>{"c3"});
  EXPECT_EQ(news.faces, std::vector<std::string>{"u1"});
  EXPECT_TRUE(news.lists);
  EXPECT_FALSE(news.changed);

  // Faces and lists alone, after a good round, wake nobody.
  RoundOutcome quiet;
  quiet.faces = {"g:x"};
  quiet.lists = true;
  EXPECT_FALSE(round_merge(news, quiet));
  EXPECT_FALSE(round_merge(news, RoundOutcome{}));

  // The same failure twice wakes once; the next good round clears it and wakes.
  EXPECT_TRUE(round_merge(news, md::fail("offline")));
  EXPECT_FALSE(round_merge(news, md::fail("offline")));
  EXPECT_EQ(news.error, "offline");
  EXPECT_TRUE(round_merge(news, md::fail("relink")));
  EXPECT_TRUE(round_merge(news, RoundOutcome{}));
  EXPECT_FALSE(news.error.has_value());
  EXPECT_FALSE(news.last_round_error.has_value());

  RoundOutcome changed;
  changed.changed = true;
  EXPECT_TRUE(round_merge(news, changed));
  EXPECT_TRUE(news.changed);
}

// The loop with a scripted sync.
class LiveRoundLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    md::set_clock(std::make_shared<md::ManualClock>(1'700'000'000'000, 100));  // 2 s -> 20 ms, 30 s -> 300 ms
  }
  void TearDown() override {
    if (handle_) handle_->stop();
    md::set_clock(nullptr);
  }

  void start(std::function<Result<RoundOutcome>(int)> script) {
    auto ports = std::make_shared<md::Ports>();
    ports->round = [this, script]() -> Result<RoundOutcome> { return script(rounds_++); };
    ports->after = [this](bool) { ++afters_; };
    RoundLoopConfig config;
    config.live = live_;
    config.news = news_;
    config.ports = std::move(ports);
    config.runtime = &rt_;
    config.observe = [this](const RoundEvent& e) {
      std::lock_guard lock(mutex_);
      events_.push_back(e);
    };
    handle_ = round_loop_start(std::move(config));
  }
  std::vector<RoundEvent> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<RoundEvent> of(RoundEvent::Kind kind) {
    std::vector<RoundEvent> out;
    for (const auto& e : events()) {
      if (e.kind == kind) out.push_back(e);
    }
    return out;
  }

  md::Runtime rt_{2};
  std::shared_ptr<Live> live_ = std::make_shared<Live>();
  std::shared_ptr<md::News> news_ = std::make_shared<md::News>();
  std::atomic<int> rounds_{0};
  std::atomic<int> afters_{0};
  std::mutex mutex_;
  std::vector<RoundEvent> events_;
  std::shared_ptr<TaskHandle> handle_;
};

TEST_F(LiveRoundLoop, LineDownRunsARoundAtOnceAndThenEveryTwoSeconds) {
  start([](int) { return RoundOutcome{}; });
  ASSERT_TRUE(wait_until([&] { return of(RoundEvent::Kind::wait).size() >= 3; }));
  handle_->stop();
  for (const auto& w : of(RoundEvent::Kind::wait)) {
    EXPECT_EQ(w.wait, kRoundWaitDown);
    EXPECT_FALSE(w.flag);
  }
  EXPECT_EQ(afters_.load(), rounds_.load());
}

TEST_F(LiveRoundLoop, LineUpWaitsThirtySecondsUnlessWoken) {
  live_->line_up = true;
  start([](int) { return RoundOutcome{}; });
  ASSERT_TRUE(wait_until([&] { return live_->sync_wake.waiting() == 1; }));
  live_->sync_wake.notify_one();
  ASSERT_TRUE(wait_until([&] { return rounds_.load() == 2; }));
  const auto waits = of(RoundEvent::Kind::wait);
  ASSERT_GE(waits.size(), 1u);
  EXPECT_EQ(waits[0].wait, kRoundWaitUp);
  EXPECT_TRUE(waits[0].flag);
}

TEST_F(LiveRoundLoop, WakeDuringARoundStartsTheNextRightAfterTheUpkeep) {
  live_->line_up = true;  // the interval alone would be 30 s
  start([this](int n) {
    if (n == 0) live_->sync_wake.notify_one();
    return RoundOutcome{};
  });
  ASSERT_TRUE(wait_until([&] { return rounds_.load() >= 2; }, 2s));
  const auto waits = of(RoundEvent::Kind::wait);
  ASSERT_GE(waits.size(), 1u);
  EXPECT_TRUE(waits[0].flag);
}

TEST_F(LiveRoundLoop, AgainRunsTheNextRoundWithoutWaiting) {
  start([](int n) {
    RoundOutcome o;
    o.again = n < 3;
    return o;
  });
  ASSERT_TRUE(wait_until([&] { return of(RoundEvent::Kind::wait).size() >= 1; }));
  handle_->stop();
  // Four rounds (three with "again") came before the first wait.
  const auto all = events();
  int rounds_before_wait = 0;
  for (const auto& e : all) {
    if (e.kind == RoundEvent::Kind::wait) break;
    if (e.kind == RoundEvent::Kind::round) ++rounds_before_wait;
  }
  EXPECT_EQ(rounds_before_wait, 4);
}

TEST_F(LiveRoundLoop, FailuresReachTheNewsOnceAndThrowingRoundsDidNotEnd) {
  start([](int n) -> Result<RoundOutcome> {
    if (n < 2) return md::fail("offline");
    if (n == 2) throw std::runtime_error("boom");
    return RoundOutcome{};
  });
  ASSERT_TRUE(wait_until([&] { return of(RoundEvent::Kind::merged).size() >= 4; }));
  handle_->stop();
  const auto merged = of(RoundEvent::Kind::merged);
  EXPECT_TRUE(merged[0].flag);
  EXPECT_FALSE(merged[1].flag);  // the same word again
  EXPECT_TRUE(merged[2].flag);   // "the round did not end" is new
  EXPECT_TRUE(merged[3].flag);   // the good round clears the error
  EXPECT_FALSE(news_->error.has_value());
}

TEST_F(LiveRoundLoop, WithoutAnInstalledSyncRoundsAreNotAvailable) {
  RoundLoopConfig config;
  config.live = live_;
  config.news = news_;
  config.ports = std::make_shared<md::Ports>();  // ports without a round
  config.runtime = &rt_;
  handle_ = round_loop_start(std::move(config));
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lock(news_->mutex);
    return news_->error.has_value();
  }));
  std::lock_guard lock(news_->mutex);
  EXPECT_EQ(news_->error, "not_available");
}

TEST_F(LiveRoundLoop, MergedNewsWakeAWaitingReader) {
  start([](int n) {
    RoundOutcome o;
    if (n == 1) o.arrived = {arrival("c", "hello")};
    return o;
  });
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lock(news_->mutex);
    return news_->arrived.size() == 1;
  }));
  EXPECT_EQ(permits(*news_), 1u);
}

}  // namespace
