// The call signals of a batch handed to the calls interface after the round, the media keys
// derived again, and the identity checks that take the history lock themselves.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/secrets.hpp"
#include "calls/recording_calls_port.hpp"
#include "melvok-crypto/lib/groups/harness.hpp"
#include "messages/call_signals_handle.hpp"
#include "messages/history_file.hpp"
#include "messages/locked_readers.hpp"
#include "messages/messenger.hpp"
#include "service/fake_key_store.hpp"
#include "service/session.hpp"
#include "support/temp_dir.hpp"

namespace md = melvok_desktop;
namespace mc = md::calls;
using calls_test::RecordingCallsPort;
using Log = std::vector<std::string>;
using nlohmann::json;

namespace {

// The tests with a RecordingCallsPort and this clock pass the time in, so the age limits can be
// tested to the millisecond without waiting.
constexpr std::int64_t kNow = 1'700'000'000'000;
const std::string kChat = "0f8e2a34-1b2c-4d5e-8f90-a1b2c3d4e5f6";
const std::string kOther = "1f8e2a34-1b2c-4d5e-8f90-a1b2c3d4e5f6";
const std::string kGroup = "2f8e2a34-1b2c-4d5e-8f90-a1b2c3d4e5f6";

// The age is in milliseconds before kNow, and a negative one puts the signal in the future. The
// last two parameters are own and then video, the reverse of their order in CallSignal.
mc::CallSignal signal(const std::string& chat, const char* action, const char* call_id, std::int64_t age = 0,
                      bool own = false, bool video = false) {
  return mc::CallSignal{chat, action, call_id, kNow - age, video, own};
}

// kGroup is the one group; the chats asked are counted.
struct Groups {
  int asked = 0;
  // The function returned points back to this object to count, so the object must outlive the call
  // that uses it.
  md::messages::ChatIsGroup fn() {
    return [this](std::string_view chat) {
      ++asked;
      return chat == kGroup;
    };
  }
};

void handle(RecordingCallsPort& port, const std::vector<mc::CallSignal>& signals, Groups& groups) {
  md::messages::call_signals_handle(port, signals, groups.fn(), kNow);
}

TEST(CallSignalsHandle, ARingBecomesTheIncomingCallOrIsAnsweredBusy) {
  RecordingCallsPort port;
  Groups groups;
  // The last argument marks the ring as video, which the log shows as a suffix.
  handle(port, {signal(kChat, "ring", "c1", 0, false, true)}, groups);
  EXPECT_EQ(port.log, (Log{"ring " + kChat + " c1 video"}));
  ASSERT_TRUE(port.slot);
  EXPECT_EQ(port.slot->phase, mc::CallPhase::incoming);

  // While that rings, a ring from another chat is answered busy; the same ring again does nothing.
  port.log.clear();
  // Both signals are in one batch, with the foreign ring first. One busy in the log and c1 still
  // in the slot show that neither signal disturbed the ringing call.
  handle(port, {signal(kOther, "ring", "c7"), signal(kChat, "ring", "c1")}, groups);
  EXPECT_EQ(port.log, (Log{"busy " + kOther + " c7"}));
  EXPECT_EQ(port.slot->call_id, "c1");
}

TEST(CallSignalsHandle, EndSignalsEndTheCallWithTheirReason) {
  struct Case {
    mc::CallPhase phase;
    mc::CallSignal signal;
    const char* reason;
  };
  // The reason depends on the signal and the phase. A cancel counts as missed even while
  // connecting; an accept from an own device means the call was answered elsewhere. A new ring in
  // the same chat ends an incoming call as missed but a connecting one as failed.
  const std::vector<Case> cases = {
      {mc::CallPhase::outgoing, signal(kChat, "decline", "c1"), "declined"},
      {mc::CallPhase::outgoing, signal(kChat, "busy", "c1"), "busy"},
      {mc::CallPhase::incoming, signal(kChat, "cancel", "c1"), "missed"},
      {mc::CallPhase::connecting, signal(kChat, "cancel", "c1"), "missed"},
      {mc::CallPhase::active, signal(kChat, "hangup", "c1"), "hung_up"},
      {mc::CallPhase::incoming, signal(kChat, "accept", "c1", 0, true), "elsewhere"},
      {mc::CallPhase::incoming, signal(kChat, "ring", "c2"), "missed"},      // replaced by a new ring
      {mc::CallPhase::connecting, signal(kChat, "ring", "c2"), "failed"},    // likewise
  };
  for (const auto& c : cases) {
    RecordingCallsPort port;
    Groups groups;
    // Each case gets a fresh port, and the finish line must name the serial that call_put gave.
    const auto serial = port.call_put(kChat, "c1", c.phase);
    handle(port, {c.signal}, groups);
    ASSERT_FALSE(port.log.empty()) << c.signal.action;
    // Looks at the first entry alone, because a replacing ring also logs its own ring after the
    // finish.
    EXPECT_EQ(port.log[0], "finish " + std::to_string(serial) + " " + c.reason) << c.signal.action;
  }
}

TEST(CallSignalsHandle, AReplacedCallGivesWayToTheNewRing) {
  RecordingCallsPort port;
  Groups groups;
  port.call_put(kChat, "c1", mc::CallPhase::incoming);
  handle(port, {signal(kChat, "ring", "c2")}, groups);
  // The old call is finished before the new one rings, so the slot is free by then. The finish
  // names serial 1, and the new call gets 2.
  EXPECT_EQ(port.log, (Log{"finish 1 missed", "ring " + kChat + " c2"}));
  ASSERT_TRUE(port.slot);
  EXPECT_EQ(port.slot->call_id, "c2");
  EXPECT_EQ(port.slot->serial, 2u);
}

TEST(CallSignalsHandle, AnAcceptMakesThePlacedCallActive) {
  RecordingCallsPort port;
  Groups groups;
  port.call_put(kChat, "c1", mc::CallPhase::outgoing);
  // This accept is not from an own device: it is the other side answering the placed call.
  handle(port, {signal(kChat, "accept", "c1")}, groups);
  EXPECT_EQ(port.log, (Log{"accepted 1"}));
  EXPECT_EQ(port.slot->phase, mc::CallPhase::active);
}

TEST(CallSignalsHandle, GroupCallsComeWithTheirRingAndGoWithTheirCancel) {
  RecordingCallsPort port;
  Groups groups;
  // Ring and cancel arrive in one batch and are worked through in order. The group call becomes
  // known before it rings, and it is withdrawn before the ringing call is finished as missed.
  handle(port, {signal(kGroup, "ring", "g1"), signal(kGroup, "cancel", "g1")}, groups);
  EXPECT_EQ(port.log, (Log{"group_gain " + kGroup + " g1", "ring " + kGroup + " g1 group", "group_lose " + kGroup,
                           "finish 1 missed"}));
  EXPECT_FALSE(port.slot);

  // A ring that no longer rings says no group call is going on; a direct chat has none.
  port.log.clear();
  // At 45 seconds the ring is too old to count, so neither group_gain nor ring is logged. The
  // cancel in a direct chat with no call going on has nothing to end.
  handle(port, {signal(kGroup, "ring", "g2", 45'000), signal(kChat, "cancel", "c1")}, groups);
  EXPECT_TRUE(port.log.empty());

  // During a call a group's ring only makes the group call known.
  port.call_put(kChat, "c1", mc::CallPhase::active);
  // The active call is in another chat, yet the group's ring is not answered busy as a direct one
  // would be: the log has just the gain.
  handle(port, {signal(kGroup, "ring", "g3")}, groups);
  EXPECT_EQ(port.log, (Log{"group_gain " + kGroup + " g3"}));
}

TEST(CallSignalsHandle, OnlyTheActionsThatNeedItAskForTheGroup) {
  RecordingCallsPort port;
  Groups groups;
  port.call_put(kChat, "c1", mc::CallPhase::outgoing);
  // The id c9 belongs to no current call. These three actions have to be settled without a lookup,
  // so the counter stays at 0.
  handle(port, {signal(kChat, "busy", "c9"), signal(kChat, "decline", "c9"), signal(kChat, "ptt", kChat.c_str())},
         groups);
  EXPECT_EQ(groups.asked, 0);
  // These four need to know whether the chat is a group, even for an unknown call, and each asks
  // exactly once.
  handle(port, {signal(kChat, "ring", "c9"), signal(kChat, "hangup", "c9"), signal(kChat, "cancel", "c9"),
                signal(kChat, "accept", "c9")},
         groups);
  EXPECT_EQ(groups.asked, 4);
}

TEST(CallSignalsHandle, PushToTalkOnAirElsewhereWithinSixtySeconds) {
  RecordingCallsPort port;
  Groups groups;
  // The limit is exclusive: 59,999 ms is still on air and 60,000 ms is not. The own signal is
  // skipped, and one dated a second ahead counts as fresh. Push-to-talk does not take the call
  // slot.
  handle(port,
         {signal(kChat, "ptt", kChat.c_str(), 59'999), signal(kOther, "ptt", kOther.c_str(), 60'000),
          signal(kGroup, "ptt", kGroup.c_str(), 0, true), signal(kGroup, "ptt", kGroup.c_str(), -1'000)},
         groups);
  EXPECT_EQ(port.log, (Log{"on_air " + kChat, "on_air " + kGroup}));
  EXPECT_FALSE(port.slot);
}

TEST(CallSignalsHandle, MediaKeysThatMovedAreSetAgain) {
  RecordingCallsPort port;
  Groups groups;
  // Each held key is derived again even though the batch is empty. c1 gets a new key and is set,
  // ptt derives to the same key and is left alone, and c3 derives to nothing, so its old key stays
  // in use.
  port.keys = {{1, kChat, "c1", "old-call-key"}, {2, kGroup, "ptt", "ptt-key"}, {3, kOther, "c3", "k3"}};
  port.derived = {{"c1", "new-call-key"}, {"ptt", "ptt-key"}};  // c3 cannot be derived
  handle(port, {}, groups);
  EXPECT_EQ(port.log, (Log{"derive " + kChat + " c1", "key_set 1 new-call-key", "derive " + kGroup + " ptt",
                           "derive " + kOther + " c3"}));
}

TEST(CallSignalsHandle, TheNoCallFormTakesEverythingQuietly) {
  // The port without calls must accept the same signals, including a group's cancel, and still
  // report no current call.
  auto port = mc::calls_port_none();
  Groups groups;
  md::messages::call_signals_handle(*port, {signal(kChat, "ring", "c1"), signal(kGroup, "cancel", "g1")}, groups.fn(),
                                    kNow);
  EXPECT_FALSE(port->call_current());
}

// --- With the Messenger: the group read from the history, the check from the crypto state.

const md::service::Session kSession{"3d9a1c2e-4b5f-4a6d-8e7f-90a1b2c3d4e5", "7b2c3d4e-5f60-4718-a9b0-c1d2e3f4a5b6",
                                    "access", "refresh"};

TEST(CallSignalsHandle, TheMessengerFormReadsGroupsFromTheHistory) {
  melvok_test::TempDir dir;
  melvok_test::FakeKeyStore store;
  store.put(md::kEntryStorageKey, std::string(64, 'b'));
  const md::DataLayout layout(dir.path());
  md::messages::Messenger m;
  // The group appears under "joined" and not among the conversations, so its kind has to be found
  // there as well.
  const json h = {{"conversations", json::array({{{"id", kChat}, {"kind", "direct"}}})},
                  {"joined", {{kGroup, {{"kind", "group"}}}}}};
  ASSERT_TRUE(md::messages::history_save(layout, store.keys(), h));
  RecordingCallsPort port;
  // Fresh by the service's clock now.
  md::messages::call_signals_handle(port, {mc::CallSignal{kGroup, "ring", "g1", md::now_ms(), false, false}}, m,
                                    layout, store.keys());
  EXPECT_EQ(port.log, (Log{"group_gain " + kGroup + " g1", "ring " + kGroup + " g1 group"}));
}

TEST(ChatGroupCheck, TrueWhenNobodyIsHeldFalseWhenSomeoneIsOrNothingCanBeRead) {
  using namespace groups_test;
  World world;
  Device& a1 = world.add("user-a", "dev-a1");
  Device& b1 = world.add("user-b", "dev-b1");
  ok(melvok_crypto::group_create(a1.h(), kGroup, melvok_crypto::GroupSeed{{"user-a"}, false}), "create");
  const std::vector<std::string> chosen = {"user-b"};
  const auto out = ok(melvok_crypto::group_add_members(a1.h(), kGroup, std::vector<Bytes>{b1.key_package()}, chosen), "add");
  // Delivers the addition, so that A1's group really has user-b in it before the checks below look
  // at its members.
  commit_round(a1, out, {}, {&b1}, kGroup);

  melvok_test::TempDir dir;
  melvok_test::FakeKeyStore store;
  const md::DataLayout layout(dir.path());
  md::messages::Messenger m;
  m.crypto = a1.h();  // the store this device opened

  // No session: the crypto state is not handed out.
  EXPECT_FALSE(md::messages::chat_group_check(m, layout, store.keys(), kGroup));

  // With a session stored, the crypto state is handed out. Nobody is verified yet, but strict is
  // still off, so the group passes.
  store.put("session", md::service::session_to_json(kSession));
  EXPECT_TRUE(md::messages::chat_group_check(m, layout, store.keys(), kGroup));
  EXPECT_FALSE(md::messages::chat_group_check(m, layout, store.keys(), kChat));  // no such group
  {
    // The lock on the state ends with this block, so the check that follows does not run while it
    // is held here.
    auto guard = melvok_crypto::state_lock(a1.h());
    guard.app().strict = true;
    ok(melvok_crypto::state_save(guard), "save");
  }
  EXPECT_FALSE(md::messages::chat_group_check(m, layout, store.keys(), kGroup));  // the other person is not verified

  // The guard after the round ends a placed call in that chat and leaves the ringing one.
  RecordingCallsPort port;
  // The group is blocked at this point, because strict is on and user-b is unverified. The
  // incoming call gets serial 1 and the active one serial 2, so the log line proves which of them
  // was ended.
  port.call_put(kGroup, "g1", mc::CallPhase::incoming);
  md::messages::blocked_chat_guard(port, m, layout, store.keys());
  EXPECT_TRUE(port.log.empty());
  port.call_put(kGroup, "g2", mc::CallPhase::active);
  md::messages::blocked_chat_guard(port, m, layout, store.keys());
  EXPECT_EQ(port.log, (Log{"finish 2 blocked"}));
}

}  // namespace
