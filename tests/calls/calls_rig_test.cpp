// The calls of a computer linked to a simulated phone (Sam's), with Ada's and Bob's simulated
// phones as the other people: their call signals reach the real calls interface through the
// sync round, and the call commands go through the real dispatcher. The room pass and the
// active-call answers come from the service's scripts, so the requests are real and their
// answers chosen; the pass leads into a room of the in-process hub, installed as the room
// layer, where the call's session really connects.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "calls/call_ops.hpp"
#include "calls/calls.hpp"
#include "calls/calls_port.hpp"
#include "calls/call_end.hpp"
#include "calls/calls_state.hpp"
#include "test_room.hpp"
#include "chat/chat_list.hpp"
#include "chat/ids.hpp"
#include "live/ports.hpp"
#include "messages/messenger.hpp"
#include "rtc/fake/hub.hpp"
#include "service/devservice_process.hpp"
#include "support/instance_rig.hpp"
#include "support/waiting.hpp"

namespace md = melvok_desktop;
namespace mc = melvok_desktop::calls;
using nlohmann::json;

namespace {

using md::testing::rounds;

// Most tests call computer() first, because calls(), ctx(), signal() and slot() all go through
// pc_, which is null until then. Helpers that read the shared state lock its mutex themselves, so
// a test must not call them while it holds that lock; this is why the tests keep their own locks
// in small blocks.
class CallsRig : public ::testing::Test {
 protected:
  // The connector is installed before any computer exists, so a session started later finds the
  // hub as its room layer. The hub knows this computer by identity_, Sam's user id plus ".pc", and
  // the tests look for that name among a room's members.
  void SetUp() override {
    sam_ = rig_.service().control("POST", "/_test/sim/accounts", {{"displayName", "Sam"}});
    ada_ = rig_.service().control("POST", "/_test/sim/accounts", {{"displayName", "Ada"}});
    direct_ = sim(sam_, "chats", {{"kind", "direct"}, {"memberIds", {ada_["userId"]}}})["id"];
    identity_ = std::string(sam_["userId"]) + ".pc";
    md::rtc::connector_install(hub_.connector(identity_));
  }
  // The order matters. The duress view is left first, since it is set through a free function and
  // would otherwise last into the next test. Then the call is ended, and the wait lets its session
  // leave the room before the connector is taken away. A test that never made a computer has no
  // room open and passes the wait at once.
  void TearDown() override {
    md::chat::duress_leave();
    if (pc_) mc::call_end_any(calls());
    EXPECT_TRUE(melvok_test::wait_until([&] { return hub_.open_rooms(identity_) == 0; }));
    md::rtc::connector_install(nullptr);
  }

  json sim(const json& phone, const std::string& what, const json& body) {
    return rig_.sim(phone["deviceId"], what, body);
  }
  // Links a computer to Sam's phone. The rig keeps the instance and pc_ only points at it.
  md::testing::Instance& computer() {
    pc_ = &rig_.add_linked("pc", sam_["deviceId"]);
    return *pc_;
  }
  mc::Calls& calls() { return *pc_->state<mc::Calls>(); }
  mc::CallCtx ctx() { return mc::CallCtx{pc_->state<md::messages::Messenger>(), pc_->layout(), pc_->keys()}; }

  // A call signal from a phone into the chat, then the computer's rounds.
  void signal(const json& phone, const std::string& chat, const std::string& action, const std::string& call_id,
              bool video = false) {
    sim(phone, "send",
        {{"chat", chat}, {"kind", "call"},
         {"body", {{"v", 1}, {"type", "call"}, {"call", {{"action", action}, {"callId", call_id}, {"video", video}}}}}});
    rounds(*pc_, 2);
  }

  // Counts the requests made to this path so far, so tests take the number before a step and
  // compare the difference. The default path is the one the computer's call signals go out on;
  // other tails pick the extra requests around a call.
  std::size_t posts(const std::string& chat, const std::string& tail = "/mls/message") {
    return rig_.service().requests_to("/api/v1/conversations/" + chat + tail).size();
  }
  // A script answers one matching request unless told otherwise and is then used up. In
  // AnsweringARing the 409 therefore meets only the first accept, and the next accept gets through
  // to the service.
  void script(const std::string& chat, const std::string& tail, unsigned status, const json& body, int times = 1) {
    rig_.service().script({{"path", "/api/v1/conversations/" + chat + tail}, {"status", status}, {"body", body},
                           {"times", times}});
  }
  // The hub room is named after the chat, not after the call, so tests look for "call-" plus the
  // chat id in hub_.members() whatever the call id was.
  json pass_for(const std::string& chat) {
    return {{"url", "wss://hub/rtc?room=call-" + chat}, {"token", "tok"}, {"room", "call-" + chat}};
  }
  // Waits until the call's session entered its room; gives the room part's key provider and
  // own id as the session registered them.
  std::pair<std::shared_ptr<md::rtc::KeyProvider>, std::string> session_entered() {
    // The room part appears some time after the command has returned, so this polls, taking the
    // lock anew for each look and letting go of it in between.
    EXPECT_TRUE(melvok_test::wait_until([&] {
      std::lock_guard lock(calls().shared->mutex);
      return calls().shared->call && calls().shared->call->room;
    }));
    // The lock was released after the wait, so the call and its room are looked up again. If the
    // wait ran out or the call has ended since, the pair is empty and the caller's check of the
    // key provider fails instead of a null being followed.
    std::lock_guard lock(calls().shared->mutex);
    if (!calls().shared->call || !calls().shared->call->room) return {};
    return {calls().shared->call->room->key_provider, calls().shared->call->room->own_id};
  }
  // Passes the key text through a fresh provider at index 0, the index the tests read from the
  // session's provider, so that both sides are compared as finished frame keys.
  static std::optional<std::vector<std::uint8_t>> frame_key_of(std::string_view text) {
    md::rtc::KeyProvider keys;
    keys.set_shared_key(0, text);
    return keys.frame_key(0);
  }
  // Gives a copy made under the lock. Ends are appended, so back() is the latest one; it needs at
  // least one ended call, as back() on an empty list is undefined.
  std::vector<mc::EndedCall> ended() {
    std::lock_guard lock(calls().shared->mutex);
    return calls().shared->ended_calls;
  }
  std::optional<mc::CallSlotView> slot() { return mc::call_slot_view(calls()); }

  // Declared before the rig and therefore destroyed after it, so the hub is still there while the
  // rig and its instances go down.
  md::rtc::fake::Hub hub_;
  md::testing::Rig rig_;
  md::testing::Instance* pc_ = nullptr;
  std::string identity_;
  json sam_, ada_;
  std::string direct_;
};

}  // namespace

TEST_F(CallsRig, TheSyncActsOnTheSlotOfTheMatchingCall) {
  computer();
  const std::string r1 = *md::chat::random_uuid();
  signal(ada_, direct_, "ring", r1, true);
  // The last value is the slot's serial: the first call of a fresh computer gets 1.
  ASSERT_EQ(slot(), (mc::CallSlotView{direct_, r1, mc::CallPhase::incoming, 1}));
  {
    std::lock_guard lock(calls().shared->mutex);
    EXPECT_TRUE(calls().shared->call->video);
    EXPECT_FALSE(calls().shared->call->outgoing);
  }

  // The signal comes from the right person in the right chat and differs only in its call id, so
  // it shows that the id is what ties a cancel to the slot.
  signal(ada_, direct_, "cancel", *md::chat::random_uuid());
  EXPECT_TRUE(slot()) << "a cancel of another call changes nothing";
  signal(ada_, direct_, "cancel", r1);
  EXPECT_FALSE(slot());
  ASSERT_EQ(ended().size(), 1u);
  // The caller withdrew a ring nobody had answered, so it is filed as "missed". The hangup at the
  // end of this test, which meets an active call, gives "hung_up".
  EXPECT_EQ(ended()[0], (mc::EndedCall{direct_, r1, {}, 0, false, "missed"}));

  // A call placed here goes on to active when Ada takes it.
  const auto placed = mc::call_slot_place(calls(), direct_, *md::chat::random_uuid(), false, false);
  ASSERT_TRUE(placed);
  // The room name of the placed call serves as the call id in the signals, so Ada's accept has to
  // carry it to find the slot.
  signal(ada_, direct_, "accept", placed->room_name);
  ASSERT_TRUE(slot());
  EXPECT_EQ(slot()->phase, mc::CallPhase::active);
  {
    std::lock_guard lock(calls().shared->mutex);
    EXPECT_TRUE(calls().shared->call->connected_at);
  }

  // Bob rings meanwhile: he is told "busy", and the call goes on.
  const json bob = rig_.service().control("POST", "/_test/sim/accounts", {{"displayName", "Bob"}});
  const std::string with_bob = sim(sam_, "chats", {{"kind", "direct"}, {"memberIds", {bob["userId"]}}})["id"];
  // The new chat must reach the computer before Bob rings. For a chat whose group it does not
  // have, sending a signal fails with "not_in_chat_yet", and no busy could go out.
  sim(sam_, "step", json::object());
  rounds(*pc_, 2);
  sim(bob, "send", {{"chat", with_bob}, {"kind", "call"},
                    {"body", {{"v", 1}, {"type", "call"}, {"call", {{"action", "ring"}, {"callId", "bobs"}, {"video", false}}}}}});
  // Taken after Bob's send and before the computer's rounds, so his own ring is not counted and
  // the one extra post is the computer's answer.
  const std::size_t before = posts(with_bob);
  rounds(*pc_, 2);
  EXPECT_EQ(posts(with_bob), before + 1) << "the busy signal";
  ASSERT_TRUE(slot());
  // An equal serial shows that this is still the same slot, and not one that was ended and made
  // again.
  EXPECT_EQ(slot()->serial, placed->serial);

  signal(ada_, direct_, "hangup", placed->room_name);
  EXPECT_FALSE(slot());
  EXPECT_EQ(ended().back().reason, "hung_up");
  EXPECT_TRUE(ended().back().outgoing);
}

TEST_F(CallsRig, TheMediaKeyIsSetAgainOnlyWhenItChanged) {
  computer();
  const auto placed = mc::call_slot_place(calls(), direct_, *md::chat::random_uuid(), false, false);
  ASSERT_TRUE(placed);
  auto provider = std::make_shared<md::rtc::KeyProvider>();
  {
    // The room part is put in by hand and no session runs, so only the sync can set a key on this
    // provider. The "stale" key differs from whatever is derived, which makes the first batch
    // count as a change.
    std::lock_guard lock(calls().shared->mutex);
    mc::CallRoom part;
    part.key_provider = provider;
    part.own_id = sam_["userId"];
    calls().shared->call->room = std::move(part);
    calls().shared->call->media_key = "stale";
  }
  auto derived = mc::call_key_derive(ctx(), direct_, placed->room_name);
  ASSERT_TRUE(derived) << derived.error();
  EXPECT_EQ(derived->size(), 44u);
  // Same chat, other room name: the name goes into the derivation, so two calls in one chat do not
  // share a key.
  auto other = mc::call_key_derive(ctx(), direct_, "another room");
  ASSERT_TRUE(other);
  EXPECT_NE(*other, *derived);

  // A batch without any call signal derives the key again too.
  sim(ada_, "send", {{"chat", direct_}, {"text", "hello"}});
  rounds(*pc_, 2);
  {
    std::lock_guard lock(calls().shared->mutex);
    EXPECT_EQ(calls().shared->call->media_key, *derived);
  }
  // The foreign call id leaves the slot alone, but the signal still brings another batch and with
  // it another derivation. That one gives the key already in place, so the provider's generation
  // must stay at 1.
  signal(ada_, direct_, "busy", "not this call");
  EXPECT_EQ(provider->generation(), 1u) << "set once, for the change";
  EXPECT_EQ(provider->frame_key(0), frame_key_of(*derived));
}

TEST_F(CallsRig, TheDuressViewHidesAChatsRingAndItsWalkieTalkie) {
  computer();
  // The list given here does not contain direct_, and that is enough for the chat's signals to be
  // passed over.
  md::chat::duress_enter({"00000000-0000-4000-8000-000000000000"});
  signal(ada_, direct_, "ring", *md::chat::random_uuid());
  signal(ada_, direct_, "ptt", direct_);
  EXPECT_FALSE(slot());
  {
    std::lock_guard lock(calls().shared->mutex);
    EXPECT_TRUE(calls().shared->on_air_elsewhere.empty());
  }
  md::chat::duress_leave();
  // The same signal as before, now outside the duress view. It arrives this time, so the empty
  // result above came from the view and not from a signal that never works.
  signal(ada_, direct_, "ptt", direct_);
  {
    std::lock_guard lock(calls().shared->mutex);
    EXPECT_TRUE(calls().shared->on_air_elsewhere.contains(direct_));
  }
  signal(ada_, direct_, "ring", *md::chat::random_uuid());
  EXPECT_TRUE(slot());
}

TEST_F(CallsRig, StartingACallThroughTheCommands) {
  auto& pc = computer();
  // The conversation id becomes part of the request path, as posts() shows, so text that is not an
  // id is turned away before a call is made.
  EXPECT_EQ(pc.call("call_start", json{{"conversation", "../me"}}.dump()).error(), "bad_id");

  // The pass is refused: the ring and then a cancel went out, the call ended "failed".
  script(direct_, "/call/token", 403, {{"code", "privacy_calls"}});
  const std::size_t before = posts(direct_);
  // The two counters differ on purpose. Ring and cancel are both chat messages, which makes two
  // posts, but only the ring adds a request to "/call/signal", which makes one.
  const std::size_t rings_before = posts(direct_, "/call/signal");
  EXPECT_EQ(pc.call("call_start", json{{"conversation", direct_}}.dump()).error(), "privacy_calls");
  EXPECT_EQ(posts(direct_), before + 2);
  EXPECT_EQ(posts(direct_, "/call/signal"), rings_before + 1);
  EXPECT_FALSE(slot());
  ASSERT_EQ(ended().size(), 1u);
  EXPECT_EQ(ended()[0].reason, "failed");
  EXPECT_EQ(ended()[0].room_name.size(), 36u) << "call ids are UUIDs";
  EXPECT_EQ(hub_.connect_calls(), 0u) << "no session without a pass";

  // With a pass the session starts with the key this computer derived.
  script(direct_, "/call/token", 200, pass_for(direct_));
  const auto started = pc.call("call_start", json{{"conversation", direct_}, {"video", true}}.dump());
  ASSERT_TRUE(started.ok()) << started.error();
  ASSERT_TRUE(slot());
  {
    const auto [keys, own_id] = session_entered();
    ASSERT_TRUE(keys);
    EXPECT_EQ(hub_.connect_calls(), 1u);
    EXPECT_EQ(hub_.members("call-" + direct_), std::vector<std::string>{identity_});
    EXPECT_EQ(own_id, sam_["userId"]);
    // The expected key is derived anew from the slot's call id. Both sides of a call can reach the
    // same key only if they start from the same id, so the session must not use another name here.
    EXPECT_EQ(keys->frame_key(0), frame_key_of(*mc::call_key_derive(ctx(), direct_, slot()->call_id)));
    // Locked only now, because session_entered() and slot() above reach the same state under its
    // mutex. The block ends before the next command, which needs the state as well.
    std::lock_guard lock(calls().shared->mutex);
    EXPECT_TRUE(calls().shared->call->video);
  }
  EXPECT_EQ(pc.call("call_start", json{{"conversation", direct_}}.dump()).error(), "in_a_call");
  EXPECT_EQ(pc.call("call_ring_again").error(), "no_call") << "a call of two is not rung again";
  EXPECT_TRUE(pc.call("call_mute", json{{"on", true}}.dump()).ok());
  EXPECT_TRUE(mc::call_brief(calls())->muted);

  // Hanging up a call still ringing there withdraws it.
  const std::size_t before_end = posts(direct_);
  EXPECT_TRUE(pc.call("call_end").ok());
  EXPECT_FALSE(slot());
  EXPECT_EQ(posts(direct_), before_end + 1) << "the cancel";
  EXPECT_EQ(ended().back().reason, "ended");
  // call_end returns once the slot is empty, while the session may still be leaving its room,
  // hence the wait instead of a direct check.
  EXPECT_TRUE(melvok_test::wait_until([&] { return hub_.open_rooms(identity_) == 0; })) << "the room is left";
  EXPECT_TRUE(pc.call("call_end").ok()) << "no call: nothing to end, still null";
}

TEST_F(CallsRig, AnsweringARing) {
  auto& pc = computer();
  EXPECT_EQ(pc.call("call_accept").error(), "no_call");
  signal(ada_, direct_, "ring", *md::chat::random_uuid());
  ASSERT_TRUE(slot());

  // The service refuses the accept: a call of two ends "failed" with the signal's text.
  script(direct_, "/mls/message", 409, {{"code", "conflict"}});
  // The accept is sent before a pass is asked for, so a refused signal ends the call without any
  // request for a pass.
  EXPECT_EQ(pc.call("call_accept").error(), "the server did not take the call's signal (409)");
  EXPECT_FALSE(slot());
  EXPECT_EQ(ended().back().reason, "failed");
  signal(ada_, direct_, "ring", *md::chat::random_uuid());
  ASSERT_TRUE(slot());

  // The pass is refused with "call_full": the answer fails with the word, the call ends "full".
  script(direct_, "/call/token", 403, {{"code", "call_full"}});
  const std::size_t before = posts(direct_);
  EXPECT_EQ(pc.call("call_accept").error(), "call_full");
  EXPECT_EQ(posts(direct_), before + 1) << "the accept went out first";
  EXPECT_FALSE(slot());
  EXPECT_EQ(ended().back().reason, "full");

  // Kept in a variable because the key check below derives from this very id.
  const std::string r2 = *md::chat::random_uuid();
  signal(ada_, direct_, "ring", r2);
  script(direct_, "/call/token", 200, pass_for(direct_));
  const auto answered = pc.call("call_accept");
  ASSERT_TRUE(answered.ok()) << answered.error();
  ASSERT_TRUE(slot());
  // Sending the accept and entering the room are not enough for active: the phase stays at
  // connecting while this computer is alone in the room.
  EXPECT_EQ(slot()->phase, mc::CallPhase::connecting);
  const auto [keys, own_id] = session_entered();
  ASSERT_TRUE(keys);
  EXPECT_EQ(hub_.connect_calls(), 1u) << "only the answer that got a pass connects";
  EXPECT_EQ(hub_.members("call-" + direct_), std::vector<std::string>{identity_});
  EXPECT_EQ(keys->frame_key(0), frame_key_of(*mc::call_key_derive(ctx(), direct_, r2)));
  EXPECT_EQ(slot()->phase, mc::CallPhase::connecting) << "nobody else in the room yet";
}

TEST_F(CallsRig, PassAnswersTheServiceMayGive) {
  computer();
  struct Case {
    unsigned status;
    json body;
    std::string error;
  };
  // The first row has a complete pass and fails on its status alone, so 201 is not taken for 200.
  // With a 403 a known code such as "privacy_calls" comes through as the bare word, while another
  // code gives the general text with the status. With a 200 the token must be present and be a
  // string: the number 5 counts as no pass.
  const Case cases[] = {
      {201, pass_for(direct_), "the server gave no pass into the call (201)"},
      {403, {{"code", "forbidden"}}, "the server gave no pass into the call (403)"},
      {403, {{"code", "privacy_calls"}}, "privacy_calls"},
      {200, {{"url", "wss://x/rtc"}, {"room", "r"}}, "the server's answer has no pass"},
      {200, {{"url", "wss://x/rtc"}, {"token", 5}, {"room", "r"}}, "the server's answer has no pass"},
  };
  for (const auto& c : cases) {
    script(direct_, "/call/token", c.status, c.body);
    auto pass = mc::call_pass_get(ctx(), direct_, "room");
    ASSERT_FALSE(pass) << c.body.dump();
    EXPECT_EQ(pass.error(), c.error) << c.body.dump();
  }
  EXPECT_EQ(mc::room_pass_request(ctx(), direct_, "room", "Call").error(), "unknown purpose");

  const std::string unknown = "9d1f2e3d-0000-4000-8000-0000000000aa";
  const std::size_t asked = posts(unknown, "/call/token");
  EXPECT_EQ(mc::call_pass_get(ctx(), unknown, "room").error(), "not_in_chat_yet");
  EXPECT_EQ(posts(unknown, "/call/token"), asked) << "no request without the chat's group";
  // Signals travel as messages of the chat's group, so without the group this fails in the same
  // way as the pass does.
  EXPECT_EQ(mc::call_signal_send(ctx(), unknown, "room", "ring", false).error(), "not_in_chat_yet");

  // 300 is the first status above the success range, so it checks the upper edge of what counts as
  // taken.
  script(direct_, "/mls/message", 300, json::object());
  EXPECT_EQ(mc::call_signal_send(ctx(), direct_, "room", "ring", false).error(),
            "the server did not take the call's signal (300)");
}

TEST_F(CallsRig, AGroupRingAnsweredElsewhereEndsHere) {
  computer();
  const std::string group = sim(sam_, "chats", {{"kind", "group"}, {"memberIds", {ada_["userId"]}}, {"title", "Crew"}})["id"];
  sim(sam_, "step", json::object());
  rounds(*pc_, 2);
  const std::string room = *md::chat::random_uuid();
  signal(ada_, group, "ring", room);
  ASSERT_TRUE(slot());
  {
    std::lock_guard lock(calls().shared->mutex);
    EXPECT_TRUE(calls().shared->call->group);
    // A group's running call is remembered apart from the slot, by chat, as the room name and the
    // instant of the ring. The entry outlasts the slot: the look further down still finds it after
    // the ring has ended "elsewhere".
    EXPECT_EQ(calls().shared->group_calls.at(group).first, room);
  }
  script(group, "/call/active", 200, {{"mine", false}, {"people", 2}});
  mc::call_active_check(calls(), ctx(), group, slot()->serial);
  EXPECT_TRUE(slot()) << "not taken on another device";
  // Only "mine" has changed from the answer before, so it alone decides that the ring was taken on
  // another device. The number of people in the call does not end it.
  script(group, "/call/active", 200, {{"mine", true}, {"people", 2}});
  mc::call_active_check(calls(), ctx(), group, slot()->serial);
  EXPECT_FALSE(slot());
  EXPECT_EQ(ended().back().reason, "elsewhere");

  // The page's look at the group: asked only 5 s after the ring; "people" 0 forgets the call.
  auto& pc = *pc_;
  const std::size_t asked = posts(group, "/call/active");
  EXPECT_TRUE(pc.call("call_look", json{{"conversation", group}}.dump()).ok());
  EXPECT_EQ(posts(group, "/call/active"), asked) << "rung less than 5 s ago";
  {
    std::lock_guard lock(calls().shared->mutex);
    // Moves the remembered instant 6 s into the past, just over the 5 s limit, so the test need
    // not sleep. at() would throw if the group's call had been dropped when the slot ended.
    calls().shared->group_calls.at(group).second -= std::chrono::seconds(6);
  }
  // 0.0 is a floating-point number in JSON and not the integer 0. The look does go out, but its
  // answer must not remove the group's call.
  script(group, "/call/active", 200, {{"mine", false}, {"people", 0.0}});
  EXPECT_TRUE(pc.call("call_look", json{{"conversation", group}}.dump()).ok());
  EXPECT_EQ(posts(group, "/call/active"), asked + 1);
  {
    std::lock_guard lock(calls().shared->mutex);
    EXPECT_TRUE(calls().shared->group_calls.contains(group)) << "0.0 is no count of nobody";
  }
  // The look before did not start the 5 s anew, so this one asks at once, and the integer 0
  // removes the entry.
  script(group, "/call/active", 200, {{"mine", false}, {"people", 0}});
  EXPECT_TRUE(pc.call("call_look", json{{"conversation", group}}.dump()).ok());
  std::lock_guard lock(calls().shared->mutex);
  EXPECT_FALSE(calls().shared->group_calls.contains(group));
}

TEST_F(CallsRig, HangingUpTellsThoseItShould) {
  auto& pc = computer();
  const std::string group = sim(sam_, "chats", {{"kind", "group"}, {"memberIds", {ada_["userId"]}}, {"title", "Crew"}})["id"];
  sim(sam_, "step", json::object());
  rounds(pc, 2);
  // Puts a room with these remote participants into the running call.
  auto enter = [&](std::vector<std::string> identities) {
    // A call must be in the slot already, as it is used without a check. Setting the phase by hand
    // stands for an answered call; the cases without a room keep the phase the slot was made with.
    std::lock_guard lock(calls().shared->mutex);
    mc::CallRoom part;
    part.room = std::make_shared<calls_test::ListedRoom>(std::move(identities));
    part.own_id = sam_["userId"];
    calls().shared->call->room = std::move(part);
    calls().shared->call->phase = mc::CallPhase::active;
  };
  struct Case {
    std::string name;
    std::string chat;
    bool outgoing;
    std::vector<std::string> room;  // empty: no room entered
    bool told;                      // a signal went out
    bool forgotten;                 // the group call is no longer known
  };
  const std::string ada_device = std::string(ada_["userId"]) + ".d1";
  // A second device of Sam himself. The part before the dot is the user, so a room holding only
  // this device has nobody else in it.
  const std::string own_device = std::string(sam_["userId"]) + ".d2";
  // A call of two always tells the other side. A group ring turned down tells nobody, since the
  // call goes on for the rest. A placed group call is withdrawn only if no other user is in its
  // room: with ada_device there nothing is sent and the group's call stays known, with own_device
  // alone the signal goes out and the call is forgotten.
  const Case cases[] = {
      {"a ring of two declined", direct_, false, {}, true, false},
      {"a group ring turned down", group, false, {}, false, false},
      {"a placed group call still ringing", group, true, {}, true, true},
      {"a group call others still hold", group, true, {ada_device}, false, false},
      {"a group call left empty", group, true, {own_device}, true, true},
      {"an answered call of two", direct_, true, {ada_device}, true, false},
  };
  for (const auto& c : cases) {
    // Puts the group's call back for each case. The third case removes it, and without this line
    // the fourth would find nothing to keep and fail.
    mc::group_call_gain(calls(), group, "known");
    const bool is_group = c.chat == group;
    ASSERT_TRUE(mc::call_slot_make(calls(), mc::CallMaking{c.chat, *md::chat::random_uuid(), c.outgoing, false, is_group}))
        << c.name;
    if (!c.room.empty()) enter(c.room);
    const std::size_t before = posts(c.chat);
    EXPECT_TRUE(pc.call("call_end").ok()) << c.name;
    EXPECT_EQ(posts(c.chat), before + (c.told ? 1 : 0)) << c.name;
    EXPECT_FALSE(slot()) << c.name;
    EXPECT_EQ(ended().back().reason, "ended") << c.name;
    // Taken after slot() and ended(), which lock for themselves, and released at the end of each
    // turn, before the next case makes its slot.
    std::lock_guard lock(calls().shared->mutex);
    EXPECT_EQ(!calls().shared->group_calls.contains(group), c.forgotten) << c.name;
  }

  // A group call placed here is rung again, with the extra word to the service.
  ASSERT_TRUE(mc::call_slot_make(calls(), mc::CallMaking{group, *md::chat::random_uuid(), true, true, true}));
  const std::size_t before = posts(group);
  // Ringing again makes the same two requests as a first ring: the chat message and the one to
  // "/call/signal".
  const std::size_t words = posts(group, "/call/signal");
  EXPECT_TRUE(pc.call("call_ring_again").ok());
  EXPECT_EQ(posts(group), before + 1);
  EXPECT_EQ(posts(group, "/call/signal"), words + 1);
}

TEST_F(CallsRig, ForgettingTheLinkEndsTheCallFirst) {
  auto& pc = computer();
  // The call is still an unanswered ring when the link is forgotten, so it ends as if hung up
  // here, with "ended" and not "missed".
  signal(ada_, direct_, "ring", *md::chat::random_uuid());
  ASSERT_TRUE(slot());
  const auto forgot = pc.call("forget");
  EXPECT_TRUE(forgot.ok()) << forgot.error();
  EXPECT_FALSE(slot());
  // The calls state belongs to the instance and is still readable after the link is gone. Exactly
  // one entry shows that the call was ended once.
  ASSERT_EQ(ended().size(), 1u);
  EXPECT_EQ(ended()[0].reason, "ended");
  EXPECT_FALSE(md::chat::own_user_id(pc.keys())) << "signed out";
}
