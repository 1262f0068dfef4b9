/*
 * Exercises the fake hub, which joins rooms in memory, from two sides: real Room objects made by
 * its connectors and scripted participants driven by the test. Actions on one side show up as
 * events in the other side's queue, and the helpers take those events one at a time, so the order
 * of the expect calls is itself the assertion. Frames are checked through separate streams, and
 * only arrive when both sides hold the same key at the same index. Each test has its own hub, so
 * no state passes between tests.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <future>
#include <thread>

#include "rtc/fake/hub.hpp"

using namespace melvok_desktop;
using namespace melvok_desktop::rtc;
using namespace std::chrono_literals;

namespace {

// Used as it stands: the key is derived from these characters, with no decoding first.
constexpr std::string_view media_key = "dGhpcyBpcyBhIG1lZGlhIGtleSBvZiA0NCBieXRlcz0=";

// Fills slot 0 only; the other slots stay empty, which the missing_key case below relies on.
std::shared_ptr<KeyProvider> keyed(std::string_view text) {
  auto keys = std::make_shared<KeyProvider>();
  keys->set_shared_key(0, text);
  return keys;
}

// The second field turns on automatic subscription.
RoomOptions with_key(std::string_view text) { return RoomOptions{keyed(text), true}; }

// The url carries no room, so the hub takes it from the token. A refused join is recorded as a
// failure and gives null, which is why callers assert on the pointer before using it.
std::shared_ptr<Room> join(fake::Hub& hub, const std::string& identity, const std::string& room,
                           RoomOptions options = {}) {
  auto r = hub.connector(identity)->connect("wss://hub/rtc", "room:" + room, std::move(options));
  EXPECT_TRUE(r) << (r ? "" : r.error());
  return r ? *r : nullptr;
}

// The next event, waiting generously; fails the test when none comes.
RoomEvent next(Room& room) {
  bool timed_out = false;
  auto e = room.events()->next_for(10s, timed_out);
  if (!e) {
    ADD_FAILURE() << (timed_out ? "no event came" : "the events ended");
    return event::Disconnected{"<none>"};
  }
  return *e;
}

// Consumes exactly one event, whatever its type, so an unexpected one is not skipped over. On a
// mismatch a default T is returned, since std::get would throw.
template <class T>
T expect(Room& room) {
  auto e = next(room);
  if (!std::holds_alternative<T>(e)) {
    ADD_FAILURE() << "unexpected event, index " << e.index();
    return T{};
  }
  return std::get<T>(e);
}

// Nothing more is waiting in the queue.
void expect_quiet(Room& room) { EXPECT_EQ(room.events()->size(), 0u); }

// The stamp is how tests tell one frame from another when it comes out of a stream.
VideoFrame frame(std::uint32_t w, std::uint32_t h, std::int64_t stamp) {
  return VideoFrame{std::make_shared<VideoBuffer>(VideoBuffer::i420(w, h)), 0, stamp};
}

std::string base64url(std::string_view text) {
  // EVP_EncodeBlock writes 4 characters for every 3 input bytes begun, plus a terminating NUL. For
  // 5 bytes that is 8 + 1 = 9; the resize below drops the NUL and the loop then strips one '=',
  // leaving 7.
  std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  out.resize(static_cast<std::size_t>(n));
  while (!out.empty() && out.back() == '=') out.pop_back();
  // Swaps the two characters in which the url alphabet differs from plain base64.
  for (auto& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return out;
}

// A token shaped as the development service signs them (the signature is not looked at).
std::string jwt(std::string_view claims) {
  return base64url(R"({"alg":"HS256","typ":"JWT"})") + "." + base64url(claims) + ".c2lnbmF0dXJl";
}

}  // namespace

TEST(FakeHub, TwoLocalRoomsMeetAndSeeEachOthersTracks) {
  fake::Hub hub;
  auto a = join(hub, "ua.d1", "call-1", with_key(media_key));
  auto b = join(hub, "ub.d1", "call-1", with_key(media_key));
  ASSERT_TRUE(a && b);
  // Only the earlier member gets an event for a join; the later one finds the others in its
  // snapshot, as the next lines check.
  EXPECT_EQ(expect<event::ParticipantConnected>(*a).identity, "ub.d1");
  ASSERT_EQ(b->remote_participants().size(), 1u);
  EXPECT_EQ(b->remote_participants()[0].identity, "ua.d1");

  auto mic = a->microphone();
  ASSERT_TRUE(mic);
  auto track = a->publish_audio("mic", *mic, {TrackSource::microphone});
  ASSERT_TRUE(track);
  const auto sid = (*track)->sid();
  auto published = expect<event::TrackPublished>(*b);
  EXPECT_EQ(published.identity, "ua.d1");
  EXPECT_EQ(published.publication.sid, sid);
  EXPECT_EQ(published.publication.source, TrackSource::microphone);
  EXPECT_TRUE(expect<event::TrackSubscribed>(*b).publication.subscribed);
  // Told once per participant, not per track: publishing the camera further down brings no second
  // state event.
  auto state = expect<event::EncryptionStateChanged>(*b);
  EXPECT_EQ(state.identity, "ua.d1");
  EXPECT_EQ(state.state, EncryptionState::ok);

  (*track)->set_muted(true);
  EXPECT_TRUE(expect<event::TrackMuted>(*b).publication.muted);
  EXPECT_TRUE(hub.published("call-1", "ua.d1").at(0).muted);
  EXPECT_TRUE(b->remote_participants()[0].publications.at(0).muted);
  (*track)->set_muted(true);  // no change, no event
  (*track)->set_muted(false);
  EXPECT_FALSE(expect<event::TrackUnmuted>(*b).publication.muted);

  // A's camera reaches B's frame stream.
  auto source = std::make_shared<VideoSource>(640, 360, false);
  auto camera = a->publish_video("camera", source, {TrackSource::camera});
  ASSERT_TRUE(camera);
  expect<event::TrackPublished>(*b);
  expect<event::TrackSubscribed>(*b);
  // The stream is opened before the capture, so the frame has somewhere to arrive.
  auto stream = b->frame_stream((*camera)->sid());
  ASSERT_TRUE(stream);
  source->capture(frame(640, 360, 42));
  auto got = stream->next_for(10s);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->timestamp_us, 42);
  EXPECT_EQ(got->buffer->width, 640u);

  // A leaves: B sees its tracks go, then A.
  a->close();
  // The second close must add nothing: a's queue holds one Disconnected and then ends.
  a->close();
  // Tracks go in the order they were published, microphone then camera, each unsubscribed before
  // it is unpublished.
  EXPECT_EQ(expect<event::TrackUnsubscribed>(*b).publication.sid, sid);
  EXPECT_EQ(expect<event::TrackUnpublished>(*b).publication.sid, sid);
  expect<event::TrackUnsubscribed>(*b);
  expect<event::TrackUnpublished>(*b);
  EXPECT_EQ(expect<event::ParticipantDisconnected>(*b).identity, "ua.d1");
  EXPECT_TRUE(stream->ended());
  EXPECT_EQ(expect<event::Disconnected>(*a).reason, "closed");
  EXPECT_TRUE(a->events()->ended());
  EXPECT_TRUE(b->remote_participants().empty());
  // A closed room refuses to publish, even with a microphone obtained while it was open.
  EXPECT_FALSE(a->publish_audio("mic", *mic, {}));
}

// A microphone published muted is muted from its first announcement on.
TEST(FakeHub, ATrackPublishedMutedIsMutedFromTheStart) {
  fake::Hub hub;
  auto a = join(hub, "ua.d1", "call-1", with_key(media_key));
  auto b = join(hub, "ub.d1", "call-1", with_key(media_key));
  ASSERT_TRUE(a && b);
  auto mic = a->microphone();
  ASSERT_TRUE(mic);
  rtc::PublishOptions options{TrackSource::microphone};
  options.muted = true;
  auto track = a->publish_audio("mic", *mic, options);
  ASSERT_TRUE(track);
  EXPECT_TRUE((*track)->muted());
  // This is b's join, still waiting in a's own queue; publishing put nothing in front of it.
  expect<event::ParticipantConnected>(*a);
  // The flag is already set in the announcement, so b never sees the track as unmuted first.
  EXPECT_TRUE(expect<event::TrackPublished>(*b).publication.muted);
  EXPECT_TRUE(hub.published("call-1", "ua.d1").at(0).muted);
}

TEST(FakeHub, ScriptedTracksSubscribeUnsubscribeAndUnpublish) {
  fake::Hub hub;
  auto room = join(hub, "me.d1", "call-2", with_key(media_key));
  auto bob = hub.participant("call-2", "bob.d1");
  // Set before the join and equal to the room's key, so the first state reported is ok.
  bob->set_key(media_key);
  ASSERT_TRUE(bob->join());
  EXPECT_EQ(expect<event::ParticipantConnected>(*room).identity, "bob.d1");
  const auto cam = bob->publish(TrackKind::video, TrackSource::camera, "camera");
  expect<event::TrackPublished>(*room);
  expect<event::TrackSubscribed>(*room);
  EXPECT_EQ(expect<event::EncryptionStateChanged>(*room).state, EncryptionState::ok);

  auto stream = room->frame_stream(cam);
  ASSERT_TRUE(stream);
  bob->push_frame(cam, frame(4, 4, 1));
  ASSERT_TRUE(stream->next_for(10s));

  // Unsubscribing ends the open stream for good. After subscribing again a new one has to be asked
  // for, as again does below.
  room->set_subscribed(cam, false);
  auto off = expect<event::TrackUnsubscribed>(*room);
  EXPECT_FALSE(off.publication.subscribed);
  EXPECT_TRUE(stream->ended());
  EXPECT_FALSE(room->frame_stream(cam));
  EXPECT_FALSE(room->remote_participants()[0].publications[0].subscribed);
  room->set_subscribed(cam, false);  // already off: nothing
  expect_quiet(*room);

  room->set_subscribed(cam, true);
  // The encryption state has not changed, so no state event follows this one; the next in the
  // queue is the mute.
  EXPECT_TRUE(expect<event::TrackSubscribed>(*room).publication.subscribed);
  auto again = room->frame_stream(cam);
  ASSERT_TRUE(again);
  bob->push_frame(cam, frame(4, 4, 2));
  EXPECT_EQ(again->next_for(10s)->timestamp_us, 2);

  // A muted video sends nothing.
  bob->mute(cam, true);
  expect<event::TrackMuted>(*room);
  bob->push_frame(cam, frame(4, 4, 3));
  // Absence can only be shown by waiting, so these waits are short; waits for something that must
  // come get 10 s and return as soon as it does.
  EXPECT_FALSE(again->next_for(50ms));
  bob->mute(cam, false);
  expect<event::TrackUnmuted>(*room);

  bob->unpublish(cam);
  expect<event::TrackUnsubscribed>(*room);
  EXPECT_EQ(expect<event::TrackUnpublished>(*room).publication.sid, cam);
  EXPECT_TRUE(again->ended());
  EXPECT_TRUE(room->remote_participants()[0].publications.empty());

  // Bob has no tracks left at this point, so his leaving is a single event.
  bob->drop();
  EXPECT_EQ(expect<event::ParticipantDisconnected>(*room).identity, "bob.d1");
  expect_quiet(*room);
}

TEST(FakeHub, ThoseAlreadyThereAreSubscribedAtTheJoin) {
  fake::Hub hub;
  auto carol = hub.participant("call-3", "carol.d1");
  carol->set_key(media_key);
  // Published before joining, so the track is already there when the room's snapshot is taken.
  const auto screen = carol->publish(TrackKind::video, TrackSource::screen_share, "screen");
  ASSERT_TRUE(carol->join());
  auto room = join(hub, "me.d1", "call-3", with_key(media_key));
  auto people = room->remote_participants();
  ASSERT_EQ(people.size(), 1u);
  EXPECT_EQ(people[0].identity, "carol.d1");
  EXPECT_EQ(people[0].publications.at(0).source, TrackSource::screen_share);
  // For members already present there is no ParticipantConnected or TrackPublished, only the
  // subscription and the encryption state.
  auto sub = expect<event::TrackSubscribed>(*room);
  EXPECT_EQ(sub.identity, "carol.d1");
  EXPECT_EQ(sub.publication.sid, screen);
  EXPECT_EQ(expect<event::EncryptionStateChanged>(*room).state, EncryptionState::ok);
  expect_quiet(*room);

  // Without auto-subscribe the publication is only in the snapshot until asked for.
  auto manual = join(hub, "me.d2", "call-3", RoomOptions{keyed(media_key), false});
  EXPECT_FALSE(manual->remote_participants()[0].publications[0].subscribed);
  // The state is reported even though nothing is subscribed yet.
  EXPECT_EQ(expect<event::EncryptionStateChanged>(*manual).state, EncryptionState::ok);
  expect_quiet(*manual);
  EXPECT_FALSE(manual->frame_stream(screen));
  manual->set_subscribed(screen, true);
  expect<event::TrackSubscribed>(*manual);
  EXPECT_TRUE(manual->frame_stream(screen));
}

TEST(FakeHub, EncryptionStatesFollowBothSidesKeys) {
  fake::Hub hub;
  auto local_keys = keyed(media_key);
  auto room = join(hub, "me.d1", "call-4", RoomOptions{local_keys, true});
  auto dave = hub.participant("call-4", "dave.d1");
  std::string off(media_key);
  // One changed character derives a different key. Both sides still use index 0, so the result is
  // decryption_failed and not missing_key.
  off[10] = '#';
  dave->set_key(off);
  ASSERT_TRUE(dave->join());
  expect<event::ParticipantConnected>(*room);
  const auto cam = dave->publish(TrackKind::video, TrackSource::camera, "camera");
  expect<event::TrackPublished>(*room);
  expect<event::TrackSubscribed>(*room);
  EXPECT_EQ(expect<event::EncryptionStateChanged>(*room).state, EncryptionState::decryption_failed);
  // A frame that would not open never reaches the stream.
  auto stream = room->frame_stream(cam);
  dave->push_frame(cam, frame(4, 4, 1));
  EXPECT_FALSE(stream->next_for(50ms));
  expect_quiet(*room);

  // The script's key moves to an index the local ring does not hold.
  dave->set_key(off, 1);
  // Slot 1 exists in the local ring but is empty. If the default ring had a single slot,
  // set_shared_key would ignore index 1 and the ok below could not come.
  EXPECT_EQ(expect<event::EncryptionStateChanged>(*room).state, EncryptionState::missing_key);
  // The local side learns that key at index 1: the hub sees the new generation by itself.
  local_keys->set_shared_key(1, off);
  EXPECT_EQ(expect<event::EncryptionStateChanged>(*room).state, EncryptionState::ok);
  dave->push_frame(cam, frame(4, 4, 2));
  // The stream opened while decryption was failing is still good; it did not have to be reopened.
  EXPECT_EQ(stream->next_for(10s)->timestamp_us, 2);
  // The same state again is not told twice.
  dave->set_key(off, 1);
  // Setting the same key raises the provider's generation, yet the state stays ok, so the queue
  // must stay empty.
  local_keys->set_shared_key(1, off);
  dave->push_frame(cam, frame(4, 4, 3));
  EXPECT_EQ(stream->next_for(10s)->timestamp_us, 3);
  expect_quiet(*room);
}

// The two do meet in the room and the track events arrive; it is the frames that do not open until
// the keys agree.
TEST(FakeHub, TwoInstancesWithDifferentKeysDoNotSeeEachOther) {
  fake::Hub hub;
  auto a_keys = keyed(media_key);
  auto a = join(hub, "ua.d1", "call-5", RoomOptions{a_keys, true});
  std::string off(media_key);
  off.back() = 'x';
  // The key differs in its last character only, at the same index as a's.
  auto b = join(hub, "ub.d1", "call-5", with_key(off));
  expect<event::ParticipantConnected>(*a);
  auto source = std::make_shared<VideoSource>(8, 8, true);
  auto screen = b->publish_video("screen", source, {TrackSource::screen_share});
  ASSERT_TRUE(screen);
  expect<event::TrackPublished>(*a);
  expect<event::TrackSubscribed>(*a);
  EXPECT_EQ(expect<event::EncryptionStateChanged>(*a).state, EncryptionState::decryption_failed);
  auto stream = a->frame_stream((*screen)->sid());
  source->capture(frame(8, 8, 1));
  EXPECT_FALSE(stream->next_for(50ms));
  // A re-keys its running room to B's key.
  a_keys->set_shared_key(0, off);
  EXPECT_EQ(expect<event::EncryptionStateChanged>(*a).state, EncryptionState::ok);
  source->capture(frame(8, 8, 2));
  EXPECT_EQ(stream->next_for(10s)->timestamp_us, 2);
  // Unpublishing detaches the source from the room.
  ASSERT_TRUE(b->unpublish((*screen)->sid()));
  // A sid that is already gone is reported as a failure, not quietly accepted.
  EXPECT_FALSE(b->unpublish((*screen)->sid()));
  expect<event::TrackUnsubscribed>(*a);
  expect<event::TrackUnpublished>(*a);
  // The test still owns the source and may go on capturing; nothing may reach a from it.
  source->capture(frame(8, 8, 3));
  expect_quiet(*a);
}

TEST(FakeHub, DataPacketsCarryTheSendersIdentity) {
  fake::Hub hub;
  auto a = join(hub, "ua.d1", "ptt-1");
  auto b = join(hub, "ub.d1", "ptt-1");
  auto c = join(hub, "uc.d1", "ptt-1");
  // The join order decides the counts: a sees b and c arrive, b sees only c, and c sees nobody.
  expect<event::ParticipantConnected>(*a);
  expect<event::ParticipantConnected>(*a);
  expect<event::ParticipantConnected>(*b);
  const std::string claim = "claim:1700000000000";
  ASSERT_TRUE(a->publish_data(std::span(reinterpret_cast<const std::uint8_t*>(claim.data()), claim.size()),
                              "melvok.ptt", true));
  for (auto* r : {b.get(), c.get()}) {
    auto got = expect<event::DataReceived>(*r);
    EXPECT_EQ(got.identity, "ua.d1");
    EXPECT_EQ(got.topic, "melvok.ptt");
    EXPECT_EQ(std::string(got.payload.begin(), got.payload.end()), claim);
  }
  // The sender does not get its own packet back.
  expect_quiet(*a);

  auto eve = hub.participant("ptt-1", "eve.d1");
  ASSERT_TRUE(eve->join());
  for (auto* r : {a.get(), b.get(), c.get()}) expect<event::ParticipantConnected>(*r);
  // The last argument names the receivers, so only c gets this packet. a's packet, logged with no
  // destinations, went to everyone else.
  eve->send_data("melvok.ptt", {'r', 'e', 'l', 'e', 'a', 's', 'e'}, {"uc.d1"});
  EXPECT_EQ(expect<event::DataReceived>(*c).identity, "eve.d1");
  expect_quiet(*a);
  expect_quiet(*b);

  const auto log = hub.data_log("ptt-1");
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].from, "ua.d1");
  EXPECT_TRUE(log[0].destinations.empty());
  EXPECT_EQ(log[1].from, "eve.d1");
  EXPECT_EQ(log[1].destinations, std::vector<std::string>{"uc.d1"});
}

TEST(FakeHub, RoomPassesOfTheServiceNameRoomAndIdentity) {
  fake::Hub hub;
  auto shared = hub.connector();  // one installed connector for several instances
  // A connector without an identity of its own takes it from the token's sub claim and the room
  // from its room claim.
  auto a = shared->connect("wss://127.0.0.1:1/rtc",
                           jwt(R"({"sub":"ua.d1","room":"call-abc","grants":{"join":true},"exp":99999999999})"), {});
  // The sub and room claims are enough; grants and expiry can be left out.
  auto b = shared->connect("wss://127.0.0.1:1/rtc", jwt(R"({"sub":"ub.d7","room":"call-abc"})"), {});
  ASSERT_TRUE(a && b);
  EXPECT_EQ((*a)->local_identity(), "ua.d1");
  EXPECT_EQ(expect<event::ParticipantConnected>(**a).identity, "ub.d7");
  EXPECT_EQ(hub.members("call-abc"), (std::vector<std::string>{"ua.d1", "ub.d7"}));
  // A connector's own identity wins over the token's; the url's room over the claim.
  auto c = hub.connector("uc.d1")->connect("wss://x/rtc?room=elsewhere", jwt(R"({"sub":"ua.d1","room":"call-abc"})"), {});
  ASSERT_TRUE(c);
  EXPECT_EQ(hub.members("elsewhere"), std::vector<std::string>{"uc.d1"});

  // In turn: no sub, a sub that is not a string, claims that are not JSON, too few parts, and the
  // short room: form, which carries no identity and so works only with a connector that has one.
  for (const auto& bad : {jwt(R"({"room":"call-abc"})"), jwt(R"({"sub":5,"room":"call-abc"})"),
                          jwt("not json"), std::string("a.b"), std::string("room:call-abc")}) {
    auto r = shared->connect("wss://x/rtc", bad, {});
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "bad_token") << bad;
  }
}

TEST(FakeHub, ScriptedFailures) {
  fake::Hub hub;
  auto me = hub.connector("me.d1");

  struct Case {
    const char* url;
    const char* token;
    const char* error;
  };
  // The first token is neither the room: form nor readable claims; in the second neither the url
  // nor the token names a room.
  const Case refusals[] = {
      {"wss://hub/rtc", "eyJhbGciOi.jwt.text", "bad_token"},
      {"wss://hub/rtc?x=1&room=", "room:", "bad_token"},
  };
  for (const auto& c : refusals) {
    auto r = me->connect(c.url, c.token, {});
    ASSERT_FALSE(r) << c.url;
    EXPECT_EQ(r.error(), c.error);
  }
  // The url's room wins over the token's.
  auto by_url = me->connect("wss://hub/rtc?x=1&room=call-url", "room:other", {});
  ASSERT_TRUE(by_url);
  EXPECT_EQ(hub.members("call-url"), std::vector<std::string>{"me.d1"});
  EXPECT_TRUE(hub.members("other").empty());

  hub.fail_connect("connection refused");
  EXPECT_EQ(me->connect("wss://hub/rtc", "room:x", {}).error(), "connection refused");
  hub.fail_connect("");

  // With a limit of 1 the scripted p.d1 takes the only place, and both a real connect and a
  // scripted join are then turned away.
  hub.participant_limit("full", 1);
  ASSERT_TRUE(hub.participant("full", "p.d1")->join());
  EXPECT_EQ(me->connect("wss://hub/rtc", "room:full", {}).error(), "room_full");
  EXPECT_EQ(hub.participant("full", "q.d1")->join().error(), "room_full");

  auto room = join(hub, "me.d1", "call-url");
  // The second join of the same identity replaced the first room.
  EXPECT_EQ(expect<event::Disconnected>(**by_url).reason, "replaced");
  EXPECT_EQ(hub.open_rooms("me.d1"), 1u);

  hub.fail_microphone(true);
  EXPECT_FALSE(room->microphone());
  hub.fail_microphone(false);
  auto mic = room->microphone();
  ASSERT_TRUE(mic);
  hub.fail_publish("publish refused");
  EXPECT_EQ(room->publish_audio("mic", *mic, {}).error(), "publish refused");
  // A refused publish leaves no trace in the hub's list, and the retry below gives one entry, not
  // two.
  EXPECT_TRUE(hub.published("call-url", "me.d1").empty());
  hub.fail_publish("");
  EXPECT_TRUE(room->publish_audio("mic", *mic, {}));
  EXPECT_EQ(hub.published("call-url", "me.d1").size(), 1u);

  EXPECT_TRUE(me->warm());
  hub.fail_warm("no media runtime");
  EXPECT_EQ(me->warm().error(), "no media runtime");
  // The failed call is counted as well as the successful one.
  EXPECT_EQ(hub.warm_calls(), 2u);
}

TEST(FakeHub, ADisconnectedRoomEndsEveryLocalRoomAtOnce) {
  fake::Hub hub;
  auto a = join(hub, "ua.d1", "call-7");
  auto b = join(hub, "ub.d1", "call-7");
  // Same hub but another room, to show that ending call-7 leaves it alone.
  auto other = join(hub, "uc.d1", "call-8");
  expect<event::ParticipantConnected>(*a);
  auto source = std::make_shared<VideoSource>(4, 4, false);
  auto cam = b->publish_video("camera", source, {TrackSource::camera});
  expect<event::TrackPublished>(*a);
  expect<event::TrackSubscribed>(*a);
  auto stream = a->frame_stream((*cam)->sid());
  ASSERT_TRUE(stream);

  // Unlike a close, this gives no unsubscribe, unpublish or leave events first: Disconnected is
  // the next event in both queues and the last.
  hub.disconnect_room("call-7", "lost");
  // Neither sees the other leave before its own end.
  for (auto* r : {a.get(), b.get()}) {
    EXPECT_EQ(expect<event::Disconnected>(*r).reason, "lost");
    EXPECT_TRUE(r->events()->ended());
  }
  EXPECT_TRUE(stream->ended());
  EXPECT_TRUE(hub.members("call-7").empty());
  EXPECT_EQ(hub.open_rooms("uc.d1"), 1u);
  expect_quiet(*other);
  a->close();  // after the end: nothing more
  EXPECT_TRUE(a->events()->ended());
}

TEST(FakeHub, AHeldConnectWaitsForItsRelease) {
  fake::Hub hub;
  hub.hold_connect(true);
  // Connect blocks while held, so it needs a thread of its own. The future is declared after the
  // hub and is destroyed before it; its destructor waits for the task, which uses the hub by
  // reference.
  auto pending = std::async(std::launch::async, [&] {
    return hub.connector("me.d1")->connect("wss://hub/rtc", "room:call-9", {});
  });
  // Polls up to 1000 times with 10 ms pauses, about 10 s, until the other thread has reached the
  // hold. Releasing before that would test nothing.
  for (int i = 0; i < 1000 && hub.connects_waiting() == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(hub.connects_waiting(), 1u);
  // A waiting connect is not yet a member of the room.
  EXPECT_TRUE(hub.members("call-9").empty());
  hub.hold_connect(false);
  auto room = pending.get();
  ASSERT_TRUE(room);
  EXPECT_EQ(hub.connects_waiting(), 0u);
  EXPECT_EQ(hub.connect_calls(), 1u);
  EXPECT_EQ(hub.members("call-9"), std::vector<std::string>{"me.d1"});
}

TEST(FakeHub, AudioDevicesListAndSwitch) {
  fake::Hub hub;
  hub.set_audio_devices({{"mic-a", "Built-in"}, {"mic-b", "Headset"}}, {{"spk-a", "Speakers"}});
  auto room = join(hub, "me.d1", "call-10");
  auto* devices = room->audio_devices();
  ASSERT_NE(devices, nullptr);
  EXPECT_EQ(devices->recording().size(), 2u);
  EXPECT_EQ(devices->playout().at(0).name, "Speakers");
  EXPECT_TRUE(devices->set_recording(1));
  // There is one speaker, at index 0, so 1 is just past the end.
  EXPECT_EQ(devices->set_playout(1).error(), "Invalid device index");
  hub.fail_device_switch("Failed to initialize platform audio");
  // Index 0 is valid, so this error comes from the scripted failure and not from the range check.
  EXPECT_EQ(devices->set_playout(0).error(), "Failed to initialize platform audio");
  // Only the switch that succeeded is logged: the recording device, set to index 1. Neither
  // refused playout switch appears.
  EXPECT_EQ(hub.device_switches(), (std::vector<fake::DeviceSwitch>{{"me.d1", true, 1}}));
}
