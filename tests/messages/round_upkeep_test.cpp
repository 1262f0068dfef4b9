// The upkeep after each sync round: the early ends, the snapshot gate, the rejoin ask and the
// quiet time after the own conversation was found missing; and the tables being each
// program's own.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "messages/round_upkeep.hpp"

namespace md = melvok_desktop;
using namespace md::messages;
using md::Result;

namespace {

// The upkeep's steps, recorded.
class FakeSteps : public RoundAfterSteps {
 public:
  // The defaults describe a linked account on which each step succeeds and no rejoin ask is due. A
  // test changes only what it is about.
  Result<std::filesystem::path> dir = std::filesystem::path("/data");
  Result<std::string> user = std::string("me");
  bool due = false;
  // 255 is also the outcome that snapshot_run receives in a run that sent no ask.
  std::uint8_t rejoin = 255;
  md::Status history;
  bool own = true;
  Messenger the_messenger;
  std::vector<std::string> calls;
  bool unlocked_during_call = false;

  void note(std::string what) {
    if (the_messenger.mutex.try_lock()) {
      unlocked_during_call = true;
      the_messenger.mutex.unlock();
    }
    calls.push_back(std::move(what));
  }
  // This and messenger() are not recorded, so a run that ends for want of a data folder leaves an
  // empty list.
  Result<std::filesystem::path> data_dir() override { return dir; }
  Messenger& messenger() override { return the_messenger; }
  // The result is the account's id, under which the memory looks up its gate, rejoin target and
  // missing note.
  Result<std::string> crypto_open(MessengerLock&, const std::filesystem::path&) override {
    note("crypto_open");
    return user;
  }
  bool rejoin_ask_due(const std::string&) override {
    note("due");
    return due;
  }
  void rejoin_ask_mark(const std::string&, bool on) override { note(on ? "mark" : "unmark"); }
  // The record includes the conversation, so a test sees which target was asked for.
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
  // The outcome is written as a number, so the record shows what the ask handed on.
  void snapshot_run(const std::filesystem::path&, std::uint8_t outcome) override { note("snapshot " + std::to_string(outcome)); }
  void snapshot_due(const std::string&) override { note("snapshot_due"); }
};

using Calls = std::vector<std::string>;

class RoundUpkeep : public ::testing::Test {
 protected:
  // Gate and quiet time are measured on this clock, so the tests step through minutes without
  // waiting.
  void SetUp() override {
    clock_ = std::make_shared<md::ManualClock>(1'700'000'000'000, 1000);
    md::set_clock(clock_);
  }
  void TearDown() override { md::set_clock(nullptr); }
  // The full name is needed because this method hides the function of the same name.
  void round_after(FakeSteps& steps, bool again) { md::messages::round_after(memory_, steps, again); }

  std::shared_ptr<md::ManualClock> clock_;
  // Made anew for each test, but kept across the runs within one, which is how an earlier run
  // affects a later one.
  RoundMemory memory_;
};

TEST_F(RoundUpkeep, EndsSilentlyOnEarlyFailuresAndAfterAgain) {
  FakeSteps no_dir;
  no_dir.dir = md::fail("no home");
  round_after(no_dir, false);
  EXPECT_TRUE(no_dir.calls.empty());

  FakeSteps not_linked;
  not_linked.user = md::fail("not linked");
  round_after(not_linked, false);
  EXPECT_EQ(not_linked.calls, Calls{"crypto_open"});

  FakeSteps again;
  // When another round is to follow, the run ends once the crypto store is open, before it asks
  // whether a rejoin is due.
  round_after(again, true);
  EXPECT_EQ(again.calls, Calls{"crypto_open"});
}

TEST_F(RoundUpkeep, OpenGateRunsTheSnapshotThenClosesForThirtySeconds) {
  FakeSteps s;
  // The ask is due but no target is set, so it is only marked. The snapshot then gets 255.
  s.due = true;
  round_after(s, false);
  EXPECT_EQ(s.calls, (Calls{"crypto_open", "due", "mark", "history", "own", "snapshot 255"}));
  EXPECT_FALSE(s.unlocked_during_call);

  // The first run closed the gate for 30 seconds. After 29 it is still shut, and with no ask due
  // the run stops there.
  clock_->advance(29'000);
  FakeSteps closed;
  round_after(closed, false);  // gate closed, no ask due
  EXPECT_EQ(closed.calls, (Calls{"crypto_open", "due"}));

  // 29,000 + 1,000 = 30,000 ms: the gate is open again at exactly the end of its time.
  clock_->advance(1'000);
  FakeSteps open;
  round_after(open, false);
  EXPECT_EQ(open.calls, (Calls{"crypto_open", "due", "history", "own", "snapshot 255"}));

  // Once the gate is done, time no longer opens it: 60 seconds are twice the usual wait, and still
  // nothing runs.
  memory_.snapshot_gate_with("me", [](SnapshotGate& g) { g.done = true; });
  clock_->advance(60'000);
  FakeSteps done;
  round_after(done, false);
  EXPECT_EQ(done.calls, (Calls{"crypto_open", "due"}));
}

TEST_F(RoundUpkeep, ClosedGateWithATargetAsksForTheRejoin) {
  memory_.rejoin_target_set(RejoinTarget{"me", "conv-1"});
  // Shuts the gate for 100 seconds, so a snapshot in the runs below can only come from the ask.
  memory_.snapshot_gate_with("me", [&](SnapshotGate& g) { g.not_before = clock_->steady_ms() + 100'000; });
  // Outcomes 0 and 3 end the run after the ask. Outcome 5 goes on to the history and hands the 5
  // to the snapshot in spite of the closed gate.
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
  memory_.rejoin_target_set(RejoinTarget{"someone else", "conv-1"});
  // The clock has not moved, so the gate is still shut. It is the due ask, marked though not sent,
  // that lets history and snapshot run.
  FakeSteps other;
  other.due = true;
  round_after(other, false);
  EXPECT_EQ(other.calls, (Calls{"crypto_open", "due", "mark", "history", "own", "snapshot 255"}));
}

TEST_F(RoundUpkeep, MissingOwnConversationQuietsTheUpkeepForTenMinutes) {
  FakeSteps s;
  // With the own conversation missing, the snapshot is only noted as due and not run, and the time
  // is remembered for the account.
  s.own = false;
  round_after(s, false);
  EXPECT_EQ(s.calls, (Calls{"crypto_open", "due", "history", "own", "snapshot_due"}));
  ASSERT_TRUE(memory_.own_missing_at("me").has_value());

  // After 599 of the 600 seconds the run still ends right after opening the store, without even
  // asking whether a rejoin is due.
  clock_->advance(599'000);
  FakeSteps quiet;
  round_after(quiet, false);
  EXPECT_EQ(quiet.calls, Calls{"crypto_open"});

  // At exactly 600 seconds the quiet time is over and the full run returns.
  clock_->advance(1'000);
  FakeSteps later;
  later.own = true;
  round_after(later, false);
  EXPECT_EQ(later.calls, (Calls{"crypto_open", "due", "history", "own", "snapshot 255"}));

  FakeSteps history_fails;
  history_fails.due = true;
  history_fails.history = md::fail("broken");
  // Gets past the 30 seconds for which the run before closed the gate.
  clock_->advance(30'000);
  round_after(history_fails, false);
  // The mark is set before the history is loaded, so it stays when loading fails. The own
  // conversation is then not looked for and no snapshot is made.
  EXPECT_EQ(history_fails.calls, (Calls{"crypto_open", "due", "mark", "history"}));
}

// Two programs in one process keep their own tables: one program's closed gate and missing
// own conversation leave the other's upkeep as it was.
TEST_F(RoundUpkeep, EachMemoryKeepsItsOwnTables) {
  FakeSteps first;
  first.own = false;
  round_after(first, false);
  EXPECT_EQ(first.calls, (Calls{"crypto_open", "due", "history", "own", "snapshot_due"}));

  RoundMemory other;
  FakeSteps second;
  // Same account and same moment as the first run. With shared tables the quiet time would end
  // this run after crypto_open.
  md::messages::round_after(other, second, false);
  EXPECT_EQ(second.calls, (Calls{"crypto_open", "due", "history", "own", "snapshot 255"}));
  EXPECT_FALSE(other.own_missing_at("me").has_value());
  EXPECT_TRUE(memory_.own_missing_at("me").has_value());
}

// Steps that hand their record over when their run is done.
struct RecordedSteps : FakeSteps {
  // Only a reference is kept, so the vector has to outlive the steps.
  explicit RecordedSteps(std::vector<Calls>& runs) : runs(runs) {}
  // The base part is destroyed after this body, so calls is still whole here.
  ~RecordedSteps() override { runs.push_back(calls); }
  std::vector<Calls>& runs;
};

// The loop's upkeep makes fresh steps for every run, over the one memory it keeps.
TEST_F(RoundUpkeep, UpkeepMakesStepsForEachRunOverItsMemory) {
  // Without a memory or without a maker of steps there is no upkeep to call, and the result is
  // empty.
  EXPECT_FALSE(round_upkeep(nullptr, [] { return std::unique_ptr<RoundAfterSteps>(); }));
  EXPECT_FALSE(round_upkeep(std::make_shared<RoundMemory>(), nullptr));

  auto memory = std::make_shared<RoundMemory>();
  std::vector<Calls> runs;
  int made = 0;
  auto after = round_upkeep(memory, [&]() -> std::unique_ptr<RoundAfterSteps> {
    if (++made == 2) return nullptr;  // a run without steps is skipped
    auto steps = std::make_unique<RecordedSteps>(runs);
    // Each run would find the conversation missing, but only the first gets far enough to look.
    steps->own = false;
    return steps;
  });
  ASSERT_TRUE(after);
  after(false);
  after(false);
  after(false);  // quiet: the first run's note is in the kept memory
  EXPECT_EQ(made, 3);
  // Three calls but two records, as the second had no steps. Both records are there already
  // because the steps are destroyed by the time a run returns.
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0], (Calls{"crypto_open", "due", "history", "own", "snapshot_due"}));
  EXPECT_EQ(runs[1], Calls{"crypto_open"});
  // The upkeep shares this memory and does not copy it, so its notes can be read from outside.
  EXPECT_TRUE(memory->own_missing_at("me").has_value());
}

}  // namespace
