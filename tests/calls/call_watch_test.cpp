// The call watch on the manual clock: the ring and connect limits of each phase at their
// boundaries, the "cancel" of an outgoing ring, a watch that meets a call already answered or
// ended, and the walkie-talkie channel's talk limit and idle end on a room of the hub.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.hpp"
#include "calls/call_end.hpp"
#include "calls/call_watch.hpp"
#include "calls/calls_state.hpp"
#include "calls/radio_slot.hpp"
#include "rtc/fake/hub.hpp"
#include "support/waiting.hpp"

namespace {

namespace md = melvok_desktop;
namespace mc = melvok_desktop::calls;
using namespace std::chrono_literals;

constexpr const char* kChat = "0b6a8c8e-1d2f-4a3b-9c4d-5e6f7a8b9c0d";
constexpr const char* kOwnDevice = "me.d0";

class CallWatch : public ::testing::Test {
 protected:
  void SetUp() override { md::set_clock(clock_); }
  void TearDown() override { md::set_clock(std::make_shared<md::SystemClock>()); }

  void watch() { mc::call_watch_with(calls_, cancel_); }

  std::optional<mc::CallPhase> phase() {
    std::lock_guard lock(calls_.shared->mutex);
    if (!calls_.shared->call) return std::nullopt;
    return calls_.shared->call->phase;
  }
  std::vector<std::string> reasons() {
    std::lock_guard lock(calls_.shared->mutex);
    std::vector<std::string> out;
    for (const auto& e : calls_.shared->ended_calls) out.push_back(e.reason);
    return out;
  }

  std::shared_ptr<md::ManualClock> clock_ = std::make_shared<md::ManualClock>();
  mc::Calls calls_;
  std::vector<std::pair<std::string, std::string>> cancels_;
  // Runs inside the watch while it sends the "cancel", before the end.
  std::function<void()> during_cancel_;
  mc::RingCancel cancel_ = [this](std::string_view chat, std::string_view call_id) {
    cancels_.emplace_back(chat, call_id);
    if (during_cancel_) during_cancel_();
  };
};

// How the test brings the call to the phase the case is about; the phase starts now.
enum class Start { incoming, outgoing, connecting, active };

TEST_F(CallWatch, EachPhaseKeepsItsLimitAndEndsJustOverIt) {
  struct Case {
    Start setup;
    bool group;
    std::int64_t kept_ms;  // still going on at this age
    std::int64_t over_ms;  // the age of the second look
    const char* reason;    // "" : never ended
    bool cancel;
  };
  const Case cases[] = {
      {Start::incoming, false, 45'000, 45'001, "missed", false},
      {Start::incoming, true, 45'000, 45'001, "missed", false},
      {Start::outgoing, false, 45'000, 45'001, "no_answer", true},
      {Start::outgoing, true, 45'000, 45'001, "no_answer", true},
      {Start::connecting, false, 30'000, 30'500, "failed", false},
      {Start::connecting, true, 30'500, 3'600'000, "", false},
      {Start::active, false, 45'001, 36'000'000, "", false},
      {Start::active, true, 45'001, 36'000'000, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.setup) << " group " << c.group);
    calls_ = mc::Calls{};
    cancels_.clear();
    const bool placed = c.setup == Start::outgoing || c.setup == Start::active;
    const auto serial = mc::call_slot_make(calls_, mc::CallMaking{kChat, "room-1", placed, false, c.group});
    ASSERT_TRUE(serial);
    if (c.setup == Start::active) {
      ASSERT_TRUE(mc::call_accepted(calls_, *serial));
    }
    // Answered after ringing a while: the connect limit counts from the answer.
    if (c.setup == Start::connecting) {
      clock_->advance(40'000);
      std::lock_guard lock(calls_.shared->mutex);
      calls_.shared->call->phase = mc::CallPhase::connecting;
      calls_.shared->call->phase_since = mc::calls_now();
    }
    const auto before = phase();

    clock_->advance(c.kept_ms);
    watch();
    EXPECT_EQ(phase(), before) << "kept at " << c.kept_ms << " ms";
    EXPECT_TRUE(cancels_.empty());

    clock_->advance(c.over_ms - c.kept_ms);
    watch();
    if (*c.reason == '\0') {
      EXPECT_EQ(phase(), before) << "never ended by the watch";
      EXPECT_TRUE(reasons().empty());
    } else {
      EXPECT_FALSE(phase()) << "ended at " << c.over_ms << " ms";
      EXPECT_EQ(reasons(), std::vector<std::string>{c.reason});
    }
    using Sent = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(cancels_, (c.cancel ? Sent{{kChat, "room-1"}} : Sent{}));
  }
}

TEST_F(CallWatch, ASecondWatchFindsTheCallGone) {
  ASSERT_TRUE(mc::call_slot_make(calls_, mc::CallMaking{kChat, "room-1", true, false, false}));
  clock_->advance(46'000);
  // The other watch ends the call while this one sends its "cancel".
  during_cancel_ = [&] {
    during_cancel_ = nullptr;
    watch();
  };
  watch();
  EXPECT_EQ(cancels_.size(), 2u) << "both watches sent their cancel";
  EXPECT_EQ(reasons(), std::vector<std::string>{"no_answer"}) << "the call ended once";
  watch();
  EXPECT_EQ(cancels_.size(), 2u) << "no call, nothing sent";
}

TEST_F(CallWatch, ACallAnsweredOrReplacedDuringTheCancelIsNotEnded) {
  // The other side took the call while the cancel was on its way.
  auto serial = mc::call_slot_make(calls_, mc::CallMaking{kChat, "room-1", true, false, false});
  ASSERT_TRUE(serial);
  clock_->advance(46'000);
  during_cancel_ = [&] { mc::call_accepted(calls_, *serial); };
  watch();
  EXPECT_EQ(phase(), mc::CallPhase::active);
  EXPECT_TRUE(reasons().empty());

  // The call ended elsewhere and a new one rings here with the same chat.
  mc::call_finish(calls_, *serial, "ended");
  serial = mc::call_slot_make(calls_, mc::CallMaking{kChat, "room-2", true, false, false});
  clock_->advance(46'000);
  during_cancel_ = [&] {
    mc::call_finish(calls_, *serial, "declined");
    ASSERT_TRUE(mc::call_slot_make(calls_, mc::CallMaking{kChat, "room-3", false, false, false}));
  };
  watch();
  EXPECT_EQ(phase(), mc::CallPhase::incoming) << "the new call rings on";
  EXPECT_EQ(reasons(), (std::vector<std::string>{"ended", "declined"}));
}

// The channel's limits run on the real monotonic clock, as the channel stamps its instants.
class RadioWatch : public CallWatch {
 protected:
  // An open channel of the chat in a room of the hub (or a connecting one).
  void channel(bool open) {
    auto slot = std::make_shared<mc::RadioSlot>();
    slot->conversation = kChat;
    slot->identity_ok = true;
    slot->last_activity = std::chrono::steady_clock::now();
    if (open) {
      auto room = hub_.connector(kOwnDevice)->connect(std::string("wss://hub/rtc?room=ptt-") + kChat, "", {});
      ASSERT_TRUE(room);
      slot->open = mc::RadioMedia{std::make_shared<mc::RadioRoomHandle>(*room), nullptr, nullptr, nullptr, "me"};
    }
    std::lock_guard lock(calls_.shared->mutex);
    slot->serial = mc::serial_take_locked(*calls_.shared);
    calls_.shared->radio = std::move(slot);
  }
  template <class F>
  auto slot(F f) {
    std::lock_guard lock(calls_.shared->mutex);
    return f(calls_.shared->radio);
  }
  bool present() {
    return slot([](auto& s) { return s != nullptr; });
  }
  void idle_for(std::chrono::milliseconds gone) {
    slot([&](auto& s) {
      s->last_activity = std::chrono::steady_clock::now() - gone;
      return 0;
    });
  }

  md::rtc::fake::Hub hub_;
};

TEST_F(RadioWatch, ATalkEndsWhenItsWholeSecondsReachTheLimit) {
  channel(true);
  for (const auto& [talked, ends] : {std::pair{59'900ms, false}, std::pair{60'000ms, true}}) {
    slot([&](auto& s) {
      s->limit = 60;
      s->talking = true;
      s->own_claim = 1;
      s->talk_started = std::chrono::steady_clock::now() - talked;
      return 0;
    });
    watch();
    EXPECT_EQ(slot([](auto& s) { return s->talking; }), !ends) << talked.count();
    EXPECT_TRUE(present()) << "a talk's end keeps the channel";
  }
}

TEST_F(RadioWatch, AnIdleChannelIsLeftOnlyWhenNobodyElseIsOnAir) {
  channel(true);
  const auto ann = hub_.participant(std::string("ptt-") + kChat, "ann.phone");
  ASSERT_TRUE(ann->join());
  const std::string mic = ann->publish(md::rtc::TrackKind::audio, md::rtc::TrackSource::microphone, "mic");

  idle_for(1799s);
  watch();
  EXPECT_TRUE(present()) << "not idle long enough";
  idle_for(1801s);
  watch();
  EXPECT_TRUE(present()) << "somebody else is on air";
  ann->mute(mic, true);
  idle_for(1801s);
  watch();
  EXPECT_FALSE(present()) << "idle and quiet: left";
  EXPECT_TRUE(melvok_test::wait_until([&] { return hub_.open_rooms(kOwnDevice) == 0; })) << "its room is closed";
}

TEST_F(RadioWatch, AChannelNotConnectedYetIsNeverLeft) {
  channel(false);
  idle_for(7200s);
  watch();
  EXPECT_TRUE(present());
}

}  // namespace
