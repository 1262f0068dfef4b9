// The calls record's operations on `Calls` itself: serials, the slot, the brief, the end of a
// call with its record for the history, the people of a room, the group calls joined again,
// the timing of the active-call check, and muting and answering without a call.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/clock.hpp"
#include "calls/call_end.hpp"
#include "calls/call_ops.hpp"
#include "calls/calls_port_real.hpp"
#include "calls/calls_state.hpp"
#include "calls/tray_quit.hpp"
#include "calls/radio_slot.hpp"
#include "chat/ids.hpp"
#include "messages/call_signals_handle.hpp"
#include "rtc/fake/hub.hpp"
#include "shell/window_events.hpp"
#include "support/waiting.hpp"
#include "test_room.hpp"

namespace md = melvok_desktop;
namespace mc = melvok_desktop::calls;

namespace {

// Drives the calls' operations on a real `Calls`, with a clock moved by hand and an in-memory hub
// for the rooms. A test usually makes a call with ring() or place(), may give it a room with
// enter() or a channel with radio(), moves the clock, and reads the outcome from the slot view,
// the brief or the list of ended calls. Direct looks into the shared state take its mutex, and
// that lock is let go before the next operation is called. Several tests name serials as plain
// numbers, so the order in which calls are made matters.
constexpr const char* kChat = "0b6a8c8e-1d2f-4a3b-9c4d-5e6f7a8b9c0d";
constexpr const char* kGroup = "7f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0";

// GoogleTest builds a new fixture for each test, so serials begin at 1 again and no call is
// carried over. What lives outside the fixture, such as the clock and the quitting flag, has to be
// put back by hand.
class CallsState : public ::testing::Test {
 protected:
  // Without the manual clock the exact limits below, such as 1,999 ms against 2,000 ms, could not
  // be hit.
  void SetUp() override {
    md::set_clock(clock_);
  }
  // The clock is set for the whole process; a test run after this one would otherwise find time
  // standing still.
  void TearDown() override { md::set_clock(std::make_shared<md::SystemClock>()); }

  // The third field of CallMaking is what sets ring() apart from place(): false makes a call that
  // rings here, true one placed from here. A refused slot comes back as 0, which no call has,
  // since serials count from one.
  std::uint64_t ring(const std::string& chat, const std::string& room, bool group = false) {
    return mc::call_slot_make(calls_, mc::CallMaking{chat, room, false, false, group}).value_or(0);
  }
  std::uint64_t place(const std::string& chat, const std::string& room, bool group = false) {
    return mc::call_slot_make(calls_, mc::CallMaking{chat, room, true, false, group}).value_or(0);
  }
  // Puts a room part into the running call, as the session does when it entered the room.
  std::shared_ptr<calls_test::ListedRoom> enter(std::vector<std::string> identities, bool active) {
    // A call must already be in the slot, since it is dereferenced below without a check. The
    // returned room is the same object the call holds, so a test can watch its `closed` count
    // after the call has gone.
    auto room = std::make_shared<calls_test::ListedRoom>(std::move(identities));
    std::lock_guard lock(calls_.shared->mutex);
    mc::CallRoom part;
    part.room = room;
    // The own id is the user part alone; identities such as "me.d2" are recognised by it as the
    // user's own other devices.
    part.own_id = "me";
    part.mic = std::make_shared<calls_test::MemoTrack>();
    calls_.shared->call->room = std::move(part);
    // With `active` false the phase stays as the call was made and no connection time is set, so
    // the call would count no seconds.
    if (active) {
      calls_.shared->call->phase = mc::CallPhase::active;
      // Stamped from the manual clock, so a later advance() is exactly the connected time of the
      // call.
      calls_.shared->call->connected_at = mc::calls_now();
    }
    return room;
  }
  // A walkie-talkie channel of the chat in the slot (a new serial): open in a room of the hub
  // with a key provider of its own, or still connecting.
  std::uint64_t radio(const std::string& chat, std::string key, bool open) {
    // The slot is filled and its room joined before the lock is taken; the lock then covers just
    // the serial and the move into the shared state.
    auto slot = std::make_shared<mc::RadioSlot>();
    slot->conversation = chat;
    slot->media_key = std::move(key);
    if (open) {
      auto keys = std::make_shared<md::rtc::KeyProvider>();
      auto room = hub_.connector(kOwnDevice)->connect("wss://hub/rtc?room=ptt-" + chat, "", {keys});
      EXPECT_TRUE(room);
      // EXPECT_TRUE notes a failure but goes on, so the result is tested again before it is
      // dereferenced.
      if (room) slot->open = mc::RadioMedia{std::make_shared<mc::RadioRoomHandle>(*room), nullptr, nullptr, keys, "me"};
    }
    std::lock_guard lock(calls_.shared->mutex);
    // Calls and channels draw from one counter, which must be read and raised under the lock held
    // here.
    slot->serial = mc::serial_take_locked(*calls_.shared);
    calls_.shared->radio = std::move(slot);
    return calls_.shared->radio->serial;
  }
  // Works just for a channel made with `open` true; a connecting one has no media to take the
  // provider from.
  std::shared_ptr<md::rtc::KeyProvider> radio_keys() {
    std::lock_guard lock(calls_.shared->mutex);
    return calls_.shared->radio->open->key_provider;
  }
  // Runs the text through a fresh provider and reads index 0 back, so the expected bytes are made
  // the same way as the ones they are compared with.
  static std::optional<std::vector<std::uint8_t>> frame_key_of(std::string_view text) {
    md::rtc::KeyProvider keys;
    keys.set_shared_key(0, text);
    return keys.frame_key(0);
  }
  std::vector<mc::EndedCall> ended() {
    std::lock_guard lock(calls_.shared->mutex);
    return calls_.shared->ended_calls;
  }
  std::string last_reason() {
    std::lock_guard lock(calls_.shared->mutex);
    return calls_.shared->last_end_reason;
  }

  // The hub counts open rooms by this identity, so a count of 0 shows that the room was really
  // left.
  static constexpr const char* kOwnDevice = "me.d0";
  std::shared_ptr<md::ManualClock> clock_ = std::make_shared<md::ManualClock>();
  md::rtc::fake::Hub hub_;
  // Members are destroyed in reverse order, so the calls go before the hub whose rooms they may
  // hold.
  mc::Calls calls_;
};

// The refused second call takes no number: the call is 1, the channel after it 2 and the next call
// 3.
TEST_F(CallsState, SerialsCountFromOneAndAChannelBetweenCallsTakesOne) {
  EXPECT_EQ(place(kChat, "r1"), 1u);
  EXPECT_FALSE(mc::call_slot_make(calls_, mc::CallMaking{kChat, "r2", false, false, false}))
      << "a second call while one is in the slot";
  mc::call_finish(calls_, 1, "ended");
  EXPECT_EQ(radio(kChat, "", true), 2u);
  ASSERT_EQ(hub_.open_rooms(kOwnDevice), 1u);
  mc::radio_end(calls_);
  {
    std::lock_guard lock(calls_.shared->mutex);
    EXPECT_FALSE(calls_.shared->radio);
  }
  // The slot is empty as soon as radio_end() returns, but the room may be left a little later, so
  // this waits instead of asking once.
  EXPECT_TRUE(melvok_test::wait_until([&] { return hub_.open_rooms(kOwnDevice) == 0; })) << "the channel's room is left";
  EXPECT_EQ(ring(kChat, "r3"), 3u);
}

// Work that outlives its call still holds the old serial. Such a late write must neither touch the
// call now in the slot nor replace the reason kept from the first end, so "busy" appears nowhere.
TEST_F(CallsState, AWriteWithAnOldSerialChangesNothing) {
  const auto first = place(kChat, "r1");
  mc::call_finish(calls_, first, "ended");
  const auto second = place(kChat, "r2");
  ASSERT_NE(first, second);

  EXPECT_FALSE(mc::call_accepted(calls_, first));
  mc::call_finish(calls_, first, "busy");
  const auto slot = mc::call_slot_view(calls_);
  ASSERT_TRUE(slot);
  EXPECT_EQ(slot->serial, second);
  EXPECT_EQ(slot->phase, mc::CallPhase::outgoing);
  EXPECT_EQ(ended().size(), 1u) << "only the first call's own end is recorded";
  EXPECT_EQ(last_reason(), "ended");

  EXPECT_TRUE(mc::call_accepted(calls_, second));
  EXPECT_EQ(mc::call_slot_view(calls_)->phase, mc::CallPhase::active);
}

TEST_F(CallsState, BriefFollowsTheCall) {
  EXPECT_FALSE(mc::call_brief(calls_));
  const auto serial = place(kGroup, "r1", true);
  auto brief = mc::call_brief(calls_);
  ASSERT_TRUE(brief);
  EXPECT_EQ(*brief, (mc::CallBrief{kGroup, "outgoing", 0, false, true, false, false}));
  // Thirty seconds of waiting come before the call is accepted; they must not show up in the count
  // below, which would then read 42.
  clock_->advance(30'000);
  EXPECT_EQ(mc::call_brief(calls_)->seconds, 0u) << "never active: no seconds";
  ASSERT_TRUE(mc::call_accepted(calls_, serial));
  // Seconds are whole and rounded down: 12,500 ms after the call was accepted gives 12.
  clock_->advance(12'500);
  brief = mc::call_brief(calls_);
  EXPECT_EQ(brief->phase_word, "active");
  EXPECT_EQ(brief->seconds, 12u);
}

TEST_F(CallsState, TheEndIsRecordedOnceWithItsSecondsAndPeople) {
  // A call of two, 61.9 s connected: 61 seconds, no people; its room is closed afterwards.
  place(kChat, "r1");
  auto room = enter({"u1.d1"}, true);
  clock_->advance(61'900);
  {
    // The person noted here must not reach the record: for a call of two the list of people stays
    // empty, as the chat already tells who it was.
    std::lock_guard lock(calls_.shared->mutex);
    calls_.shared->pictures["u1"] = mc::CallPicture{};
    calls_.shared->call->people = {"u1"};
  }
  mc::call_finish(calls_, 1, "hung_up");
  // The slot is already empty, so this second end adds no record and "hung_up" remains the last
  // reason.
  mc::call_finish(calls_, 1, "lost");
  auto list = ended();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], (mc::EndedCall{kChat, "r1", {}, 61, true, "hung_up"}));
  EXPECT_EQ(last_reason(), "hung_up");
  {
    std::lock_guard lock(calls_.shared->mutex);
    EXPECT_TRUE(calls_.shared->pictures.empty());
    EXPECT_FALSE(calls_.shared->call);
    EXPECT_TRUE(calls_.shared->last_end_at);
  }
  // Leaving the room happens after call_finish() has returned; the loop gives it up to 400 times
  // 25 ms, ten seconds, and stops at the first close.
  for (int i = 0; i < 400 && room->closed.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_EQ(room->closed.load(), 1) << "the after-call task leaves the room";

  // A group call rung here, never entered: 0 seconds, its own people only.
  ring(kGroup, "r2", true);
  {
    std::lock_guard lock(calls_.shared->mutex);
    calls_.shared->call->people = {"u7"};
  }
  mc::call_finish(calls_, 2, "missed");
  EXPECT_EQ(ended().back(), (mc::EndedCall{kGroup, "r2", {"u7"}, 0, false, "missed"}));

  // A group call: the people seen before and those in the room at the end, each once.
  place(kGroup, "r3", true);
  // Of these three, "u2" is new, "u1" is already in the list set below and "me.d2" is the user's
  // own device. The earlier people keep their places and the new one follows: u1, u9, u2.
  enter({"u2.d1", "u1.d1", "me.d2"}, true);
  {
    std::lock_guard lock(calls_.shared->mutex);
    calls_.shared->call->people = {"u1", "u9"};
  }
  mc::call_finish(calls_, 3, "ended");
  EXPECT_EQ(ended().back().people, (std::vector<std::string>{"u1", "u9", "u2"}));

  // A new slot forgets when the last call ended.
  ring(kChat, "r4");
  std::lock_guard lock(calls_.shared->mutex);
  EXPECT_FALSE(calls_.shared->last_end_at);
}

// The list is full at 64 people. "late" is in the room when the call ends, yet is neither added
// nor put in another's place.
TEST_F(CallsState, AFullPeopleListTakesNobodyMore) {
  place(kGroup, "r1", true);
  enter({"late.d1"}, true);
  std::vector<std::string> full;
  for (int i = 0; i < 64; ++i) full.push_back("p" + std::to_string(i));
  {
    std::lock_guard lock(calls_.shared->mutex);
    calls_.shared->call->people = full;
  }
  mc::call_finish(calls_, 1, "ended");
  EXPECT_EQ(ended().back().people, full);

  std::vector<std::string> list{"a", "b"};
  const std::vector<std::string> more{"b", "c", "a", "c"};
  // Of b, c, a, c just the first c is new. It goes to the end, and the order already there is
  // kept, unlike the sorted list of room_people().
  mc::people_add(list, more);
  EXPECT_EQ(list, (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(CallsState, RoomPeopleAreUsersOtherThanMeSortedOnce) {
  // Two devices of u1 give one user; "me.d3" and "me" are both the user's own; "u0" has no device
  // part and still counts; "" and ".d4" have an empty user part and are dropped.
  calls_test::ListedRoom room({"u1.d1", "u1.d2", "me.d3", "u0", "", ".d4", "me"});
  EXPECT_EQ(mc::room_people(room, "me"), (std::vector<std::string>{"u0", "u1"}));
}

TEST_F(CallsState, EndAnyEndsWhateverRunsWithEnded) {
  // With no call in the slot this does nothing and leaves no record.
  mc::call_end_any(calls_);
  EXPECT_TRUE(ended().empty());
  ring(kChat, "r1");
  mc::call_end_any(calls_);
  ASSERT_EQ(ended().size(), 1u);
  EXPECT_EQ(ended()[0].reason, "ended");
}

// The known room wins over the name offered: at 599 s "fresh" is ignored and "running" is joined.
TEST_F(CallsState, AGroupCallSeenWithinTenMinutesIsJoined) {
  mc::group_call_gain(calls_, kGroup, "running");
  clock_->advance(599'000);
  auto joined = mc::call_slot_place(calls_, kGroup, "fresh", false, true);
  ASSERT_TRUE(joined);
  EXPECT_EQ(joined->room_name, "running");
  EXPECT_EQ(mc::call_slot_place(calls_, kGroup, "other", false, true).error(), "in_a_call");
  mc::call_finish(calls_, joined->serial, "ended");

  // This brings the time since the sight to exactly 600 s, which is already too old. The call
  // joined at 599 s did not count as a new sight, or "running" would be joined again.
  clock_->advance(1'000);
  auto fresh = mc::call_slot_place(calls_, kGroup, "fresh", false, true);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->room_name, "fresh") << "600 s after the last sight the call is started anew";
  mc::call_finish(calls_, fresh->serial, "ended");

  // The same chat id is given a known room on purpose, so that what keeps it from being joined is
  // the call not being a group call.
  mc::group_call_gain(calls_, kChat, "direct-room");
  auto direct = mc::call_slot_place(calls_, kChat, "fresh2", false, false);
  EXPECT_EQ(direct->room_name, "fresh2") << "a call of two never joins a known group call";
}

// A check that is reported due counts as made, so asking changes the state: due at 2,000 ms, not
// again at once, nor at 5,999 ms, but at 6,000 ms.
TEST_F(CallsState, TheActiveCheckIsDueAfterTwoSecondsThenEveryFour) {
  ring(kGroup, "r1", true);
  clock_->advance(1'999);
  EXPECT_FALSE(mc::active_check_due(calls_));
  clock_->advance(1);
  auto due = mc::active_check_due(calls_);
  ASSERT_TRUE(due);
  EXPECT_EQ(due->chat, kGroup);
  EXPECT_EQ(due->serial, 1u);
  EXPECT_FALSE(mc::active_check_due(calls_));
  clock_->advance(3'999);
  EXPECT_FALSE(mc::active_check_due(calls_));
  clock_->advance(1);
  EXPECT_TRUE(mc::active_check_due(calls_));
  // The slot holds one call at a time, so this one must end before the next can be made.
  mc::call_finish(calls_, 1, "ended");

  ring(kChat, "r2");
  // Ten seconds are well past the first check at two, so time can't be what holds it back here or
  // in the placed call below.
  clock_->advance(10'000);
  EXPECT_FALSE(mc::active_check_due(calls_)) << "a call of two is never checked";
  mc::call_finish(calls_, 2, "ended");
  place(kGroup, "r3", true);
  clock_->advance(10'000);
  EXPECT_FALSE(mc::active_check_due(calls_)) << "only a call that rings here";
}

// A mute chosen before there is a microphone track is kept on the call, and the brief shows it.
TEST_F(CallsState, MutingBeforeTheRoomOnlySetsTheFlag) {
  mc::call_set_muted(calls_, true);  // no call: nothing
  EXPECT_FALSE(mc::call_brief(calls_));
  place(kChat, "r1");
  mc::call_set_muted(calls_, true);
  EXPECT_TRUE(mc::call_brief(calls_)->muted);
  enter({"u1.d1"}, true);
  // With a room present the change has to arrive in two places, the call's flag and the track, and
  // both are looked at.
  mc::call_set_muted(calls_, false);
  std::lock_guard lock(calls_.shared->mutex);
  EXPECT_FALSE(calls_.shared->call->muted);
  EXPECT_FALSE(calls_.shared->call->room->mic->muted());
  calls_.shared->call->muted = true;
}

// An empty context is enough, as both tries are refused with the same word: first the slot is
// empty, then it holds a call placed from here, which has nobody to answer.
TEST_F(CallsState, AnsweringNeedsACallThatRingsHere) {
  const mc::CallCtx none{};
  auto answer = mc::call_answer(calls_, none);
  EXPECT_EQ(answer.error(), "no_call");
  place(kChat, "r1");
  EXPECT_EQ(mc::call_answer(calls_, none).error(), "no_call");
  EXPECT_EQ(mc::call_slot_view(calls_)->phase, mc::CallPhase::outgoing) << "unchanged";
}

TEST_F(CallsState, QuittingFromTheTrayEndsTheCall) {
  md::shell::App app{md::shell::AppContext{}, {"melvok"}};
  ring(kChat, "r1");
  // An unknown menu word must leave both the call and the quitting flag as they were.
  mc::tray_quit_handle(app, calls_, "something-else");
  EXPECT_TRUE(mc::call_slot_view(calls_));
  EXPECT_FALSE(md::shell::quitting().load());
  mc::tray_quit_handle(app, calls_, "stay-quit");
  EXPECT_TRUE(md::shell::quitting().load());
  EXPECT_FALSE(mc::call_slot_view(calls_));
  ASSERT_EQ(ended().size(), 1u);
  EXPECT_EQ(ended()[0].reason, "ended");
  // The flag belongs to the process and not to the fixture; left true, it would be seen by later
  // tests.
  md::shell::quitting().store(false);
}

// The minute runs from the latest sight, not the first. Told at 0 s, refreshed silently at 59 s,
// and told again at 119 s, when the refreshed entry is 60 s old.
TEST_F(CallsState, TheWalkieTalkieOnAirElsewhereIsToldOncePerSpell) {
  std::vector<std::string> told;
  // The callback holds a reference to `told`, which is declared before the port and so outlives
  // it.
  auto port = mc::calls_port_real({calls_, mc::CallCtx{}, [&](std::string_view chat) { told.emplace_back(chat); }, {}, {}});
  port->on_air_elsewhere(kChat);
  clock_->advance(59'000);
  port->on_air_elsewhere(kChat);
  EXPECT_EQ(told, std::vector<std::string>{kChat}) << "a refreshed entry is not told again";
  clock_->advance(60'000);
  port->on_air_elsewhere(kChat);
  EXPECT_EQ(told.size(), 2u) << "an entry a minute old had gone";
  radio(kGroup, "", false);
  port->on_air_elsewhere(kGroup);
  EXPECT_EQ(told.size(), 2u) << "the open channel's own chat is not told";
  std::lock_guard lock(calls_.shared->mutex);
  // Not being told doesn't mean not being noted: the entry is kept for the open channel's chat
  // too.
  EXPECT_TRUE(calls_.shared->on_air_elsewhere.contains(kGroup));
}

TEST_F(CallsState, ThePortsKeysGoToTheirOwnCallOrChannel) {
  auto port = mc::calls_port_real({calls_, mc::CallCtx{}, {}, {}, {}});
  EXPECT_TRUE(port->media_keys().empty());
  const auto call = place(kChat, "room-1");
  auto provider = std::make_shared<md::rtc::KeyProvider>();
  {
    // The key is written straight into the call, past the provider, so the provider's count of
    // keys set is still 0 when the port's write comes.
    std::lock_guard lock(calls_.shared->mutex);
    calls_.shared->call->media_key = "call-key";
    calls_.shared->call->room = mc::CallRoom{};
    calls_.shared->call->room->key_provider = provider;
  }
  const auto channel = radio(kGroup, "radio-key", true);
  const auto channel_keys = radio_keys();
  // The call comes first and the channel second, the channel under the fixed room word "ptt"; the
  // comparison depends on that order.
  EXPECT_EQ(port->media_keys(), (std::vector<mc::MediaKeyHeld>{{call, kChat, "room-1", "call-key"},
                                                              {channel, kGroup, "ptt", "radio-key"}}));
  port->media_key_set(call, "new-call-key");
  port->media_key_set(channel, "new-radio-key");
  // No call or channel has this serial, so the key goes nowhere, as the unchanged count of one key
  // per provider confirms below.
  port->media_key_set(99, "nobody's");
  EXPECT_EQ(port->media_keys(), (std::vector<mc::MediaKeyHeld>{{call, kChat, "room-1", "new-call-key"},
                                                              {channel, kGroup, "ptt", "new-radio-key"}}));
  // Each room's provider took its own key once, at index 0, as the text stands.
  EXPECT_EQ(provider->generation(), 1u);
  EXPECT_EQ(provider->current_index(), 0);
  EXPECT_EQ(provider->frame_key(0), frame_key_of("new-call-key"));
  EXPECT_EQ(channel_keys->generation(), 1u);
  EXPECT_EQ(channel_keys->frame_key(0), frame_key_of("new-radio-key"));
  mc::radio_end(calls_);

  port->call_finish(call, "ended");
  auto taken = port->ended_calls_take();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].room_name, "room-1");
  // Taking empties the list, so a record is handed out once and can't be written into the history
  // twice.
  EXPECT_TRUE(port->ended_calls_take().empty()) << "taken whole";
}

// The sync's signals reach the real calls interface; one of another chat, or of another call
// in the call's own chat, leaves the call, its room and the history alone, whoever sent it,
// in every phase. The matching signal then acts, so the path itself is live.
TEST_F(CallsState, ASignalOfAnotherChatOrCallChangesNothing) {
  auto port = mc::calls_port_real({calls_, mc::CallCtx{}, {}, {}, {}});
  // The same moment serves as the time of sending and as the present, so a signal can't be passed
  // over for its age and the mismatch alone is tested.
  const std::int64_t now = 1'700'000'000'000;
  constexpr const char* kOther = "5a5a5a5a-0000-4000-8000-000000000001";
  constexpr const char* kOtherGroup = "6b6b6b6b-0000-4000-8000-000000000002";
  const auto is_group = [&](std::string_view chat) { return chat == kGroup || chat == kOtherGroup; };
  struct Phase {
    mc::CallPhase phase;
    const char* settles;  // the direct call's matching signal and the reason it ends with
    const char* reason;
  };
  // Each phase is paired with a signal that really ends a direct call in it. This proves that the
  // ignored signals before it took a path that works.
  const Phase phases[] = {
      {mc::CallPhase::incoming, "cancel", "missed"},
      {mc::CallPhase::outgoing, "decline", "declined"},
      {mc::CallPhase::connecting, "hangup", "hung_up"},
      {mc::CallPhase::active, "hangup", "hung_up"},
  };
  const char* const actions[] = {"accept", "decline", "cancel", "hangup", "busy", "dance"};
  // Two kinds of chat, four phases, six actions and two senders make 96 rounds, with two signals
  // in each.
  for (const bool group : {false, true}) {
    for (const auto& p : phases) {
      const std::string chat = group ? kGroup : kChat;
      const std::string other = group ? kOtherGroup : kOther;
      SCOPED_TRACE(chat + " " + std::string(mc::call_phase_word(p.phase)));
      const auto serial = p.phase == mc::CallPhase::incoming ? ring(chat, "room-1", group) : place(chat, "room-1", group);
      ASSERT_NE(serial, 0u);
      // Ringing calls have no room yet; the two later phases get a real one from the hub, so that
      // a room wrongly left would show in the count.
      const bool entered = p.phase != mc::CallPhase::incoming && p.phase != mc::CallPhase::outgoing;
      if (entered) {
        auto room = hub_.connector(kOwnDevice)->connect("wss://hub/rtc?room=room-1", "", {});
        ASSERT_TRUE(room);
        std::lock_guard lock(calls_.shared->mutex);
        calls_.shared->call->phase = p.phase;
        calls_.shared->call->room = mc::CallRoom{};
        calls_.shared->call->room->room = *room;
        calls_.shared->call->room->own_id = "me";
      }
      // The whole view is compared, so a change of serial or phase is caught as well as a lost
      // call.
      const auto before = mc::call_slot_view(calls_);
      for (const char* action : actions) {
        for (const bool own : {false, true}) {
          // Another chat's signal carries the call's own id too: an id is matched only within
          // its chat, whoever sent it.
          const std::vector<mc::CallSignal> signals{{other, action, "room-1", now, false, own},
                                                    {chat, action, "room-2", now, false, own}};
          md::messages::call_signals_handle(*port, signals, is_group, now);
          EXPECT_EQ(mc::call_slot_view(calls_), before) << action << (own ? ", own" : "");
        }
      }
      EXPECT_TRUE(ended().empty());
      EXPECT_EQ(hub_.open_rooms(kOwnDevice), entered ? 1u : 0u) << "the room is kept";

      if (!group) {
        md::messages::call_signals_handle(*port, {{chat, p.settles, "room-1", now, false, false}}, is_group, now);
        EXPECT_FALSE(mc::call_slot_view(calls_)) << p.settles;
        ASSERT_EQ(ended().size(), 1u);
        EXPECT_EQ(ended()[0].reason, p.reason);
      } else {
        // The group call is ended directly, since the table's settling signals hold for a call of
        // two.
        mc::call_finish(calls_, serial, "ended");
      }
      // The next round counts open rooms of the same device, so this one's must be gone first.
      EXPECT_TRUE(melvok_test::wait_until([&] { return hub_.open_rooms(kOwnDevice) == 0; }));
      std::lock_guard lock(calls_.shared->mutex);
      // The fixture is shared by all rounds; without this the next round would start with a record
      // in the list and fail its check for an empty one.
      calls_.shared->ended_calls.clear();
    }
  }
}

// Letters of either case pass, while one character too few or too many, a digit where a hyphen
// belongs, a letter past f, path text and an empty id do not.
TEST(CallIds, OnlyConversationIdsPass) {
  const std::pair<const char*, bool> cases[] = {
      {"0b6a8c8e-1d2f-4a3b-9c4d-5e6f7a8b9c0d", true},
      {"0B6A8C8E-1D2F-4A3B-9C4D-5E6F7A8B9C0D", true},
      {"0b6a8c8e-1d2f-4a3b-9c4d-5e6f7a8b9c0", false},
      {"0b6a8c8e-1d2f-4a3b-9c4d-5e6f7a8b9c0dd", false},
      {"0b6a8c8e11d2f-4a3b-9c4d-5e6f7a8b9c0d", false},
      {"0b6a8c8e-1d2f-4a3b-9c4d-5e6f7a8b9c0g", false},
      {"../../../../me/devices/xxxxxxxxxxxxxx", false},
      {"0b6a8c8e-1d2f-4a3b-9c4d-5e6f7a8b9?0d", false},
      {"", false},
  };
  for (const auto& [id, ok] : cases) EXPECT_EQ(md::chat::uuid_shaped(id), ok) << id;
}

// Known error words get a reason of their own; other text, down to a full sentence with a status
// number, falls back to "failed".
TEST(CallFailures, ReasonsFromErrorWords) {
  EXPECT_EQ(mc::call_failure_reason("call_full"), "full");
  EXPECT_EQ(mc::call_failure_reason("identity_held"), "blocked");
  EXPECT_EQ(mc::call_failure_reason("privacy_calls"), "failed");
  EXPECT_EQ(mc::call_failure_reason("the server gave no pass into the call (500)"), "failed");
}

// The text is compared byte for byte: no spaces, keys in alphabetical order on both levels
// whatever the order of the arguments, and the time as a number without quotes.
TEST(CallSignalText, CompactWithKeysInOrder) {
  EXPECT_EQ(mc::call_signal_text("room-1", "ring", true, 1700000000123),
            R"({"call":{"action":"ring","callId":"room-1","video":true},"sentAt":1700000000123,"type":"call","v":1})");
}

}  // namespace
