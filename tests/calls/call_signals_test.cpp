// Reading call signals out of message bodies, and what each signal does to the one call.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "calls/call_signals.hpp"

using namespace melvok_desktop::calls;
using nlohmann::json;

namespace {

// A fixed reading of the clock that is passed in as an argument, so ages and limits do not depend
// on when the test runs.
constexpr std::int64_t kNow = 1'700'000'000'000;
const std::string kChat = "0f8e2a34-1b2c-4d5e-8f90-a1b2c3d4e5f6";
// Differs from kChat in the first character only, so a comparison of just a part of the id could
// miss it.
const std::string kOther = "1f8e2a34-1b2c-4d5e-8f90-a1b2c3d4e5f6";

// Builds a well-formed envelope around the given call, so a test needs to spell out only the part
// it varies. A discarded value for `sent` means that the body gets no sentAt at all, which is
// different from one holding null.
json body_with(json call, json sent = 1234) {
  json body = {{"type", "call"}, {"v", 1}, {"call", std::move(call)}};
  if (!sent.is_discarded()) body["sentAt"] = std::move(sent);
  return body;
}

TEST(CallSignalRead, AGoodSignalCarriesEverything) {
  const auto read = call_signal_read(kChat, body_with({{"action", "ring"}, {"callId", "room-1"}, {"video", true}}), true, kNow);
  ASSERT_TRUE(read);
  // The fields are the chat, action, call id, sent time, video and whether the signal came from
  // this account; the last is handed in by the caller and not read from the body.
  EXPECT_EQ(*read, (CallSignal{kChat, "ring", "room-1", 1234, true, true}));
}

TEST(CallSignalRead, BodiesThatAreNoSignal) {
  // Good in itself, so the rows that use it can fail only because of what surrounds it.
  const json good_call = {{"action", "ring"}, {"callId", "room-1"}};
  struct Case {
    const char* what;
    json body;
  };
  // Each row spoils one thing. The length rows go one byte over what is allowed, 17 for the action
  // and 65 for the call id; the longest accepted values have their own test below.
  const std::vector<Case> cases = {
      {"not an object", json::array({1, 2})},
      {"no type", {{"call", good_call}}},
      {"another type", {{"type", "msg"}, {"call", good_call}}},
      {"type not a text", {{"type", 1}, {"call", good_call}}},
      {"no call", {{"type", "call"}}},
      {"call not an object", {{"type", "call"}, {"call", "ring"}}},
      {"action missing", body_with({{"callId", "room-1"}})},
      {"action not a text", body_with({{"action", 5}, {"callId", "room-1"}})},
      {"action empty", body_with({{"action", ""}, {"callId", "room-1"}})},
      {"action of 17 bytes", body_with({{"action", std::string(17, 'a')}, {"callId", "room-1"}})},
      {"call id missing", body_with({{"action", "ring"}})},
      {"call id empty", body_with({{"action", "ring"}, {"callId", ""}})},
      {"call id of 65 bytes", body_with({{"action", "ring"}, {"callId", std::string(65, 'c')}})},
      {"call id not a text", body_with({{"action", "ring"}, {"callId", json::array()}})},
  };
  for (const auto& c : cases) EXPECT_FALSE(call_signal_read(kChat, c.body, false, kNow)) << c.what;
}

TEST(CallSignalRead, LongestActionAndCallIdAreTaken) {
  // 16 and 64 bytes; a two-byte character counts as two.
  const std::string action = std::string(14, 'a') + "é";
  const auto read = call_signal_read(kChat, body_with({{"action", action}, {"callId", std::string(64, 'c')}}), false, kNow);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->action, action);
  EXPECT_EQ(read->call_id.size(), 64u);
  // Only 16 characters, but 15 + 2 = 17 bytes: a limit counted in characters would let this
  // through.
  EXPECT_FALSE(call_signal_read(kChat, body_with({{"action", std::string(15, 'a') + "é"}, {"callId", "c"}}), false, kNow));
}

TEST(CallSignalRead, VideoOnlyAsTheBooleanTrue) {
  // A wrong type under "video" does not spoil the signal; it is read as a call without video.
  for (const json& video : {json("true"), json(1), json(nullptr), json(false)}) {
    const auto read = call_signal_read(kChat, body_with({{"action", "ring"}, {"callId", "c"}, {"video", video}}), false, kNow);
    ASSERT_TRUE(read) << video.dump();
    EXPECT_FALSE(read->video) << video.dump();
  }
  const auto without = call_signal_read(kChat, body_with({{"action", "ring"}, {"callId", "c"}}), false, kNow);
  ASSERT_TRUE(without);
  EXPECT_FALSE(without->video);
}

TEST(CallSignalRead, SentTimeOrTheReadersClock) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    json sent;
    std::int64_t expected;
  };
  // Only a whole number that fits a signed 64-bit value is taken as the sent time, and a negative
  // one stays as it is. Anything else falls back to the reader's clock instead of rejecting the
  // signal. The row kMax + 1 fits only an unsigned number; a plain cast would make it hugely
  // negative.
  const std::vector<Case> cases = {
      {json(-5), -5},
      {json(kMax), kMax},
      {json(1.5), kNow},
      {json("1234"), kNow},
      {json(static_cast<std::uint64_t>(kMax) + 1), kNow},
      {json(true), kNow},
      {json(json::value_t::discarded), kNow},  // no sentAt at all
  };
  for (const auto& c : cases) {
    const auto read = call_signal_read(kChat, body_with({{"action", "hangup"}, {"callId", "c"}}, c.sent), false, kNow);
    ASSERT_TRUE(read) << c.sent.dump();
    EXPECT_EQ(read->sent, c.expected) << c.sent.dump();
  }
}

// The reader does not check the word against a list. Unknown words pass here and are ignored only
// by call_signal_decide.
TEST(CallSignalRead, TheActionWordIsCarriedAsItStands) {
  const auto read = call_signal_read(kChat, body_with({{"action", "Dance"}, {"callId", "c"}}), false, kNow);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->action, "Dance");
}

// --- Decisions.

struct Slot {
  const std::string* chat;
  const char* call_id;
  CallPhase phase;
};

// One row of the decision table. An empty slot means that no call is held. The age is in
// milliseconds and is turned into a sent time in the loop; a negative age stands for a sender
// whose clock runs ahead.
struct DecideCase {
  const char* what;
  std::optional<Slot> slot;
  const char* action;
  const std::string* chat;
  const char* call_id;
  bool from_own;
  bool group;
  std::int64_t age;
  CallDecision expected;
};

// A decision without arguments means that nothing is to be done.
const CallDecision kIgnore{};
const CallDecision kRing{CallDecisionKind::ring, ""};
const CallDecision kBusy{CallDecisionKind::busy, ""};
const CallDecision kAccepted{CallDecisionKind::accepted, ""};
// In both helpers the reason belongs to the call already held; replace is expected where a new
// ring takes that call's place.
CallDecision end(const char* reason) { return {CallDecisionKind::end, reason}; }
CallDecision replace(const char* reason) { return {CallDecisionKind::replace, reason}; }

constexpr auto In = CallPhase::incoming;
constexpr auto Out = CallPhase::outgoing;
constexpr auto Conn = CallPhase::connecting;
constexpr auto Act = CallPhase::active;

TEST(CallSignalDecide, TheTable) {
  // A signal acts only when the chat, the call id and the phase all fit. Signals of the own
  // account settle nothing but a call still ringing here. A ring counts while it is under 45,000
  // ms old: 44,999 rings and 45,000 is ignored. During another call a fresh one-to-one ring is
  // answered busy, unless it comes from the chat of a call that is ringing or connecting, which it
  // replaces; a group ring is ignored. In groups one member's hang-up or accept leaves the call as
  // it is.
  const std::vector<DecideCase> cases = {
      // Another device of this account settles a call that rings here.
      {"own ring of the ringing call", Slot{&kChat, "c1", In}, "ring", &kChat, "c1", true, false, 0, end("elsewhere")},
      {"own decline", Slot{&kChat, "c1", In}, "decline", &kChat, "c1", true, false, 0, end("elsewhere")},
      {"own accept", Slot{&kChat, "c1", In}, "accept", &kChat, "c1", true, true, 0, end("elsewhere")},
      {"own accept, old ring", Slot{&kChat, "c1", In}, "accept", &kChat, "c1", true, false, 90'000, end("elsewhere")},
      {"own accept of another call", Slot{&kChat, "c1", In}, "accept", &kChat, "c2", true, false, 0, kIgnore},
      {"own accept, not ringing here", Slot{&kChat, "c1", Out}, "accept", &kChat, "c1", true, false, 0, kIgnore},
      {"own accept, connecting", Slot{&kChat, "c1", Conn}, "accept", &kChat, "c1", true, false, 0, kIgnore},
      {"own cancel", Slot{&kChat, "c1", In}, "cancel", &kChat, "c1", true, false, 0, kIgnore},
      {"own hangup", Slot{&kChat, "c1", Act}, "hangup", &kChat, "c1", true, false, 0, kIgnore},
      {"own ring, no call", std::nullopt, "ring", &kChat, "c1", true, false, 0, kIgnore},
      // Decline, accept, busy of the call placed here.
      {"decline", Slot{&kChat, "c1", Out}, "decline", &kChat, "c1", false, false, 0, end("declined")},
      {"decline of another call", Slot{&kChat, "c1", Out}, "decline", &kChat, "c2", false, false, 0, kIgnore},
      {"decline in another chat", Slot{&kChat, "c1", Out}, "decline", &kOther, "c1", false, false, 0, kIgnore},
      {"decline while active", Slot{&kChat, "c1", Act}, "decline", &kChat, "c1", false, false, 0, kIgnore},
      {"accept", Slot{&kChat, "c1", Out}, "accept", &kChat, "c1", false, false, 0, kAccepted},
      {"accept in a group", Slot{&kChat, "c1", Out}, "accept", &kChat, "c1", false, true, 0, kIgnore},
      {"accept while active", Slot{&kChat, "c1", Act}, "accept", &kChat, "c1", false, false, 0, kIgnore},
      {"busy", Slot{&kChat, "c1", Out}, "busy", &kChat, "c1", false, false, 0, end("busy")},
      {"busy while active", Slot{&kChat, "c1", Act}, "busy", &kChat, "c1", false, false, 0, kIgnore},
      {"busy without a call", std::nullopt, "busy", &kChat, "c1", false, false, 0, kIgnore},
      // Cancel and hang-up.
      {"cancel of the ringing call", Slot{&kChat, "c1", In}, "cancel", &kChat, "c1", false, false, 0, end("missed")},
      {"cancel of a ringing group call", Slot{&kChat, "c1", In}, "cancel", &kChat, "c1", false, true, 0, end("missed")},
      {"cancel while connecting", Slot{&kChat, "c1", Conn}, "cancel", &kChat, "c1", false, false, 0, end("missed")},
      {"cancel while connecting, group", Slot{&kChat, "c1", Conn}, "cancel", &kChat, "c1", false, true, 0, kIgnore},
      {"cancel while active", Slot{&kChat, "c1", Act}, "cancel", &kChat, "c1", false, false, 0, kIgnore},
      {"cancel of another call", Slot{&kChat, "c1", In}, "cancel", &kChat, "c2", false, false, 0, kIgnore},
      {"hangup while connecting", Slot{&kChat, "c1", Conn}, "hangup", &kChat, "c1", false, false, 0, end("hung_up")},
      {"hangup while active", Slot{&kChat, "c1", Act}, "hangup", &kChat, "c1", false, false, 0, end("hung_up")},
      {"hangup of one member of a group", Slot{&kChat, "c1", Act}, "hangup", &kChat, "c1", false, true, 0, kIgnore},
      {"hangup while ringing", Slot{&kChat, "c1", In}, "hangup", &kChat, "c1", false, false, 0, kIgnore},
      {"hangup in another chat", Slot{&kChat, "c1", Act}, "hangup", &kOther, "c1", false, false, 0, kIgnore},
      // Rings.
      {"ring 45,000 ms old", std::nullopt, "ring", &kChat, "c1", false, false, 45'000, kIgnore},
      {"ring 44,999 ms old", std::nullopt, "ring", &kChat, "c1", false, false, 44'999, kRing},
      {"ring from the sender's future", std::nullopt, "ring", &kChat, "c1", false, false, -5'000, kRing},
      {"ring of a group, no call", std::nullopt, "ring", &kChat, "c1", false, true, 0, kRing},
      {"ring during an outgoing call", Slot{&kChat, "c1", Out}, "ring", &kOther, "c9", false, false, 0, kBusy},
      {"ring during an active call", Slot{&kChat, "c1", Act}, "ring", &kOther, "c9", false, false, 0, kBusy},
      {"new ring in the chat of the active call", Slot{&kChat, "c1", Act}, "ring", &kChat, "c9", false, false, 0, kBusy},
      {"ring of the active call again", Slot{&kChat, "c1", Act}, "ring", &kChat, "c1", false, false, 0, kIgnore},
      {"group ring during a call", Slot{&kChat, "c1", Act}, "ring", &kOther, "c9", false, true, 0, kIgnore},
      {"stale ring during a call", Slot{&kChat, "c1", Act}, "ring", &kOther, "c9", false, false, 45'000, kIgnore},
      {"the ringing call rings again", Slot{&kChat, "c1", In}, "ring", &kChat, "c1", false, false, 0, kIgnore},
      {"a new ring in the ringing chat", Slot{&kChat, "c1", In}, "ring", &kChat, "c2", false, false, 0, replace("missed")},
      {"a new ring while connecting", Slot{&kChat, "c1", Conn}, "ring", &kChat, "c2", false, false, 0, replace("failed")},
      {"a ring from elsewhere while ringing", Slot{&kChat, "c1", In}, "ring", &kOther, "c2", false, false, 0, kBusy},
      {"a ring from elsewhere while connecting", Slot{&kChat, "c1", Conn}, "ring", &kOther, "c2", false, false, 0, kBusy},
      {"a group ring while ringing", Slot{&kChat, "c1", In}, "ring", &kOther, "c2", false, true, 0, kIgnore},
      // Other words.
      {"ptt during a call", Slot{&kChat, "c1", Act}, "ptt", &kChat, "c1", false, false, 0, kIgnore},
      {"an unknown word", Slot{&kChat, "c1", Out}, "dance", &kChat, "c1", false, false, 0, kIgnore},
      {"Ring with a capital", std::nullopt, "Ring", &kChat, "c1", false, false, 0, kIgnore},
  };
  for (const auto& c : cases) {
    std::optional<CallSlotView> slot;
    // The last field is 7 in every row, and no expected decision depends on it.
    if (c.slot) slot = CallSlotView{*c.slot->chat, c.slot->call_id, c.slot->phase, 7};
    // An age of 44,999 gives a sent time of 1,699,999,955,001.
    const CallSignal signal{*c.chat, c.action, c.call_id, kNow - c.age, false, c.from_own};
    // The signal itself does not say whether the chat is a group, so the caller supplies that
    // separately.
    EXPECT_EQ(call_signal_decide(slot, signal, c.group, kNow), c.expected) << c.what;
  }
}

TEST(CallSignalDecide, AgesThatOverflowStaySensible) {
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  // Sent at the smallest possible time. If the subtraction wrapped around, the age could come out
  // negative, and the ring would pass for one from the sender's future and be let through.
  const CallSignal ancient{kChat, "ring", "c1", kMin, false, false};
  EXPECT_EQ(call_signal_decide(std::nullopt, ancient, false, kNow), kIgnore);
  // The true difference is too large for 64 bits, so the age stops at the largest value.
  EXPECT_EQ(call_signal_age(kMin, kNow), kMax);
  // The same at the other end: -kNow - kMax lies below the smallest value and stops there.
  EXPECT_EQ(call_signal_age(kMax, -kNow), kMin);
  EXPECT_EQ(call_signal_age(kNow - 10, kNow), 10);
}

TEST(CallSignalDecide, WhichActionsAskForTheGroup) {
  // These are the actions whose outcome in the table above can differ between a group and a
  // one-to-one chat. Decline and busy are decided without it, so the caller need not look the
  // group up for them.
  for (const char* action : {"ring", "hangup", "cancel", "accept"}) EXPECT_TRUE(call_action_needs_group(action)) << action;
  for (const char* action : {"decline", "busy", "ptt", "other"}) EXPECT_FALSE(call_action_needs_group(action)) << action;
}

}  // namespace
