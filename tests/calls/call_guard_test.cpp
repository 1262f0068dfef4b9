// The identity guard over the walkie-talkie room and the running call, the talk release and
// the microphone step, through a calls interface that writes down what it was told.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "calls/calls_port.hpp"
#include "calls/recording_calls_port.hpp"

using namespace melvok_desktop::calls;
using calls_test::RecordingCallsPort;
using Log = std::vector<std::string>;

namespace {

const std::string kHeld = "0f8e2a34-1b2c-4d5e-8f90-a1b2c3d4e5f6";
const std::string kClear = "1f8e2a34-1b2c-4d5e-8f90-a1b2c3d4e5f6";

// Nobody is held except in kHeld; the chats asked are written down.
struct Check {
  // Chats in the order they were asked, so a test can also tell that a chat was not asked at all.
  std::vector<std::string> asked;
  std::set<std::string> held{kHeld};
  // The returned function answers true for a chat that may go on and false for a held one. It
  // keeps a pointer to this Check, so the Check has to outlive it, and later changes to held show
  // in its answers.
  ChatGroupCheck fn() {
    return [this](std::string_view chat) {
      asked.emplace_back(chat);
      return !held.contains(std::string(chat));
    };
  }
};

TEST(BlockedChatGuard, WithNoRoomAndNoCallNothingChanges) {
  RecordingCallsPort port;
  Check check;
  blocked_chat_guard(port, check.fn());
  EXPECT_TRUE(port.log.empty());
  // Without a room or a call there is no chat to ask about, so the crypto state is left alone too.
  EXPECT_TRUE(check.asked.empty());
}

TEST(BlockedChatGuard, AHeldRoomStopsTheTalk) {
  RecordingCallsPort port;
  // The arguments are the chat, whether the room is connected and whether a talk is running. The
  // serial returned names this room in the log lines below.
  const auto serial = port.radio_put(kHeld, true, true);
  Check check;
  blocked_chat_guard(port, check.fn());
  const auto n = std::to_string(serial);
  // The order matters here: the flag goes down first, then the talk state stops, then the
  // microphone is switched off, and the room is released last.
  EXPECT_EQ(port.log, (Log{"clear " + n + " false", "talk_stop", "mic room" + n + " track off", "release room" + n}));
  EXPECT_FALSE(port.radio->clear);
  EXPECT_FALSE(port.radio->talking);
  EXPECT_EQ(port.radio->press_time, 0);

  // Cleared again once nobody is held.
  check.held.clear();
  // Emptied so that the next comparison sees the second pass alone.
  port.log.clear();
  blocked_chat_guard(port, check.fn());
  // Only the flag comes back. The talk that was stopped is not started again, so no microphone
  // line follows.
  EXPECT_EQ(port.log, (Log{"clear " + n + " true"}));
  EXPECT_TRUE(port.radio->clear);
}

TEST(BlockedChatGuard, RoomCases) {
  struct Case {
    const char* what;
    const std::string* chat;
    bool connected;
    bool talking;
    Log expected;  // "N" stands for the room's serial
  };
  const std::vector<Case> cases = {
      {"held, not talking", &kHeld, true, false, {"clear N false"}},
      {"held, talking, not connected", &kHeld, false, true, {"clear N false", "talk_stop"}},
      {"clear, talking", &kClear, true, true, {"clear N true"}},
  };
  for (const auto& c : cases) {
    RecordingCallsPort port;
    const auto n = std::to_string(port.radio_put(*c.chat, c.connected, c.talking));
    Check check;
    blocked_chat_guard(port, check.fn());
    // The table is const and the serial is known only once the room exists, so the placeholder is
    // filled in on a copy.
    Log expected = c.expected;
    for (auto& line : expected) {
      // Replaces the first capital N only, which is enough because a line names the room at most
      // once. With serial 4, "clear N false" becomes "clear 4 false".
      if (auto at = line.find('N'); at != std::string::npos) line.replace(at, 1, n);
    }
    EXPECT_EQ(port.log, expected) << c.what;
    // A talk survives the guard only in the clear chat. In the held chat it is off afterwards,
    // whether it had been running or not.
    EXPECT_EQ(port.radio->talking, c.talking && *c.chat == kClear) << c.what;
  }
}

TEST(BlockedChatGuard, ARoomReplacedMeanwhileKeepsItsOwnFlag) {
  RecordingCallsPort port;
  const auto old_serial = port.radio_put(kHeld, true, true);
  std::uint64_t new_serial = 0;
  // The swap happens inside the check, that is, after the guard has picked the old room and before
  // it acts on the answer.
  auto check = [&](std::string_view chat) {
    // While the crypto state is asked, the room is left and another one joined.
    new_serial = port.radio_put(kClear, true, true);
    return chat != kHeld;
  };
  blocked_chat_guard(port, check);
  // The flag is written with the serial the guard started from, so the port does not apply it to
  // the new room. The missing "talk_stop" shows that the guard also leaves the new room's talk
  // running.
  EXPECT_EQ(port.log, (Log{"clear " + std::to_string(old_serial) + " false"}));
  EXPECT_EQ(port.radio->serial, new_serial);
  EXPECT_TRUE(port.radio->clear);
  EXPECT_TRUE(port.radio->talking);
}

TEST(BlockedChatGuard, CallsByPhase) {
  struct Case {
    CallPhase phase;
    const std::string* chat;
    bool ended;
  };
  const std::vector<Case> cases = {
      {CallPhase::incoming, &kHeld, false},  // it only rings here
      {CallPhase::outgoing, &kHeld, true},   {CallPhase::connecting, &kHeld, true},
      {CallPhase::active, &kHeld, true},     {CallPhase::active, &kClear, false},
      {CallPhase::outgoing, &kClear, false},
  };
  for (const auto& c : cases) {
    RecordingCallsPort port;
    const auto serial = port.call_put(*c.chat, "room-1", c.phase);
    Check check;
    blocked_chat_guard(port, check.fn());
    const std::string phase(call_phase_word(c.phase));
    if (c.ended) {
      // A call that is ended gets the reason "blocked" under its own serial, and the slot is empty
      // afterwards.
      EXPECT_EQ(port.log, (Log{"finish " + std::to_string(serial) + " blocked"})) << phase;
      EXPECT_FALSE(port.slot) << phase;
    } else {
      // A call that may go on is not touched: no line is logged and the slot keeps it.
      EXPECT_TRUE(port.log.empty()) << phase;
      EXPECT_TRUE(port.slot) << phase;
    }
    // A ringing call's chat is not even asked.
    EXPECT_EQ(check.asked.size(), c.phase == CallPhase::incoming ? 0u : 1u) << phase;
  }
}

TEST(RadioRelease, OnlyATalkIsReleased) {
  RecordingCallsPort port;
  radio_release_now(port);  // no room
  EXPECT_TRUE(port.log.empty());

  port.radio_put(kClear, true, false);
  radio_release_now(port);  // not talking
  EXPECT_TRUE(port.log.empty());

  port.radio_put(kClear, false, true);
  radio_release_now(port);  // not connected: the talk state only
  EXPECT_EQ(port.log, (Log{"talk_stop"}));
  EXPECT_FALSE(port.radio->talking);

  port.log.clear();
  const auto m = std::to_string(port.radio_put(kClear, true, true));
  // A connected room whose microphone track does not exist yet. The release takes the same steps,
  // and the log says "no-track" in place of "track".
  port.radio->track = false;
  radio_release_now(port);
  EXPECT_EQ(port.log, (Log{"talk_stop", "mic room" + m + " no-track off", "release room" + m}));
}

TEST(RadioMicApply, NothingWithoutAConnectedRoom) {
  RecordingCallsPort port;
  // First without any room, then with a room that is not connected although a talk is running.
  // Neither may reach the microphone.
  radio_mic_apply(port);
  port.radio_put(kClear, false, true);
  radio_mic_apply(port);
  EXPECT_TRUE(port.log.empty());
  // The same room with its talk still on, so connecting is the one thing that changed, and the
  // microphone now goes on.
  port.radio->connected = true;
  radio_mic_apply(port);
  EXPECT_EQ(port.log, (Log{"mic room" + std::to_string(port.radio->serial) + " track on"}));
}

// Microphone changes from several threads never overlap.
class CountingPort final : public RecordingCallsPort {
 public:
  // inside is the number of threads within radio_mic_set at this moment, most the highest such
  // number seen, and sets the number of finished changes.
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::atomic<int> sets{0};
  std::optional<RadioMic> radio_mic_read() override {
    // A room is reported on each read, so no apply stops early for want of one.
    RadioMic mic;
    mic.room = std::make_shared<calls_test::TestRoom>("r");
    return mic;
  }
  void radio_mic_set(const RadioMic&) override {
    const int now = ++inside;
    int seen = most.load();
    // Raises most to now unless it is already as high. A failed exchange reloads seen with the
    // current value, so the loop needs no body and ends once another thread has stored an equal or
    // larger number.
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    // Holds the step open for a millisecond, long enough for a thread that is not kept out to be
    // counted inside as well.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    --inside;
    ++sets;
  }
};

TEST(RadioMicApply, OneChangeAtATime) {
  CountingPort port;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) radio_mic_apply(port);
    });
  }
  for (auto& t : threads) t.join();
  // Four threads with five applies each make 20 changes: waiting for one's turn must not drop a
  // change.
  EXPECT_EQ(port.sets.load(), 20);
  EXPECT_EQ(port.most.load(), 1);
}

TEST(CallsPortNone, KnowsNoCallAndDoesNothing) {
  auto port = calls_port_none();
  ASSERT_TRUE(port);
  EXPECT_FALSE(port->call_slot());
  EXPECT_FALSE(port->call_current());
  EXPECT_FALSE(port->radio_room());
  EXPECT_FALSE(port->radio_mic_read());
  EXPECT_FALSE(port->radio_talk_stop().stopped);
  EXPECT_TRUE(port->media_keys().empty());
  EXPECT_TRUE(port->ended_calls_take().empty());
  EXPECT_FALSE(port->media_key_derive("c", "room"));
  // The guard over it asks nothing.
  bool asked = false;
  // The assignment is also the return value, so the check would answer true if it were ever
  // called.
  blocked_chat_guard(*port, [&](std::string_view) { return asked = true; });
  EXPECT_FALSE(asked);
}

}  // namespace
