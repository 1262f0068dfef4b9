// The round loop with a stand-in for the sync: merging into the news, the gates of the
// after-round upkeep, and the waits between rounds.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>

#include "base/clock.hpp"
#include "base/runtime.hpp"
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

// The upkeep's steps, recorded.
class FakeSteps : public RoundAfterSteps {
 public:
  Result<std::filesystem::path> dir = std::filesystem::path("/data");
  Result<std::string> user = std::string("me");
  bool due = false;
  std::uint8_t rejoin = 255;
  md::Status history;
  bool own = true;
  std::mutex messenger;
  std::vector<std::string> calls;
  bool unlocked_during_call = false;

  void note(std::string what) {
    if (messenger.try_lock()) {
      unlocked_during_call = true;
      messenger.unlock();
    }
    calls.push_back(std::move(what));
  }
  Result<std::filesystem::path> data_dir() override { return dir; }
  std::mutex& messenger_mutex() override { return messenger; }
  Result<std::string> crypto_open(const std::filesystem::path&) override {
    note("crypto_open");
    return user;
  }
  bool rejoin_ask_due(const std::string&) override {
    note("due");
    return due;
  }
  void rejoin_ask_mark(const std::string&, bool on) override { note(on ? "mark" : "unmark"); }
  std::uint8_t rejoin_ask(const std::filesystem::path&, const std::string& c) override {
    note("ask " + c);
    return rejoin;
  }
  md::Status history_load(const std::filesystem::path&) override {
    note("history");
    return history;
  }
  bool own_conversation_found() override {
    note("own");
    return own;
  }
  void snapshot_run(const std::filesystem::path&, std::uint8_t outcome) override { note("snapshot " + std::to_string(outcome)); }
  void snapshot_due(const std::string&) override { note("snapshot_due"); }
};

using Calls = std::vector<std::string>;

class LiveRoundAfter : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_ = std::make_shared<md::ManualClock>(1'700'000'000'000, 1000);
    md::set_clock(clock_);
    test_hooks::round_tables_reset();
  }
  void TearDown() override {
    md::set_clock(nullptr);
    test_hooks::round_tables_reset();
  }
  std::shared_ptr<md::ManualClock> clock_;
};

TEST_F(LiveRoundAfter, EndsSilentlyOnEarlyFailuresAndAfterAgain) {
  FakeSteps no_dir;
  no_dir.dir = md::fail("no home");
  round_after(no_dir, false);
  EXPECT_TRUE(no_dir.calls.empty());

  FakeSteps not_linked;
  not_linked.user = md::fail("not linked");
  round_after(not_linked, false);
  EXPECT_EQ(not_linked.calls, Calls{"crypto_open"});

  FakeSteps again;
  round_after(again, true);
  EXPECT_EQ(again.calls, Calls{"crypto_open"});
}

TEST_F(LiveRoundAfter, OpenGateRunsTheSnapshotThenClosesForThirtySeconds) {
  FakeSteps s;
  s.due = true;
  round_after(s, false);
  EXPECT_EQ(s.calls, (Calls{"crypto_open", "due", "mark", "history", "own", "snapshot 255"}));
  EXPECT_FALSE(s.unlocked_during_call);

  clock_->advance(29'000);
  FakeSteps closed;
  round_after(closed, false);  // gate closed, no ask due
  EXPECT_EQ(closed.calls, (Calls{"crypto_open", "due"}));

  clock_->advance(1'000);
  FakeSteps open;
  round_after(open, false);
  EXPECT_EQ(open.calls, (Calls{"crypto_open", "due", "history", "own", "snapshot 255"}));

  snapshot_gate_with("me", [](SnapshotGate& g) { g.done = true; });
  clock_->advance(60'000);
  FakeSteps done;
  round_after(done, false);
  EXPECT_EQ(done.calls, (Calls{"crypto_open", "due"}));
}

TEST_F(LiveRoundAfter, ClosedGateWithATargetAsksForTheRejoin) {
  rejoin_target_set(RejoinTarget{"me", "conv-1"});
  snapshot_gate_with("me", [&](SnapshotGate& g) { g.not_before = clock_->steady_ms() + 100'000; });
  for (const auto& [outcome, calls] : std::vector<std::pair<std::uint8_t, Calls>>{
           {0, {"crypto_open", "due", "ask conv-1"}},
           {3, {"crypto_open", "due", "ask conv-1"}},
           {5, {"crypto_open", "due", "ask conv-1", "history", "own", "snapshot 5"}},
       }) {
    FakeSteps s;
    s.due = true;
    s.rejoin = outcome;
    round_after(s, false);
    EXPECT_EQ(s.calls, calls) << int(outcome);
  }
  // A target of another account is no target: the ask is only marked.
  rejoin_target_set(RejoinTarget{"someone else", "conv-1"});
  FakeSteps other;
  other.due = true;
  round_after(other, false);
  EXPECT_EQ(other.calls, (Calls{"crypto_open", "due", "mark", "history", "own", "snapshot 255"}));
}

TEST_F(LiveRoundAfter, MissingOwnConversationQuietsTheUpkeepForTenMinutes) {
  FakeSteps s;
  s.own = false;
  round_after(s, false);
  EXPECT_EQ(s.calls, (Calls{"crypto_open", "due", "history", "own", "snapshot_due"}));
  ASSERT_TRUE(own_missing_at("me").has_value());

  clock_->advance(599'000);
  FakeSteps quiet;
  round_after(quiet, false);
  EXPECT_EQ(quiet.calls, Calls{"crypto_open"});

  clock_->advance(1'000);
  FakeSteps later;
  later.own = true;
  round_after(later, false);
  EXPECT_EQ(later.calls, (Calls{"crypto_open", "due", "history", "own", "snapshot 255"}));

  FakeSteps history_fails;
  history_fails.due = true;
  history_fails.history = md::fail("broken");
  clock_->advance(30'000);
  round_after(history_fails, false);
  EXPECT_EQ(history_fails.calls, (Calls{"crypto_open", "due", "mark", "history"}));
}

// The loop with a scripted sync.
class LiveRoundLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    md::set_clock(std::make_shared<md::ManualClock>(1'700'000'000'000, 100));  // 2 s -> 20 ms, 30 s -> 300 ms
    test_hooks::round_tables_reset();
  }
  void TearDown() override {
    if (handle_) handle_->stop();
    md::set_clock(nullptr);
  }

  void start(std::function<Result<RoundOutcome>(int)> script) {
    RoundLoopConfig config;
    config.live = live_;
    config.news = news_;
    config.runtime = &rt_;
    config.sync = [this, script]() -> Result<RoundOutcome> { return script(rounds_++); };
    config.after = [this]() -> std::unique_ptr<RoundAfterSteps> {
      ++afters_;
      return nullptr;
    };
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
