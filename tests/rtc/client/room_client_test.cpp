// The room client against a relay scripted by the test (one client) and against a tiny
// forwarding relay (two clients, media end to end).
#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>

#include "forwarder.hpp"
#include "memory_channel.hpp"
#include "rtc/client/client.hpp"
#include "rtc/client/wire.hpp"
#include "rtc/frame_crypto.hpp"
#include "support/waiting.hpp"
#include "test_audio.hpp"

namespace {

using namespace melvok_desktop;
using namespace melvok_desktop::rtc;
using melvok_test::wait_until;
using nlohmann::json;
using namespace std::chrono_literals;

// An upper bound for things that should happen; a passing wait returns as soon as they do. Checks
// that no media comes pass a much shorter limit, because they have to wait it out.
constexpr auto kWait = 20s;

// One client's line with the test playing the relay.
struct Scripted {
  std::shared_ptr<melvok_test::MemoryEnd> client_end;
  std::shared_ptr<melvok_test::MemoryEnd> relay;
  client::ClientOptions options;

  // The opener gives out the same client end on each call, so one Scripted serves one connection.
  // The end is also held here, so it is not closed merely because the room lets go of it.
  Scripted() {
    auto [c, r] = melvok_test::memory_pair();
    client_end = c;
    relay = r;
    options.open = [c = client_end](std::string_view) -> Result<std::shared_ptr<client::SignalChannel>> { return c; };
  }

  // The next text message the client sent, pings left out; none when nothing came.
  std::optional<json> next(std::chrono::milliseconds limit = kWait) {
    // The deadline is fixed once, so skipped messages use up the wait instead of restarting it.
    // With a limit of 300 ms and a ping after 100 ms, the next wait gets the remaining 200 ms.
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      auto m = relay->receive_for(std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()));
      if (!m) return std::nullopt;
      if (m->binary) continue;
      auto j = json::parse(m->text);
      if (j.value("type", "") == "ping") continue;
      return j;
    }
    return std::nullopt;
  }
  // The next text message of `type`, skipping others.
  std::optional<json> next_of(std::string_view type) {
    // Skipped messages are taken off the line for good, so a test must ask for types in the order
    // the client sends them. Each turn gets a fresh kWait.
    while (auto j = next()) {
      if ((*j)["type"] == type) return j;
    }
    return std::nullopt;
  }
  // The next media message the client sent.
  std::optional<std::vector<std::uint8_t>> next_media(std::chrono::milliseconds limit = kWait) {
    // Text messages met on the way are dropped, so a signalling message the test still needs must
    // be read before media is asked for.
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      auto m = relay->receive_for(std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()));
      if (!m) return std::nullopt;
      if (m->binary) return m->bytes;
    }
    return std::nullopt;
  }
  void say(const json& j) { relay->send_text(j.dump()); }

  // Connects, answers the join with `joined` and gives the room.
  std::shared_ptr<Room> join(json participants = json::array(), RoomOptions room = {}) {
    auto connector = client::make_connector(options);
    // connect blocks until the join is answered, and the answer comes from this thread, so the
    // call runs on another one. The future is declared after the connector and is waited for
    // before the captured locals go away.
    auto pending = std::async(std::launch::async, [&] { return connector->connect("wss://relay.test/rtc", "the-token", room); });
    auto j = next();
    // EXPECT and not ASSERT, because gtest's fatal checks work only in functions returning void.
    // Callers check the returned pointer instead.
    EXPECT_TRUE(j && (*j)["type"] == "join" && (*j)["token"] == "the-token");
    say({{"type", "joined"}, {"identity", "me.d1"}, {"room", "call-x"}, {"participants", participants}});
    auto r = pending.get();
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
    return r ? *r : nullptr;
  }
};

// The name follows the kind alone: a video publication with the source "screen_share" is still
// named "camera".
json pub(std::string sid, std::string kind, std::string source, bool muted = false) {
  return {{"sid", sid}, {"name", kind == "audio" ? "mic" : "camera"}, {"kind", kind}, {"source", source}, {"muted", muted}};
}

// The flag is dropped, so callers see only an event or none; a test that cares about the end asks
// the stream itself.
std::optional<RoomEvent> next_event(Room& room, std::chrono::milliseconds limit = kWait) {
  bool timed_out = false;
  return room.events()->next_for(limit, timed_out);
}

// Events of other types are consumed on the way, so calls must follow the order in which the
// events are raised. The hit is copied out before the local variant goes.
template <class E>
std::optional<E> next_event_of(Room& room) {
  while (auto e = next_event(room)) {
    if (auto* hit = std::get_if<E>(&*e)) return *hit;
  }
  return std::nullopt;
}

// Turns an event into one line of text, so that a whole sequence can be compared as a list of
// strings and a mismatch is readable. A mute of bob.d1's TR_v gives "muted bob.d1 TR_v".
std::string event_text(const RoomEvent& e) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, event::ParticipantConnected>) return "connected " + v.identity;
        if constexpr (std::is_same_v<T, event::ParticipantDisconnected>) return "disconnected " + v.identity;
        if constexpr (std::is_same_v<T, event::TrackPublished>) return "published " + v.identity + " " + v.publication.sid;
        if constexpr (std::is_same_v<T, event::TrackUnpublished>) return "unpublished " + v.identity + " " + v.publication.sid;
        if constexpr (std::is_same_v<T, event::TrackSubscribed>) return "subscribed " + v.identity + " " + v.publication.sid;
        if constexpr (std::is_same_v<T, event::TrackUnsubscribed>) return "unsubscribed " + v.identity + " " + v.publication.sid;
        if constexpr (std::is_same_v<T, event::TrackMuted>) return "muted " + v.identity + " " + v.publication.sid;
        if constexpr (std::is_same_v<T, event::TrackUnmuted>) return "unmuted " + v.identity + " " + v.publication.sid;
        if constexpr (std::is_same_v<T, event::EncryptionStateChanged>)
          return "encryption " + v.identity + " " + std::to_string(int(v.state));
        if constexpr (std::is_same_v<T, event::DataReceived>)
          return "data " + v.identity + " " + v.topic + " " + std::string(v.payload.begin(), v.payload.end());
        if constexpr (std::is_same_v<T, event::Disconnected>) return "gone " + v.reason;
        // Reached by event types not listed above; the mark then shows up as a difference in the
        // compared list.
        return "?";
      },
      e);
}

// ---------------------------------------------------------------- joining

TEST(RoomClientJoin, RefusalsAnswerTheirText) {
  struct Case {
    const char* name;
    std::function<void(Scripted&)> relay;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"relay error code", [](Scripted& s) { s.say({{"type", "error"}, {"code", "bad_token"}}); }, "bad_token"},
      {"room full", [](Scripted& s) { s.say({{"type", "error"}, {"code", "room_full"}}); }, "room_full"},
      {"line closed", [](Scripted& s) { s.relay->close(); }, "the room connection ended before the room was joined"},
      {"no answer", [](Scripted&) {}, "the room relay did not answer the join"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scripted s;
    // Only the case without an answer waits this out; the others are answered as soon as the join
    // has been read.
    s.options.join_timeout = 300ms;
    auto connector = client::make_connector(s.options);
    auto pending = std::async(std::launch::async, [&] { return connector->connect("wss://relay.test/rtc", "t", {}); });
    // The relay acts once the join is on the line, so the closing case hits a client that is
    // already waiting for its answer.
    ASSERT_TRUE(s.next_of("join"));
    c.relay(s);
    auto r = pending.get();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(RoomClientJoin, OpeningFailureIsTheConnectError) {
  client::ClientOptions options;
  options.open = [](std::string_view) -> Result<std::shared_ptr<client::SignalChannel>> {
    return fail("the room relay cannot be reached");
  };
  // There is no channel at all here, so the text of the opener's failure is expected to come out
  // of connect unchanged.
  auto r = client::make_connector(options)->connect("wss://relay.test/rtc", "t", {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the room relay cannot be reached");
}

TEST(RoomClientJoin, SnapshotAndAutoSubscribe) {
  Scripted s;
  auto room = s.join(json::array({
      {{"identity", "bob.d1"}, {"publications", json::array({pub("TR_a", "audio", "microphone"), pub("TR_v", "video", "camera", true)})}},
      {{"identity", "carol.d2"}, {"publications", json::array()}},
      // Garbage is skipped: a publication without kind, a duplicate sid, the own identity.
      {{"identity", "dave.d1"}, {"publications", json::array({{{"sid", "TR_x"}}, pub("TR_a", "audio", "microphone")})}},
      {{"identity", "me.d1"}, {"publications", json::array()}},
  }));
  ASSERT_TRUE(room);
  EXPECT_EQ(room->local_identity(), "me.d1");
  const auto parts = room->remote_participants();
  // Four entries were told and three remain, as the own identity is left out. A participant whose
  // publications are all skipped still counts: dave.d1 stays, with an empty list.
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].identity, "bob.d1");
  ASSERT_EQ(parts[0].publications.size(), 2u);
  // The muted flag comes from the snapshot, while the subscription still reads false because the
  // relay has not confirmed one.
  EXPECT_EQ(parts[0].publications[1],
            (PublicationInfo{"TR_v", "camera", TrackKind::video, TrackSource::camera, true, false}));
  EXPECT_TRUE(parts[2].publications.empty());

  // Both publications are asked for; the confirmations become TrackSubscribed.
  std::set<std::string> asked;
  // Collected in a set, so the test does not depend on which publication is asked for first.
  for (int i = 0; i < 2; ++i) {
    auto j = s.next_of("subscribe");
    ASSERT_TRUE(j);
    EXPECT_EQ((*j)["on"], true);
    asked.insert((*j)["sid"].get<std::string>());
  }
  EXPECT_EQ(asked, (std::set<std::string>{"TR_a", "TR_v"}));
  // Having asked is not enough: the stream appears only with the relay's confirmation.
  EXPECT_EQ(room->frame_stream("TR_v"), nullptr);
  s.say({{"type", "subscribed"}, {"sid", "TR_v"}, {"on", true}});
  auto e = next_event_of<event::TrackSubscribed>(*room);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->identity, "bob.d1");
  EXPECT_EQ(e->publication.sid, "TR_v");
  EXPECT_TRUE(e->publication.subscribed);
  EXPECT_NE(room->frame_stream("TR_v"), nullptr);
  EXPECT_EQ(room->frame_stream("TR_a"), nullptr);  // audio has no frame stream
}

TEST(RoomClientJoin, WithoutAutoSubscribeNothingIsAskedFor) {
  Scripted s;
  RoomOptions options;
  options.auto_subscribe = false;
  auto room = s.join(json::array({{{"identity", "bob.d1"}, {"publications", json::array({pub("TR_v", "video", "camera")})}}}),
                     options);
  ASSERT_TRUE(room);
  // A marker on the line: a subscribe sent at the join would have to come out ahead of it, which
  // spares waiting out a time limit to show that something is absent.
  room->publish_data(std::vector<std::uint8_t>{'x'}, "t", true);
  auto j = s.next();
  ASSERT_TRUE(j);
  EXPECT_EQ((*j)["type"], "data");  // the data came first: no subscribe went out
  room->set_subscribed("TR_v", true);
  auto sub = s.next_of("subscribe");
  ASSERT_TRUE(sub);
  EXPECT_EQ((*sub)["sid"], "TR_v");
  s.say({{"type", "subscribed"}, {"sid", "TR_v"}, {"on", true}});
  EXPECT_TRUE(next_event_of<event::TrackSubscribed>(*room));
}

// ---------------------------------------------------------------- events

TEST(RoomClientEvents, RelayMessagesBecomeEventsInOrder) {
  Scripted s;
  auto room = s.join();
  ASSERT_TRUE(room);
  // The two bytes become "aGk=", which the expected event shows decoded again as "hi".
  const std::string hello = client::base64_encode(std::vector<std::uint8_t>{'h', 'i'});
  s.say({{"type", "participant_joined"}, {"identity", "bob.d1"}});
  s.say({{"type", "participant_joined"}, {"identity", "bob.d1"}});  // told twice: one event
  s.say({{"type", "track_published"}, {"identity", "bob.d1"}, {"publication", pub("TR_v", "video", "screen_share")}});
  // The confirmation waits until the client has asked, because a confirmation for something not
  // wanted is ignored.
  ASSERT_TRUE(s.next_of("subscribe"));
  s.say({{"type", "subscribed"}, {"sid", "TR_v"}, {"on", true}});
  s.say({{"type", "track_muted"}, {"identity", "bob.d1"}, {"sid", "TR_v"}, {"muted", true}});
  s.say({{"type", "track_muted"}, {"identity", "bob.d1"}, {"sid", "TR_v"}, {"muted", true}});  // no change
  s.say({{"type", "track_muted"}, {"identity", "eve.d1"}, {"sid", "TR_v"}, {"muted", false}});  // not the owner
  s.say({{"type", "track_muted"}, {"identity", "bob.d1"}, {"sid", "TR_v"}, {"muted", false}});
  // The relay's stamp names the sender, whatever the payload claims.
  s.say({{"type", "data"}, {"from", "bob.d1"}, {"topic", "melvok.ptt"}, {"payload", hello}});
  s.say({{"type", "data"}, {"from", "bob.d1"}, {"topic", "melvok.ptt"}, {"payload", "not base64!"}});  // dropped
  // One message gives two events, since the track was subscribed: first unsubscribed, then
  // unpublished.
  s.say({{"type", "track_unpublished"}, {"identity", "bob.d1"}, {"sid", "TR_v"}});
  s.say({{"type", "participant_joined"}, {"identity", "carol.d1"}});
  s.say({{"type", "participant_left"}, {"identity", "carol.d1"}});
  s.say({{"type", "participant_left"}, {"identity", "nobody.d1"}});  // unknown: nothing
  // Neither an unknown type nor broken JSON may end the room. The reason seen at the end is
  // therefore the code of the error that follows them.
  s.say({{"type", "something_new"}});
  s.relay->send_text("{not json");
  s.say({{"type", "error"}, {"code", "bad_message"}});

  // The loop below stops because the relay's error ends the event stream; without that last
  // message it would sit out the whole kWait.
  std::vector<std::string> got;
  while (auto e = next_event(*room)) got.push_back(event_text(*e));
  const std::vector<std::string> expected = {
      "connected bob.d1",        "published bob.d1 TR_v",   "subscribed bob.d1 TR_v", "muted bob.d1 TR_v",
      "unmuted bob.d1 TR_v",     "data bob.d1 melvok.ptt hi", "unsubscribed bob.d1 TR_v", "unpublished bob.d1 TR_v",
      "connected carol.d1",      "disconnected carol.d1",   "gone bad_message",
  };
  EXPECT_EQ(got, expected);
  EXPECT_TRUE(room->events()->ended());
}

TEST(RoomClientEvents, UnsubscribeEndsTheStreamAndResubscribeMakesANewOne) {
  Scripted s;
  auto room = s.join(json::array({{{"identity", "bob.d1"}, {"publications", json::array({pub("TR_v", "video", "camera")})}}}));
  ASSERT_TRUE(room);
  ASSERT_TRUE(s.next_of("subscribe"));
  s.say({{"type", "subscribed"}, {"sid", "TR_v"}, {"on", true}});
  ASSERT_TRUE(next_event_of<event::TrackSubscribed>(*room));
  auto stream = room->frame_stream("TR_v");
  ASSERT_TRUE(stream);

  // Takes effect on this side at once: the event and the end of the stream are expected although
  // the relay has confirmed nothing.
  room->set_subscribed("TR_v", false);
  auto e = next_event_of<event::TrackUnsubscribed>(*room);
  ASSERT_TRUE(e);
  EXPECT_FALSE(e->publication.subscribed);
  EXPECT_TRUE(stream->ended());
  EXPECT_EQ(room->frame_stream("TR_v"), nullptr);
  auto off = s.next_of("subscribe");
  ASSERT_TRUE(off);
  EXPECT_EQ((*off)["on"], false);
  EXPECT_FALSE(room->remote_participants()[0].publications[0].subscribed);

  // A late "on" confirmation of a publication no longer wanted changes nothing.
  s.say({{"type", "subscribed"}, {"sid", "TR_v"}, {"on", true}});
  room->set_subscribed("TR_v", true);
  auto on = s.next_of("subscribe");
  ASSERT_TRUE(on);
  EXPECT_EQ((*on)["on"], true);
  s.say({{"type", "subscribed"}, {"sid", "TR_v"}, {"on", true}});
  ASSERT_TRUE(next_event_of<event::TrackSubscribed>(*room));
  auto again = room->frame_stream("TR_v");
  ASSERT_TRUE(again);
  // An ended stream is not revived, so whoever held the old one has to fetch the new one after
  // subscribing again.
  EXPECT_NE(again, stream);
  EXPECT_FALSE(again->ended());
  room->close();
  EXPECT_TRUE(again->ended());
}

TEST(RoomClientEvents, TheRoomEnds) {
  struct Case {
    const char* name;
    std::function<void(Scripted&, Room&)> act;
    std::string reason;
  };
  // A closed line and a silent relay both read as "lost", an error gives its code, and the room's
  // own close gives "closed".
  const std::vector<Case> cases = {
      {"relay closes", [](Scripted& s, Room&) { s.relay->close(); }, "lost"},
      {"relay goes silent", [](Scripted&, Room&) {}, "lost"},
      {"relay error", [](Scripted& s, Room&) { s.say({{"type", "error"}, {"code", "room_full"}}); }, "room_full"},
      {"closed here", [](Scripted&, Room& r) { r.close(); }, "closed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scripted s;
    // These two limits serve the silent case, in which the relay never answers a ping and the room
    // gives up after about 600 ms. The other cases act well before that.
    s.options.ping_interval = 100ms;
    s.options.silence_limit = 600ms;
    auto room = s.join(json::array({{{"identity", "bob.d1"}, {"publications", json::array({pub("TR_v", "video", "camera")})}}}));
    ASSERT_TRUE(room);
    ASSERT_TRUE(s.next_of("subscribe"));
    s.say({{"type", "subscribed"}, {"sid", "TR_v"}, {"on", true}});
    ASSERT_TRUE(next_event_of<event::TrackSubscribed>(*room));
    auto stream = room->frame_stream("TR_v");
    c.act(s, *room);
    auto gone = next_event_of<event::Disconnected>(*room);
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->reason, c.reason);
    // Polled, because the stream may be marked as ended a moment after its last event was taken.
    EXPECT_TRUE(wait_until([&] { return room->events()->ended(); }));  // nothing after Disconnected
    EXPECT_TRUE(stream->ended());
    room->close();  // again: nothing more
    EXPECT_FALSE(room->publish_data(std::vector<std::uint8_t>{1}, "t", true));
  }
}

TEST(RoomClientEvents, PingsKeepALiveRelayAndCloseSaysLeave) {
  Scripted s;
  s.options.ping_interval = 50ms;
  // Far above the 50 ms between pings, so a slow machine does not end the room while three of them
  // are counted.
  s.options.silence_limit = 10s;
  auto room = s.join();
  ASSERT_TRUE(room);
  int pings = 0;
  while (pings < 3) {
    // Reads the line directly, since the helper `next` filters out the very pings this test
    // counts.
    auto m = s.relay->receive_for(kWait);
    ASSERT_TRUE(m);
    if (!m->binary && json::parse(m->text)["type"] == "ping") {
      ++pings;
      s.say({{"type", "pong"}});
    }
  }
  room->close();
  // The message was queued before the client's end closed, and the line still delivers what was
  // sent before a close.
  auto leave = s.next_of("leave");
  EXPECT_TRUE(leave);
}

// ---------------------------------------------------------------- publishing

TEST(RoomClientPublish, PublishLearnsItsSidAndTimesOut) {
  Scripted s;
  // Bounds the second publish, which gets no reply. The first is answered right after its request
  // is read.
  s.options.reply_timeout = 300ms;
  auto room = s.join();
  ASSERT_TRUE(room);
  auto source = std::make_shared<VideoSource>(64, 32, true);
  auto pending = std::async(std::launch::async, [&] { return room->publish_video("screen", source, {}); });
  auto j = s.next_of("publish");
  ASSERT_TRUE(j);
  EXPECT_EQ((*j)["name"], "screen");
  EXPECT_EQ((*j)["kind"], "video");
  EXPECT_EQ((*j)["source"], "screen_share");
  // Replies are matched by cid: taking the first one that comes would give the track the sid
  // "TR_wrong".
  s.say({{"type", "published"}, {"cid", "someone-else"}, {"sid", "TR_wrong"}});
  s.say({{"type", "published"}, {"cid", (*j)["cid"]}, {"sid", "TR_s1"}});
  auto track = pending.get();
  ASSERT_TRUE(track) << track.error();
  EXPECT_EQ((*track)->sid(), "TR_s1");
  EXPECT_EQ((*track)->source(), TrackSource::screen_share);

  // No answer: an error, and the track is not there.
  auto late = room->publish_video("camera", std::make_shared<VideoSource>(64, 32, false), {});
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "the room relay did not confirm the track");

  ASSERT_TRUE(room->unpublish("TR_s1"));
  // The unanswered publish of the camera is still queued ahead of this message, and `next_of`
  // skips it.
  auto un = s.next_of("unpublish");
  ASSERT_TRUE(un);
  EXPECT_EQ((*un)["sid"], "TR_s1");
  // The first call removed the track, so the same sid is unknown now and is refused.
  EXPECT_FALSE(room->unpublish("TR_s1"));
}

VideoFrame flat_frame(std::uint32_t w, std::uint32_t h, std::uint8_t luma) {
  // The fill covers the whole buffer, chroma planes included, so the picture is one flat colour.
  // Tests that look at the picture compare luma only.
  auto b = VideoBuffer::i420(w, h);
  std::fill(b.data.begin(), b.data.end(), luma);
  VideoFrame f;
  f.buffer = std::make_shared<const VideoBuffer>(std::move(b));
  return f;
}

// Publishes a video track on a scripted relay and gives its sid.
std::shared_ptr<LocalVideoTrack> publish_camera(Scripted& s, Room& room, std::shared_ptr<VideoSource> source) {
  auto pending = std::async(std::launch::async, [&] { return room.publish_video("camera", source, {}); });
  auto j = s.next_of("publish");
  EXPECT_TRUE(j);
  s.say({{"type", "published"}, {"cid", (*j)["cid"]}, {"sid", "TR_c"}});
  auto track = pending.get();
  EXPECT_TRUE(track);
  return track ? *track : nullptr;
}

TEST(RoomClientPublish, KeyFrameRequestMakesTheNextFrameAKeyFrame) {
  Scripted s;
  auto room = s.join();
  ASSERT_TRUE(room);
  auto source = std::make_shared<VideoSource>(32, 16, false);
  auto track = publish_camera(s, *room, source);
  ASSERT_TRUE(track);

  // One capture gives one media message, as nothing else feeds this source. That makes it possible
  // to check the frames one by one.
  auto sent_frame = [&](std::uint8_t luma) {
    source->capture(flat_frame(32, 16, luma));
    auto m = s.next_media();
    EXPECT_TRUE(m);
    auto read = client::media_message_read(*m);
    EXPECT_TRUE(read);
    EXPECT_EQ(read->sid, "TR_c");
    // The room was joined without a key provider, so its frames travel in the plain form and open
    // without a key.
    auto opened = frame_open_plain(read->media);
    EXPECT_TRUE(opened);
    return opened ? *opened : Opened{};
  };
  const Opened first = sent_frame(10);
  EXPECT_TRUE(first.header.key_frame);
  EXPECT_EQ(first.header.kind, TrackKind::video);
  const Opened second = sent_frame(20);
  EXPECT_FALSE(second.header.key_frame);
  // The sequence goes up by one for each frame, whether or not it is a key frame.
  EXPECT_EQ(second.header.sequence, first.header.sequence + 1);

  s.say({{"type", "keyframe_request"}, {"sid", "TR_c"}});
  // A data message after the request: once it is an event, the request has been taken.
  s.say({{"type", "data"}, {"from", "bob.d1"}, {"topic", "sync"}, {"payload", ""}});
  ASSERT_TRUE(next_event_of<event::DataReceived>(*room));
  EXPECT_TRUE(sent_frame(30).header.key_frame);
  // One request yields one key frame: the frame with luma 30 used it up, and the one with 40 is an
  // ordinary frame again.
  EXPECT_FALSE(sent_frame(40).header.key_frame);

  // Unpublished: the source's frames go nowhere.
  ASSERT_TRUE(room->unpublish("TR_c"));
  // The source outlives the track and may still be fed; the frame just has no track to leave on.
  source->capture(flat_frame(32, 16, 50));
  EXPECT_FALSE(s.next_media(300ms));
}

TEST(RoomClientPublish, DataGoesOutAsTheProtocolSays) {
  Scripted s;
  auto room = s.join();
  ASSERT_TRUE(room);
  const std::string text = "claim:1700000000000";
  // The span looks straight at the bytes of `text`, which stays alive past the call.
  ASSERT_TRUE(room->publish_data(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), "melvok.ptt",
                                 true, {"bob.d1"}));
  auto j = s.next_of("data");
  ASSERT_TRUE(j);
  EXPECT_EQ((*j)["topic"], "melvok.ptt");
  EXPECT_EQ((*j)["reliable"], true);
  EXPECT_EQ((*j)["destinations"], json::array({"bob.d1"}));
  auto payload = client::base64_decode((*j)["payload"].get<std::string>());
  ASSERT_TRUE(payload);
  EXPECT_EQ(std::string(payload->begin(), payload->end()), text);
  // Over the line's text limit: refused, nothing sent.
  std::vector<std::uint8_t> big(60 * 1024, 'x');
  // The size grows on the way: 60 * 1024 = 61440 bytes become 81920 characters of base64, before
  // the JSON around them is counted.
  EXPECT_FALSE(room->publish_data(big, "melvok.ptt", true));
}

// ---------------------------------------------------------------- audio on a scripted relay

class WithAudio : public ::testing::Test {
 protected:
  // The backend and the device choice are process-wide, so they are set before a room exists.
  // Choosing the "b" devices lets a test tell the chosen device from the one at index 0.
  void SetUp() override {
    audio_ = std::make_shared<melvok_test::TestAudio>(440);
    media::audio_backend_install(audio_);
    media::device_choice_set({"mic-b", "spk-b"});
  }
  // Puts the process-wide state back for the tests that follow. Rooms are locals of the test
  // bodies, so they are gone by the time this runs.
  void TearDown() override {
    media::audio_backend_install(nullptr);
    media::device_choice_set({});
  }
  std::shared_ptr<melvok_test::TestAudio> audio_;
};

using RoomClientAudio = WithAudio;

TEST_F(RoomClientAudio, MicrophoneFramesAreSealedAndMutingStopsThem) {
  Scripted s;
  RoomOptions options;
  // The provider is shared: the room seals with it, and the test later opens the frames with the
  // same object.
  options.key_provider = std::make_shared<KeyProvider>();
  options.key_provider->set_shared_key(0, "the-media-key");
  auto room = s.join(json::array(), options);
  ASSERT_TRUE(room);
  auto mic = room->microphone();
  ASSERT_TRUE(mic) << mic.error();
  EXPECT_EQ(audio_->capture_opened(), std::vector<std::string>{"mic-b"});  // the chosen device
  // Nothing leaves before the track is published.
  EXPECT_FALSE(s.next_media(200ms));
  auto pending = std::async(std::launch::async, [&] { return room->publish_audio("mic", *mic, {TrackSource::microphone}); });
  auto j = s.next_of("publish");
  ASSERT_TRUE(j);
  EXPECT_EQ((*j)["kind"], "audio");
  EXPECT_EQ((*j)["source"], "microphone");
  s.say({{"type", "published"}, {"cid", (*j)["cid"]}, {"sid", "TR_m"}});
  auto track = pending.get();
  ASSERT_TRUE(track);

  auto m = s.next_media();
  ASSERT_TRUE(m);
  auto read = client::media_message_read(*m);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->sid, "TR_m");
  EXPECT_EQ(read->media[0], 1);  // encrypted form
  auto opened = frame_open(*options.key_provider, read->media);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->header.kind, TrackKind::audio);
  // A key one character off does not open it.
  KeyProvider other;
  // Same index and same length, only the last letter differs. The expected error is therefore a
  // failed decryption and not a missing key.
  other.set_shared_key(0, "the-media-kez");
  EXPECT_EQ(frame_open(other, read->media).error(), OpenError::decryption_failed);

  (*track)->set_muted(true);
  auto mute = s.next_of("mute");
  ASSERT_TRUE(mute);
  EXPECT_EQ((*mute)["sid"], "TR_m");
  EXPECT_EQ((*mute)["muted"], true);
  // Frames sealed before the mute may still be on the line; then nothing comes.
  while (s.next_media(300ms)) {
  }
  // The loop above has already ended on one quiet stretch of 300 ms. A second one makes sure that
  // it was the mute and not a short gap between frames.
  EXPECT_FALSE(s.next_media(300ms));
  (*track)->set_muted(false);
  // No new publish is needed: the muted track kept its sid and its microphone, and frames simply
  // flow again.
  EXPECT_TRUE(s.next_media());
}

TEST_F(RoomClientAudio, WithoutAKeyNothingIsSentInTheClear) {
  Scripted s;
  RoomOptions options;
  options.key_provider = std::make_shared<KeyProvider>();  // no key set yet
  auto room = s.join(json::array(), options);
  ASSERT_TRUE(room);
  auto mic = room->microphone();
  ASSERT_TRUE(mic);
  auto pending = std::async(std::launch::async, [&] { return room->publish_audio("mic", *mic, {TrackSource::microphone}); });
  auto j = s.next_of("publish");
  ASSERT_TRUE(j);
  s.say({{"type", "published"}, {"cid", (*j)["cid"]}, {"sid", "TR_m"}});
  // Publishing itself succeeds without a key; what is held back is the media, so that sound never
  // leaves unsealed in a room that has a provider.
  ASSERT_TRUE(pending.get());
  EXPECT_FALSE(s.next_media(500ms));
  // Once the key is there, sealed frames flow.
  options.key_provider->set_shared_key(0, "late-key");
  // The key was set after the room was joined and the track published, so the provider must be
  // asked as frames are sealed and not just once at the start.
  auto m = s.next_media();
  ASSERT_TRUE(m);
  EXPECT_TRUE(frame_open(*options.key_provider, client::media_message_read(*m)->media));
}

TEST_F(RoomClientAudio, MicrophoneFailureAndDevices) {
  Scripted s;
  auto room = s.join();
  ASSERT_TRUE(room);
  // The failure is switched on for one attempt only, and that attempt leaves no entry in the list
  // of opened devices checked further down.
  audio_->fail_capture.store(true);
  auto mic = room->microphone();
  ASSERT_FALSE(mic);
  EXPECT_EQ(mic.error(), "Device not found");
  audio_->fail_capture.store(false);

  auto* devices = room->audio_devices();
  ASSERT_NE(devices, nullptr);
  EXPECT_EQ(devices->recording().size(), 2u);
  EXPECT_EQ(devices->playout()[1].id, "spk-b");
  // The index is a position in the list: with two recording devices, 0 and 1 are valid and 2 is
  // the first one past the end.
  EXPECT_EQ(devices->set_recording(2).error(), "Invalid device index");
  EXPECT_EQ(devices->set_playout(7).error(), "Invalid device index");

  // A running microphone moves to the chosen device, and so does the next one.
  auto running = room->microphone();
  ASSERT_TRUE(running);
  ASSERT_TRUE(devices->set_recording(0));
  auto next = room->microphone();
  ASSERT_TRUE(next);
  // The first entry is the running microphone, the second is that microphone moving to index 0,
  // and the third is the next microphone opening on the new choice.
  EXPECT_EQ(audio_->capture_opened(), (std::vector<std::string>{"mic-b", "mic-a", "mic-a"}));
  audio_->fail_capture.store(true);
  // Microphones are running, so the change has to open the device right away, and the failure to
  // open comes back from the setter.
  EXPECT_EQ(devices->set_recording(1).error(), "Device not found");
}

TEST_F(RoomClientAudio, ASoundSystemThatDoesNotAnswer) {
  Scripted s;
  auto room = s.join();
  ASSERT_TRUE(room);
  audio_->down.store(true);
  auto mic = room->microphone();
  ASSERT_FALSE(mic);
  EXPECT_EQ(mic.error(), "Failed to initialize platform audio");
  // The list comes back empty instead of failing, and in an empty list even index 0 is out of
  // range.
  EXPECT_TRUE(room->audio_devices()->recording().empty());
  EXPECT_EQ(room->audio_devices()->set_playout(0).error(), "Invalid device index");
}

// ---------------------------------------------------------------- two clients, media end to end

class RoomClientMedia : public WithAudio {
 protected:
  // Each call makes its own connector and so its own line to the shared relay. The identity
  // travels inside the token, which the relay cuts back to the bare name.
  std::shared_ptr<Room> join(const std::string& identity, std::shared_ptr<KeyProvider> keys) {
    client::ClientOptions options;
    options.open = relay_.opener();
    RoomOptions room;
    room.key_provider = std::move(keys);
    auto r = client::make_connector(options)->connect("wss://relay.test/rtc", "id:" + identity, room);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? *r : nullptr;
  }
  static std::shared_ptr<KeyProvider> keys(std::string_view text) {
    // A new provider on each call: two clients then agree only in the key's text, and a test can
    // change one side without touching the other.
    auto k = std::make_shared<KeyProvider>();
    k->set_shared_key(0, text);
    return k;
  }
  // Waits for B's next encryption state of A.
  static std::optional<EncryptionState> state_of(Room& room, const std::string& identity) {
    while (auto e = next_event(room)) {
      if (auto* s = std::get_if<event::EncryptionStateChanged>(&*e); s && s->identity == identity) return s->state;
    }
    return std::nullopt;
  }

  // A member of the fixture, so it is destroyed after the test body and outlives the rooms
  // connected to it. The openers point at it and rely on that.
  melvok_test::Forwarder relay_;
};

TEST_F(RoomClientMedia, ToneHeardWrongKeyFailsAndTheRightKeyBringsItBack) {
  const std::string key = "bWVkaWEta2V5LXRleHQtZm9yLXRoZS10ZXN0LWNhbGw=";
  auto b_keys = keys(key);
  // The provider is kept in a variable because the test changes B's key in the middle of the call,
  // through the object the room already holds.
  auto b = join("bob.d1", b_keys);
  auto a = join("alice.d1", keys(key));
  ASSERT_TRUE(a && b);
  auto mic = a->microphone();
  ASSERT_TRUE(mic);
  ASSERT_TRUE(a->publish_audio("mic", *mic, {TrackSource::microphone}));

  ASSERT_EQ(state_of(*b, "alice.d1"), EncryptionState::ok);
  EXPECT_TRUE(wait_until([&] { return audio_->hears(440, 660); }, kWait)) << audio_->amplitude_at(440);
  EXPECT_EQ(audio_->playout_opened(), std::vector<std::string>{"spk-b"});

  // B's key one character off: every frame fails, nothing is played.
  std::string off = key;
  // The letter is always replaced by a different one, whatever stood there, so the two keys differ
  // in exactly one place.
  off[5] = off[5] == 'A' ? 'B' : 'A';
  b_keys->set_shared_key(0, off);
  ASSERT_EQ(state_of(*b, "alice.d1"), EncryptionState::decryption_failed);
  EXPECT_TRUE(wait_until([&] { return audio_->silent(); }, kWait));
  // Silence alone could also mean that nothing arrives any more. More than ten further messages at
  // the relay show that media keeps coming and is refused at B.
  const auto forwarded = relay_.tapped();
  EXPECT_TRUE(wait_until([&] { return relay_.tapped() > forwarded + 10; }, kWait));  // frames still arrive
  EXPECT_TRUE(audio_->silent());

  // The right key again: Ok, and the tone is back.
  b_keys->set_shared_key(0, key);
  // States are expected on a change and not for each frame: after many failed frames, the next
  // event about alice.d1 is already the recovery.
  ASSERT_EQ(state_of(*b, "alice.d1"), EncryptionState::ok);
  EXPECT_TRUE(wait_until([&] { return audio_->hears(440, 660); }, kWait));

  // Another speaker: the playout moves there and the tone goes on.
  ASSERT_TRUE(b->audio_devices()->set_playout(0));
  // Index 0 is "spk-a", and the list gains one entry: the move opens the new speaker once.
  EXPECT_EQ(audio_->playout_opened(), (std::vector<std::string>{"spk-b", "spk-a"}));
  EXPECT_TRUE(wait_until([&] { return audio_->hears(440, 660); }, kWait));

}

TEST_F(RoomClientMedia, AKeyIndexWithoutAKeyIsMissingKeyUntilTheKeyComes) {
  auto b_keys = std::make_shared<KeyProvider>();  // nothing yet
  auto b = join("bob.d1", b_keys);
  auto a_keys = keys("first");
  a_keys->set_shared_key(3, "second");  // A seals with index 3 from now on
  auto a = join("alice.d1", a_keys);
  ASSERT_TRUE(a && b);
  auto mic = a->microphone();
  ASSERT_TRUE(mic);
  ASSERT_TRUE(a->publish_audio("mic", *mic, {TrackSource::microphone}));
  ASSERT_EQ(state_of(*b, "alice.d1"), EncryptionState::missing_key);
  EXPECT_TRUE(audio_->silent());
  b_keys->set_shared_key(0, "first");  // another index: still missing
  // Index 0 brought no change for frames sealed under index 3, so the next state expected below is
  // the one this key causes.
  b_keys->set_shared_key(3, "second");
  ASSERT_EQ(state_of(*b, "alice.d1"), EncryptionState::ok);
  EXPECT_TRUE(wait_until([&] { return audio_->hears(440, 660); }, kWait));
}

TEST_F(RoomClientMedia, MuteIsSeenAndSilences) {
  auto b = join("bob.d1", keys("k"));
  auto a = join("alice.d1", keys("k"));
  ASSERT_TRUE(a && b);
  auto mic = a->microphone();
  ASSERT_TRUE(mic);
  auto track = a->publish_audio("mic", *mic, {TrackSource::microphone});
  ASSERT_TRUE(track);
  // The tone has to be heard first, or the silence checked later could just mean that the audio
  // had not started.
  EXPECT_TRUE(wait_until([&] { return audio_->hears(440, 660); }, kWait));
  (*track)->set_muted(true);
  // The way of a mute: the track tells the relay, the relay tells the other joined clients, and
  // B's room raises the event with the updated publication.
  auto muted = next_event_of<event::TrackMuted>(*b);
  ASSERT_TRUE(muted);
  EXPECT_EQ(muted->identity, "alice.d1");
  EXPECT_TRUE(muted->publication.muted);
  EXPECT_TRUE(wait_until([&] { return audio_->silent(); }, kWait));
  (*track)->set_muted(false);
  ASSERT_TRUE(next_event_of<event::TrackUnmuted>(*b));
  EXPECT_TRUE(wait_until([&] { return audio_->hears(440, 660); }, kWait));
}

TEST_F(RoomClientMedia, VideoArrivesDecodedAndTheTapHoldsNoClearPicture) {
  auto b = join("bob.d1", keys("k"));
  auto a = join("alice.d1", keys("k"));
  ASSERT_TRUE(a && b);
  auto source = std::make_shared<VideoSource>(64, 48, false);
  auto track = a->publish_video("camera", source, {TrackSource::camera});
  ASSERT_TRUE(track);
  // The stream exists only once the subscription is confirmed, so the test waits for this event
  // before asking for it.
  auto sub = next_event_of<event::TrackSubscribed>(*b);
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->publication.source, TrackSource::camera);
  auto stream = b->frame_stream((*track)->sid());
  ASSERT_TRUE(stream);
  std::optional<VideoFrame> got;
  // A frame captured before B's subscription is in place is not forwarded, so capturing is
  // repeated until one comes out decoded. At 200 turns of up to 100 ms the loop gives up after
  // about 20 seconds, the same as kWait.
  for (int i = 0; i < 200 && !got; ++i) {
    source->capture(flat_frame(64, 48, 77));
    got = stream->next_for(100ms);
  }
  ASSERT_TRUE(got);
  EXPECT_EQ(got->buffer->width, 64u);
  EXPECT_EQ(got->buffer->height, 48u);
  EXPECT_NEAR(got->buffer->plane_y()[0], 77, 6);  // a lossy codec may move it a little
  // The relay saw only sealed frames: none opens without the key.
  const auto tap = relay_.tap();
  // Without this check an empty tap would let the loop below pass without looking at a single
  // frame.
  ASSERT_FALSE(tap.empty());
  for (const auto& m : tap) {
    auto read = client::media_message_read(m);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->media[0], 1);
    EXPECT_FALSE(frame_open_plain(read->media));
  }

  // Unpublished: B's stream ends with the events.
  ASSERT_TRUE(a->unpublish((*track)->sid()));
  // Other events on the way are skipped; once this one is out, the stream handed out earlier must
  // have ended too.
  ASSERT_TRUE(next_event_of<event::TrackUnpublished>(*b));
  EXPECT_TRUE(stream->ended());
}

TEST_F(RoomClientMedia, ALeavingClientIsADisconnectedParticipant) {
  // The order matters: bob.d1 is there first and hears of alice.d1 through an event, while
  // alice.d1 finds bob.d1 in the snapshot of her join.
  auto b = join("bob.d1", keys("k"));
  auto a = join("alice.d1", keys("k"));
  ASSERT_TRUE(a && b);
  auto joined = next_event_of<event::ParticipantConnected>(*b);
  ASSERT_TRUE(joined);
  EXPECT_EQ(joined->identity, "alice.d1");
  ASSERT_EQ(a->remote_participants().size(), 1u);
  // Closing sends a leave, which the relay turns into participant_left for the others, and B then
  // drops the participant from its list.
  a->close();
  auto left = next_event_of<event::ParticipantDisconnected>(*b);
  ASSERT_TRUE(left);
  EXPECT_EQ(left->identity, "alice.d1");
  EXPECT_TRUE(b->remote_participants().empty());
}

TEST(RoomClientWarm, WarmNeedsTheAudioBackend) {
  auto connector = client::make_connector();
  // Installed after the connector was made, so the backend has to be there when `warm` is called
  // and not earlier.
  media::audio_backend_install(std::make_shared<melvok_test::TestAudio>(440));
  auto first = connector->warm();
  ASSERT_TRUE(first) << first.error();
  // Called on a different connector on purpose: the same pointer shows that the runtime does not
  // belong to one of them.
  auto second = client::make_connector()->warm();
  ASSERT_TRUE(second);
  EXPECT_EQ(first->get(), second->get());  // one runtime for the process
  // This test has no fixture to tidy up after it, so it takes the process-wide backend out itself.
  media::audio_backend_install(nullptr);
}

}  // namespace
