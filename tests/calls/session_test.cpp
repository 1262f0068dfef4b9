// The call's session on the in-process room hub: joining, registering in the call slot,
// following the room's participants and tracks, admitting remote cameras, and how the call
// ends. The session connects through the hub's connector as the process's room layer, so what
// it publishes, subscribes and closes is what the hub's room holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "calls/call_end.hpp"
#include "calls/session.hpp"
#include "rtc/fake/hub.hpp"
#include "support/waiting.hpp"
#include "test_frames.hpp"

using namespace melvok_desktop;
using namespace melvok_desktop::calls;
using melvok_test::wait_until;

namespace {

const std::string kKey = "q83vEjRWeJq83vEjRWeJq83vEjRWeJq83vEjRWeJq80=";
// The same key text one character off (its padding).
const std::string kKeyOff = "q83vEjRWeJq83vEjRWeJq83vEjRWeJq83vEjRWeJq8.=";
const std::string kRoom = "call-c0ffee00-0000-4000-8000-000000000001";
const std::string kMe = "me.d1";

// Another local room in the hub's room, which sees what the session's room does there.
class Watcher {
 public:
  Watcher(rtc::fake::Hub& hub, const std::string& room) {
    auto joined = hub.connector("watch.d1")->connect("wss://hub/rtc?room=" + room, "", {});
    EXPECT_TRUE(joined) << (joined ? "" : joined.error());
    if (joined) room_ = *joined;
  }
  ~Watcher() {
    if (room_) room_->close();
  }
  // Every publication of `identity` announced so far (the queue is read up to now).
  std::vector<rtc::PublicationInfo> published_by(const std::string& identity) {
    drain();
    std::vector<rtc::PublicationInfo> out;
    for (const auto& e : seen_)
      if (auto* p = std::get_if<rtc::event::TrackPublished>(&e); p && p->identity == identity)
        out.push_back(p->publication);
    return out;
  }
  bool saw_leave(const std::string& identity) {
    drain();
    return std::any_of(seen_.begin(), seen_.end(), [&](const rtc::RoomEvent& e) {
      auto* d = std::get_if<rtc::event::ParticipantDisconnected>(&e);
      return d && d->identity == identity;
    });
  }

 private:
  void drain() {
    if (!room_) return;
    bool timed_out = false;
    while (auto e = room_->events()->next_for(std::chrono::milliseconds(0), timed_out)) seen_.push_back(*e);
  }
  std::shared_ptr<rtc::Room> room_;
  std::vector<rtc::RoomEvent> seen_;
};

class SessionTest : public testing::Test {
 protected:
  void SetUp() override { rtc::connector_install(hub.connector(kMe)); }
  void TearDown() override {
    hub.hold_connect(false);
    call_end_any(calls);
    EXPECT_TRUE(wait_until([&] { return hub.open_rooms(kMe) == 0; }));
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
  static RoomPass pass() { return RoomPass{"wss://hub/rtc?room=" + kRoom, "token", kKey, kRoom}; }
  void start(std::uint64_t serial) { call_session_spawn(calls, serial, pass(), "me"); }
  bool registered() {
    std::lock_guard lock(calls.shared->mutex);
    return calls.shared->call && calls.shared->call->room;
  }
  // Waits until the session registered its room; gives the room (held weakly, so that the
  // test can tell when the session and the slot let it go).
  std::weak_ptr<rtc::Room> wait_registered() {
    EXPECT_TRUE(wait_until([&] { return registered(); }));
    std::lock_guard lock(calls.shared->mutex);
    if (!calls.shared->call || !calls.shared->call->room) return {};
    return calls.shared->call->room->room;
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
  std::shared_ptr<rtc::fake::Participant> join(const std::string& identity, const std::string& key = {}) {
    auto p = hub.participant(kRoom, identity);
    if (!key.empty()) p->set_key(key);
    EXPECT_TRUE(p->join());
    return p;
  }
  // The session's view of the remote publications: sid → subscribed.
  std::vector<std::pair<std::string, bool>> subscriptions(const std::weak_ptr<rtc::Room>& weak) {
    std::vector<std::pair<std::string, bool>> out;
    auto room = weak.lock();
    if (!room) return out;
    for (const auto& participant : room->remote_participants())
      for (const auto& publication : participant.publications) out.emplace_back(publication.sid, publication.subscribed);
    return out;
  }
  // Waits until the session has handled every event so far: events are handled in order, and
  // a stranger's encryption state shows in the slot's flag (ok with the right key, failed once
  // its key goes one character off; the flag is left false). The stranger stays in the room.
  void settle() {
    auto probe = join("probe" + std::to_string(++probes_) + ".d1", kKey);
    probe->publish(rtc::TrackKind::audio, rtc::TrackSource::microphone, "mic");
    ASSERT_TRUE(wait_until([&] { return with_slot([](CallsData& d) { return d.call && d.call->encrypted; }); }));
    probe->set_key(kKeyOff);
    ASSERT_TRUE(wait_until([&] { return with_slot([](CallsData& d) { return d.call && !d.call->encrypted; }); }));
  }
  // The same through the people list, for tests of the encrypted flag itself.
  void settle_people(const std::string& probe) {
    join(probe + ".d1");
    ASSERT_TRUE(wait_until([&] {
      return with_slot([&](CallsData& d) {
        return d.call && std::find(d.call->people.begin(), d.call->people.end(), probe) != d.call->people.end();
      });
    }));
  }
  std::optional<rtc::PublicationInfo> own_mic() {
    const auto published = hub.published(kRoom, kMe);
    if (published.size() != 1) return std::nullopt;
    return published[0];
  }

  rtc::fake::Hub hub;
  Calls calls;
  int probes_ = 0;
};

TEST_F(SessionTest, RegistersTheRoomWithTheMicrophoneAndTheMediaKeyAtIndexZero) {
  join("u1.d1");
  const auto serial = slot(false);
  start(serial);
  ASSERT_FALSE(wait_registered().expired());
  with_slot([&](CallsData& d) {
    EXPECT_EQ(d.call->phase, CallPhase::active);
    EXPECT_TRUE(d.call->connected_at.has_value());
    EXPECT_EQ(d.call->people, std::vector<std::string>{"u1"});
    EXPECT_EQ(d.call->room->own_id, "me");
    EXPECT_TRUE(d.warm_connection.has_value());
    return 0;
  });
  EXPECT_EQ(hub.members(kRoom), (std::vector<std::string>{"u1.d1", kMe}));
  EXPECT_EQ(hub.warm_calls(), 1u);
  const auto mic = own_mic();
  ASSERT_TRUE(mic);
  EXPECT_EQ(mic->name, "mic");
  EXPECT_EQ(mic->kind, rtc::TrackKind::audio);
  EXPECT_EQ(mic->source, rtc::TrackSource::microphone);
  EXPECT_FALSE(mic->muted);

  // The key provider holds the key's text as given, at index 0: a provider made from the same
  // text has the same frame key, one from a text differing in its padding does not.
  auto keys = with_slot([](CallsData& d) { return d.call->room->key_provider; });
  ASSERT_TRUE(keys);
  rtc::KeyProvider same;
  same.set_shared_key(0, std::string_view(kKey));
  rtc::KeyProvider other;
  other.set_shared_key(0, std::string_view(kKeyOff));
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
    std::vector<std::shared_ptr<rtc::fake::Participant>> present;
    for (int i = 0; i < c.others; ++i) present.push_back(join("u" + std::to_string(i) + ".d1"));
    // Own devices and second devices do not count.
    present.push_back(join("me.d2"));
    present.push_back(join("u0.d2"));
    const auto serial = slot(true);
    start(serial);
    ASSERT_FALSE(wait_registered().expired());
    with_slot([&](CallsData& d) {
      EXPECT_EQ(d.call->muted, c.muted);
      EXPECT_EQ(d.joined_muted, c.muted ? std::optional<std::uint64_t>(serial) : std::nullopt);
      EXPECT_EQ(d.call->phase, CallPhase::active);
      EXPECT_EQ(d.group_calls.at(d.call->chat).first, d.call->room_name);
      return 0;
    });
    const auto mic = own_mic();
    ASSERT_TRUE(mic);
    EXPECT_EQ(mic->muted, c.muted) << "the others see the microphone's publication as it is";
    call_finish(calls, serial, "ended");
    ASSERT_TRUE(wait_until([&] { return hub.open_rooms(kMe) == 0; }));
    for (auto& p : present) p->leave();
    with_slot([](CallsData& d) {
      d.joined_muted.reset();
      return 0;
    });
  }
}

TEST_F(SessionTest, AMuteMadeWhileConnectingReachesTheMicrophone) {
  hub.hold_connect(true);
  const auto serial = slot(true);
  start(serial);
  ASSERT_TRUE(wait_until([&] { return hub.connects_waiting() == 1; }));
  with_slot([](CallsData& d) { return d.call->muted = true; });
  hub.hold_connect(false);
  ASSERT_FALSE(wait_registered().expired());
  ASSERT_TRUE(wait_until([&] {
    const auto mic = own_mic();
    return mic && mic->muted;
  }));
  EXPECT_TRUE(with_slot([](CallsData& d) { return d.call->room->mic->muted(); }));
}

TEST_F(SessionTest, TheOwnOtherDevicesChangeNothing) {
  const auto serial = slot(false);
  start(serial);
  const auto room = wait_registered();
  ASSERT_FALSE(room.expired());
  auto own = join("me.d2", kKey);
  const auto sid = own->publish(rtc::TrackKind::video, rtc::TrackSource::camera, "camera");
  own->push_frame(sid, calls_test::i420_frame(64, 48));
  own->leave();
  // Once the session has taken every event, the own device's arrival (the first of them) has
  // been handled: it made nobody a person of the call and did not answer it.
  ASSERT_TRUE(wait_until([&] {
    auto r = room.lock();
    return r && r->events()->size() == 0;
  }));
  with_slot([&](CallsData& d) {
    EXPECT_TRUE(d.call->people.empty());
    EXPECT_EQ(d.call->phase, CallPhase::outgoing);
    return 0;
  });
  // Its leave did not end the call of two, and its camera made no picture.
  settle();
  ASSERT_FALSE(ended());
  with_slot([&](CallsData& d) {
    EXPECT_EQ(std::count(d.call->people.begin(), d.call->people.end(), "me"), 0);
    EXPECT_TRUE(d.pictures.empty());
    return 0;
  });
}

TEST_F(SessionTest, AOneToOneCallWaitsForTheOtherAndEndsWhenTheirLastDeviceLeaves) {
  const auto serial = slot(false, CallPhase::connecting);
  start(serial);
  const auto room = wait_registered();
  ASSERT_FALSE(room.expired());
  // Answered after the caller left: registered, but still connecting.
  EXPECT_EQ(with_slot([](CallsData& d) { return d.call->phase; }), CallPhase::connecting);
  auto first = join("u1.d1");
  ASSERT_TRUE(wait_until([&] { return with_slot([](CallsData& d) { return d.call->phase == CallPhase::active; }); }));
  auto second = join("u1.d2");
  first->leave();
  // Handled in order: once the next device's arrival is seen, the first one's leave was too.
  settle_people("u2");
  EXPECT_TRUE(registered());
  hub.participant(kRoom, "u2.d1")->leave();
  second->leave();
  ASSERT_TRUE(wait_until([&] { return ended().has_value(); }));
  EXPECT_EQ(ended(), "hung_up");
  EXPECT_TRUE(wait_until([&] { return room.expired(); })) << "the session let the room go";
  EXPECT_TRUE(wait_until([&] { return hub.open_rooms(kMe) == 0; }));
}

TEST_F(SessionTest, AGroupCallGoesOnWhenEverybodyLeaves) {
  auto u1 = join("u1.d1");
  const auto serial = slot(true);
  start(serial);
  ASSERT_FALSE(wait_registered().expired());
  u1->leave();
  settle();
  EXPECT_FALSE(ended());
  EXPECT_EQ(hub.open_rooms(kMe), 1u);
}

TEST_F(SessionTest, TheSeventeenthCameraWaitsAndIsTakenBackWhenAShownOneEnds) {
  const auto serial = slot(true);
  start(serial);
  const auto room = wait_registered();
  ASSERT_FALSE(room.expired());
  std::vector<std::shared_ptr<rtc::fake::Participant>> cams;
  std::vector<std::string> sids;
  for (int i = 1; i <= 18; ++i) {
    cams.push_back(join("u" + std::to_string(i) + ".d1", kKey));
    sids.push_back(cams.back()->publish(rtc::TrackKind::video, rtc::TrackSource::camera, "camera"));
  }
  // A screen is shown whatever the number of cameras.
  auto sharer = join("u30.d1", kKey);
  const auto screen = sharer->publish(rtc::TrackKind::video, rtc::TrackSource::screen_share, "screen");
  const auto turned_away = [&] {
    std::vector<std::string> out;
    for (const auto& [sid, on] : subscriptions(room))
      if (!on) out.push_back(sid);
    return out;
  };
  ASSERT_TRUE(wait_until([&] { return turned_away().size() == 2 && subscriptions(room).size() == 19; }));
  EXPECT_EQ(turned_away(), (std::vector<std::string>{sids[16], sids[17]}));
  int polls = 0;
  ASSERT_TRUE(wait_until([&] {
    if (polls++ % 20 == 0) {
      for (std::size_t i = 0; i < sids.size(); ++i) cams[i]->push_frame(sids[i], calls_test::i420_frame(64, 48));
      sharer->push_frame(screen, calls_test::i420_frame(64, 48));
    }
    return with_slot([](CallsData& d) { return d.pictures.size() == 17; });
  }));
  with_slot([](CallsData& d) {
    EXPECT_FALSE(d.pictures.contains("u17"));
    EXPECT_FALSE(d.pictures.contains("u18"));
    EXPECT_TRUE(d.pictures.contains("u30/screen"));
    return 0;
  });

  // The 18th leaves the queue by being unpublished; when the 3rd camera ends, the 17th (next
  // in line) is subscribed again and shown.
  cams[17]->unpublish(sids[17]);
  cams[2]->unpublish(sids[2]);
  ASSERT_TRUE(wait_until([&] {
    const auto subs = subscriptions(room);
    return std::find(subs.begin(), subs.end(), std::pair<std::string, bool>{sids[16], true}) != subs.end();
  }));
  ASSERT_TRUE(wait_until([&] {
    if (polls++ % 20 == 0) cams[16]->push_frame(sids[16], calls_test::i420_frame(64, 48));
    return with_slot([](CallsData& d) { return d.pictures.contains("u17") && !d.pictures.contains("u3"); });
  }));
  EXPECT_EQ(turned_away(), std::vector<std::string>{}) << "nobody waits any more";
  EXPECT_EQ(subscriptions(room).size(), 17u);
}

TEST_F(SessionTest, ARemoteParticipantsEncryptionStateIsTheSlotsEncryptedFlag) {
  const auto serial = slot(true);
  start(serial);
  ASSERT_FALSE(wait_registered().expired());
  auto u1 = join("u1.d1", kKey);
  u1->publish(rtc::TrackKind::audio, rtc::TrackSource::microphone, "mic");
  ASSERT_TRUE(wait_until([&] { return with_slot([](CallsData& d) { return d.call->encrypted; }); }));
  // An own device whose media do not open here: ignored.
  auto own = join("me.d2", kKeyOff);
  own->publish(rtc::TrackKind::audio, rtc::TrackSource::microphone, "mic");
  settle_people("u5");
  EXPECT_TRUE(with_slot([](CallsData& d) { return d.call->encrypted; }));
  // The remote's key goes one character off: its media no longer open.
  u1->set_key(kKeyOff);
  ASSERT_TRUE(wait_until([&] { return with_slot([](CallsData& d) { return !d.call->encrypted; }); }));
  u1->set_key(kKey);
  ASSERT_TRUE(wait_until([&] { return with_slot([](CallsData& d) { return d.call->encrypted; }); }));
}

TEST_F(SessionTest, SetupFailuresEndTheCallWithFailed) {
  struct Case {
    const char* name;
    std::function<void(rtc::fake::Hub&)> arrange;
    std::size_t connects;  // connect attempts the session made
  };
  const Case cases[] = {
      {"warm", [](rtc::fake::Hub& h) { h.fail_warm("no media runtime"); }, 0},
      {"connect", [](rtc::fake::Hub& h) { h.fail_connect("refused"); }, 1},
      {"room full", [](rtc::fake::Hub& h) { h.participant_limit(kRoom, 1); }, 1},
      {"microphone", [](rtc::fake::Hub& h) { h.fail_microphone(true); }, 1},
      {"publication", [](rtc::fake::Hub& h) { h.fail_publish("refused"); }, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rtc::fake::Hub h;
    auto watch = std::make_unique<Watcher>(h, kRoom);
    c.arrange(h);
    rtc::connector_install(h.connector(kMe));
    Calls fresh;  // no warm connection yet
    const auto serial = [&] {
      std::lock_guard lock(fresh.shared->mutex);
      fresh.shared->call = CallSlot{};
      fresh.shared->call->serial = 1;
      return std::uint64_t{1};
    }();
    call_session_spawn(fresh, serial, pass(), "me");
    ASSERT_TRUE(wait_until([&] { return ended(fresh).has_value(); }));
    EXPECT_EQ(ended(fresh), "failed");
    // The room is closed before the failure is reported.
    EXPECT_EQ(h.open_rooms(kMe), 0u);
    EXPECT_EQ(h.connect_calls(), c.connects + 1) << "the watcher's and the session's";
    EXPECT_TRUE(watch->published_by(kMe).empty()) << "nothing was published";
  }
  rtc::connector_install(hub.connector(kMe));
}

TEST_F(SessionTest, AHangUpWhileConnectingClosesTheRoomAndReportsNothing) {
  Watcher watch(hub, kRoom);
  hub.hold_connect(true);
  const auto serial = slot(false);
  start(serial);
  ASSERT_TRUE(wait_until([&] { return hub.connects_waiting() == 1; }));
  call_finish(calls, serial, "ended");
  hub.hold_connect(false);
  ASSERT_TRUE(wait_until([&] { return watch.saw_leave(kMe); }));
  EXPECT_EQ(watch.published_by(kMe).size(), 1u) << "the microphone went out first";
  EXPECT_EQ(hub.open_rooms(kMe), 0u);
  EXPECT_EQ(ended(), "ended");
  EXPECT_FALSE(with_slot([](CallsData& d) { return d.call.has_value(); }));
}

TEST_F(SessionTest, ALostRoomEndsTheCallWithLost) {
  join("u1.d1");
  const auto serial = slot(false);
  start(serial);
  ASSERT_FALSE(wait_registered().expired());
  hub.disconnect_room(kRoom, "lost");
  ASSERT_TRUE(wait_until([&] { return ended().has_value(); }));
  EXPECT_EQ(ended(), "lost");
}

TEST_F(SessionTest, ASessionOfAnEndedCallWritesNothingIntoTheNextCall) {
  auto u1 = join("u1.d1", kKey);
  const auto first = slot(true);
  start(first);
  const auto room = wait_registered();
  ASSERT_FALSE(room.expired());
  // Another call takes the slot while the first one's room still runs.
  const auto second = slot(true, CallPhase::connecting);
  u1->publish(rtc::TrackKind::audio, rtc::TrackSource::microphone, "mic");
  auto u2 = join("u2.d1", kKey);
  const auto sid = u2->publish(rtc::TrackKind::video, rtc::TrackSource::camera, "camera");
  u2->push_frame(sid, calls_test::i420_frame(64, 48));
  hub.disconnect_room(kRoom, "lost");
  ASSERT_TRUE(wait_until([&] { return room.expired(); }));
  with_slot([&](CallsData& d) {
    EXPECT_EQ(d.call->serial, second);
    EXPECT_EQ(d.call->phase, CallPhase::connecting);
    EXPECT_TRUE(d.call->people.empty());
    EXPECT_FALSE(d.call->encrypted);
    EXPECT_TRUE(d.pictures.empty());
    EXPECT_FALSE(d.call->room.has_value());
    return 0;
  });
}

}  // namespace
