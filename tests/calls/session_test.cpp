// The call's session on a scripted room: joining, registering in the call slot, following the
// room's participants and tracks, admitting remote cameras, and how the call ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "calls/call_end.hpp"
#include "calls/scripted_room.hpp"
#include "calls/session.hpp"
#include "calls/test_frames.hpp"
#include "support/waiting.hpp"

using namespace melvok_desktop;
using namespace melvok_desktop::calls;
using calls_test::ScriptedConnector;
using calls_test::ScriptedRoom;
using melvok_test::wait_until;

namespace {

const std::string kKey = "q83vEjRWeJq83vEjRWeJq83vEjRWeJq83vEjRWeJq80=";

class SessionTest : public testing::Test {
 protected:
  void SetUp() override {
    rtc::connector_install(connector);
  }
  void TearDown() override {
    room->close();
    rtc::connector_install(nullptr);
  }

  std::uint64_t slot(bool group, CallPhase phase = CallPhase::outgoing) {
    std::lock_guard lock(calls.shared->mutex);
    CallSlot s;
    s.serial = ++calls.shared->next_serial;
    s.chat = "c0ffee00-0000-4000-8000-000000000001";
    s.room_name = "3b9d1c2e-5f60-4a7b-8c9d-0e1f2a3b4c5d";
    s.group = group;
    s.phase = phase;
    s.outgoing = phase == CallPhase::outgoing;
    calls.shared->call = std::move(s);
    return calls.shared->call->serial;
  }
  void start(std::uint64_t serial) {
    call_session_spawn(calls, serial, RoomPass{"wss://127.0.0.1:1/rtc", "token", kKey, "room"}, "me");
  }
  bool registered() {
    std::lock_guard lock(calls.shared->mutex);
    return calls.shared->call && calls.shared->call->room;
  }
  template <class F>
  auto with_slot(F f) {
    std::lock_guard lock(calls.shared->mutex);
    return f(*calls.shared);
  }
  // The reason the call ended with, once the slot is empty.
  static std::optional<std::string> ended(const Calls& of) {
    std::lock_guard lock(of.shared->mutex);
    if (of.shared->call) return std::nullopt;
    return of.shared->last_end_reason;
  }
  std::optional<std::string> ended() { return ended(calls); }
  // Whether the session let the room go (it ended): only the test and the connector hold it.
  bool session_gone() { return room.use_count() <= 2; }
  // Waits until the session has handled every event so far: events are handled in order, and
  // a stranger's encryption state shows in the slot's flag (left false at the end).
  void settle() {
    for (const auto state : {rtc::EncryptionState::ok, rtc::EncryptionState::decryption_failed}) {
      room->encryption("probe.d1", state);
      ASSERT_TRUE(wait_until([&] {
        return with_slot([&](CallsData& d) { return d.call && d.call->encrypted == (state == rtc::EncryptionState::ok); });
      }));
    }
  }
  // The same through the people list, for tests of the encrypted flag itself.
  void settle_people(const std::string& probe) {
    room->join(probe + ".d1");
    ASSERT_TRUE(wait_until([&] {
      return with_slot([&](CallsData& d) {
        return d.call && std::find(d.call->people.begin(), d.call->people.end(), probe) != d.call->people.end();
      });
    }));
  }

  Calls calls;
  std::shared_ptr<ScriptedRoom> room = std::make_shared<ScriptedRoom>();
  std::shared_ptr<ScriptedConnector> connector = std::make_shared<ScriptedConnector>(room);
};

TEST_F(SessionTest, RegistersTheRoomWithTheMicrophoneAndTheMediaKeyAtIndexZero) {
  room->present("u1.d1");
  const auto serial = slot(false);
  start(serial);
  ASSERT_TRUE(wait_until([&] { return registered(); }));
  with_slot([&](CallsData& d) {
    EXPECT_EQ(d.call->phase, CallPhase::active);
    EXPECT_TRUE(d.call->connected_at.has_value());
    EXPECT_EQ(d.call->people, std::vector<std::string>{"u1"});
    EXPECT_EQ(d.call->room->own_id, "me");
    EXPECT_TRUE(d.warm_connection.has_value());
    return 0;
  });
  const auto published = room->published();
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0].name, "mic");
  EXPECT_EQ(published[0].options.source, rtc::TrackSource::microphone);
  EXPECT_FALSE(room->mic()->muted());

  // The key provider holds the key's text as given, at index 0: a provider made from the same
  // text has the same frame key, one from a text differing in its padding does not.
  auto keys = connector->options().key_provider;
  ASSERT_TRUE(keys);
  rtc::KeyProvider same;
  same.set_shared_key(0, std::string_view(kKey));
  rtc::KeyProvider other;
  std::string off = kKey;
  off.back() = '.';
  other.set_shared_key(0, std::string_view(off));
  EXPECT_EQ(keys->frame_key(0), same.frame_key(0));
  EXPECT_NE(keys->frame_key(0), other.frame_key(0));
  EXPECT_EQ(keys->current_index(), 0);
}

TEST_F(SessionTest, ABigGroupCallIsJoinedMutedAndReportedOnce) {
  struct Case {
    int others;
    bool muted;
  };
  for (const Case c : {Case{32, true}, Case{31, false}}) {
    SCOPED_TRACE(c.others);
    auto r = std::make_shared<ScriptedRoom>();
    rtc::connector_install(std::make_shared<ScriptedConnector>(r));
    for (int i = 0; i < c.others; ++i) r->present("u" + std::to_string(i) + ".d1");
    // Own devices and second devices do not count.
    r->present("me.d2");
    r->present("u0.d2");
    const auto serial = slot(true);
    start(serial);
    ASSERT_TRUE(wait_until([&] { return registered(); }));
    with_slot([&](CallsData& d) {
      EXPECT_EQ(d.call->muted, c.muted);
      EXPECT_EQ(d.joined_muted, c.muted ? std::optional<std::uint64_t>(serial) : std::nullopt);
      EXPECT_EQ(d.call->phase, CallPhase::active);
      EXPECT_EQ(d.group_calls.at(d.call->chat).first, d.call->room_name);
      return 0;
    });
    EXPECT_EQ(r->mic()->muted(), c.muted);
    call_finish(calls, serial, "ended");
    ASSERT_TRUE(wait_until([&] { return r->closed(); }));
    with_slot([](CallsData& d) {
      d.joined_muted.reset();
      return 0;
    });
  }
}

TEST_F(SessionTest, AMuteMadeWhileConnectingReachesTheMicrophone) {
  connector->hold();
  const auto serial = slot(true);
  start(serial);
  ASSERT_TRUE(connector->wait_entered());
  with_slot([](CallsData& d) { return d.call->muted = true; });
  connector->release();
  ASSERT_TRUE(wait_until([&] { return registered(); }));
  EXPECT_TRUE(room->mic()->muted());
}

TEST_F(SessionTest, TheOwnOtherDevicesChangeNothing) {
  const auto serial = slot(false);
  start(serial);
  ASSERT_TRUE(wait_until([&] { return registered(); }));
  room->join("me.d2");
  const auto sid = room->publish("me.d2", rtc::TrackKind::video, rtc::TrackSource::camera);
  room->push_frame(sid, calls_test::i420_frame(64, 48));
  room->leave("me.d2");
  settle();
  ASSERT_FALSE(ended());
  with_slot([&](CallsData& d) {
    EXPECT_TRUE(d.call->people.empty());
    EXPECT_EQ(d.call->phase, CallPhase::outgoing);
    EXPECT_TRUE(d.pictures.empty());
    return 0;
  });
}

TEST_F(SessionTest, AOneToOneCallWaitsForTheOtherAndEndsWhenTheirLastDeviceLeaves) {
  const auto serial = slot(false, CallPhase::connecting);
  start(serial);
  ASSERT_TRUE(wait_until([&] { return registered(); }));
  // Answered after the caller left: registered, but still connecting.
  EXPECT_EQ(with_slot([](CallsData& d) { return d.call->phase; }), CallPhase::connecting);
  room->join("u1.d1");
  ASSERT_TRUE(wait_until([&] { return with_slot([](CallsData& d) { return d.call->phase == CallPhase::active; }); }));
  room->join("u1.d2");
  room->leave("u1.d1");
  settle();
  EXPECT_TRUE(registered());
  room->leave("u1.d2");
  ASSERT_TRUE(wait_until([&] { return ended().has_value(); }));
  EXPECT_EQ(ended(), "hung_up");
  EXPECT_TRUE(wait_until([&] { return session_gone(); }));
}

TEST_F(SessionTest, AGroupCallGoesOnWhenEverybodyLeaves) {
  room->present("u1.d1");
  const auto serial = slot(true);
  start(serial);
  ASSERT_TRUE(wait_until([&] { return registered(); }));
  room->leave("u1.d1");
  settle();
  EXPECT_FALSE(ended());
}

TEST_F(SessionTest, TheSeventeenthCameraWaitsAndIsTakenBackWhenAShownOneEnds) {
  const auto serial = slot(true);
  start(serial);
  ASSERT_TRUE(wait_until([&] { return registered(); }));
  std::vector<std::string> sids;
  for (int i = 1; i <= 18; ++i) {
    const std::string who = "u" + std::to_string(i) + ".d1";
    room->join(who);
    sids.push_back(room->publish(who, rtc::TrackKind::video, rtc::TrackSource::camera));
  }
  // A screen is shown whatever the number of cameras.
  room->join("u30.d1");
  const auto screen = room->publish("u30.d1", rtc::TrackKind::video, rtc::TrackSource::screen_share);
  const auto turned_away = [&] {
    std::vector<std::string> out;
    for (const auto& [sid, on] : room->subscriptions())
      if (!on) out.push_back(sid);
    return out;
  };
  ASSERT_TRUE(wait_until([&] { return turned_away().size() == 2; }));
  EXPECT_EQ(turned_away(), (std::vector<std::string>{sids[16], sids[17]}));
  for (const auto& sid : sids) room->push_frame(sid, calls_test::i420_frame(64, 48));
  room->push_frame(screen, calls_test::i420_frame(64, 48));
  ASSERT_TRUE(wait_until([&] { return with_slot([](CallsData& d) { return d.pictures.size() == 17; }); }));
  with_slot([](CallsData& d) {
    EXPECT_FALSE(d.pictures.contains("u17"));
    EXPECT_TRUE(d.pictures.contains("u30/screen"));
    return 0;
  });

  // The 18th leaves the queue by being unpublished; when the 3rd camera ends, the 17th (next
  // in line) is subscribed again and shown.
  room->unpublish(sids[17]);
  room->unpublish(sids[2]);
  ASSERT_TRUE(wait_until([&] {
    const auto subs = room->subscriptions();
    return std::find(subs.begin(), subs.end(), std::pair<std::string, bool>{sids[16], true}) != subs.end();
  }));
  ASSERT_TRUE(wait_until([&] {
    room->push_frame(sids[16], calls_test::i420_frame(64, 48));
    return with_slot([](CallsData& d) { return d.pictures.contains("u17") && !d.pictures.contains("u3"); });
  }));
  const auto subs = room->subscriptions();
  EXPECT_EQ(std::count(subs.begin(), subs.end(), std::pair<std::string, bool>{sids[17], true}), 0);
}

TEST_F(SessionTest, ARemoteParticipantsEncryptionStateIsTheSlotsEncryptedFlag) {
  const auto serial = slot(true);
  start(serial);
  ASSERT_TRUE(wait_until([&] { return registered(); }));
  room->encryption("u1.d1", rtc::EncryptionState::ok);
  ASSERT_TRUE(wait_until([&] { return with_slot([](CallsData& d) { return d.call->encrypted; }); }));
  room->encryption("", rtc::EncryptionState::decryption_failed);  // this device's own: ignored
  room->encryption("me.d2", rtc::EncryptionState::missing_key);   // an own device: ignored
  settle_people("u5");
  EXPECT_TRUE(with_slot([](CallsData& d) { return d.call->encrypted; }));
  room->encryption("u1.d1", rtc::EncryptionState::decryption_failed);
  ASSERT_TRUE(wait_until([&] { return with_slot([](CallsData& d) { return !d.call->encrypted; }); }));
}

TEST_F(SessionTest, SetupFailuresEndTheCallWithFailed) {
  struct Case {
    const char* name;
    std::function<void(ScriptedConnector&, ScriptedRoom&)> arrange;
    bool connected;
  };
  const Case cases[] = {
      {"warm", [](ScriptedConnector& c, ScriptedRoom&) { c.warm_fails = true; }, false},
      {"connect", [](ScriptedConnector& c, ScriptedRoom&) { c.refusal = "refused"; }, false},
      {"microphone", [](ScriptedConnector&, ScriptedRoom& r) { r.fail_microphone(); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = std::make_shared<ScriptedRoom>();
    auto con = std::make_shared<ScriptedConnector>(r);
    c.arrange(*con, *r);
    rtc::connector_install(con);
    Calls fresh;  // no warm connection yet
    const auto serial = [&] {
      std::lock_guard lock(fresh.shared->mutex);
      fresh.shared->call = CallSlot{};
      fresh.shared->call->serial = 1;
      return std::uint64_t{1};
    }();
    call_session_spawn(fresh, serial, RoomPass{"wss://127.0.0.1:1/rtc", "token", kKey, "room"}, "me");
    ASSERT_TRUE(wait_until([&] { return ended(fresh).has_value(); }));
    EXPECT_EQ(ended(fresh), "failed");
    // The room is closed before the failure is reported.
    EXPECT_EQ(r->closed(), c.connected);
    EXPECT_TRUE(r->published().empty());
  }
}

TEST_F(SessionTest, AHangUpWhileConnectingClosesTheRoomAndReportsNothing) {
  connector->hold();
  const auto serial = slot(false);
  start(serial);
  ASSERT_TRUE(connector->wait_entered());
  call_finish(calls, serial, "ended");
  connector->release();
  ASSERT_TRUE(wait_until([&] { return room->closed(); }));
  EXPECT_FALSE(room->published().empty());  // the microphone went out first
  EXPECT_TRUE(wait_until([&] { return session_gone(); }));
  EXPECT_EQ(ended(), "ended");
}

TEST_F(SessionTest, ALostRoomEndsTheCallWithLost) {
  room->present("u1.d1");
  const auto serial = slot(false);
  start(serial);
  ASSERT_TRUE(wait_until([&] { return registered(); }));
  room->lose();
  ASSERT_TRUE(wait_until([&] { return ended().has_value(); }));
  EXPECT_EQ(ended(), "lost");
}

TEST_F(SessionTest, ASessionOfAnEndedCallWritesNothingIntoTheNextCall) {
  room->present("u1.d1");
  const auto first = slot(true);
  start(first);
  ASSERT_TRUE(wait_until([&] { return registered(); }));
  // Another call takes the slot while the first one's room still runs.
  const auto second = slot(true, CallPhase::connecting);
  room->encryption("u1.d1", rtc::EncryptionState::ok);
  room->join("u2.d1");
  const auto sid = room->publish("u2.d1", rtc::TrackKind::video, rtc::TrackSource::camera);
  room->push_frame(sid, calls_test::i420_frame(64, 48));
  room->lose();
  ASSERT_TRUE(wait_until([&] { return session_gone(); }));
  with_slot([&](CallsData& d) {
    EXPECT_EQ(d.call->serial, second);
    EXPECT_EQ(d.call->phase, CallPhase::connecting);
    EXPECT_TRUE(d.call->people.empty());
    EXPECT_FALSE(d.call->encrypted);
    EXPECT_TRUE(d.pictures.empty());
    return 0;
  });
}

}  // namespace
