// The development service's room relay over real WebSockets over TLS: joining and its
// refusals, publications, subscriptions and key frame requests, data stamped with the
// sender, media forwarded unchanged, drops, silence, stop and start, the tap and the limits.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <thread>

#include "service/devservice_room_world.hpp"

using melvok_test::Answer;
using melvok_test::media_message;
using melvok_test::RoomClient;
using nlohmann::json;

namespace {

using namespace std::chrono_literals;

// Gives standard, padded Base64. The tap reports its bytes in that alphabet, so the tokens'
// base64url_encode, which has other symbols and no padding, would not compare equal.
std::string std_base64(const std::string& bytes) {
  // Every three bytes begun take four symbols, and EVP_EncodeBlock also writes a closing NUL,
  // hence the one extra. Four bytes need 4 * ((4 + 2) / 3) + 1 = 9.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  // The returned length leaves the NUL out, so this cuts it off; with it the comparison with the
  // tap's text would fail.
  out.resize(static_cast<std::size_t>(n));
  return out;
}

class RoomRelayTest : public melvok_test::RoomWorld {
 protected:
  // Publishes and gives the sid of the relay's answer.
  static std::string publish(RoomClient& c, const std::string& cid, const std::string& kind, const std::string& source) {
    // The cid serves as the name too. The relay picks the sid itself, and the cid is what ties its
    // answer to this request.
    c.send({{"type", "publish"}, {"cid", cid}, {"name", cid}, {"kind", kind}, {"source", source}, {"muted", false}});
    auto published = c.next_of("published");
    // The helper returns a value, so it cannot use ASSERT; the exception fails the test instead of
    // letting it go on with an empty sid.
    if (!published || (*published)["cid"] != cid) throw std::runtime_error("not published");
    return (*published)["sid"];
  }
  // Joins and reduces the answer to one word a table can compare: the error's code, or "joined"
  // for an answer of another type. An error without a code gives "".
  static std::string refusal(RoomClient& c, const std::string& token) {
    const json answer = c.join(token);
    return answer.value("type", "") == "error" ? answer.value("code", "") : "joined";
  }
};

TEST_F(RoomRelayTest, RefusedTokensEachGetTheirCodeAndTheConnectionEnds) {
  const std::string room = "call-r1";
  // This token is valid throughout. In the first row nothing but the room in the address is wrong,
  // which the join after the table confirms by using the same token again.
  const std::string good = forged("u1.d1", room);
  const std::string header = melvok_devservice::room::base64url_encode(R"({"alg":"none","typ":"JWT"})");
  // Takes the claims between the first and the last dot. In "h.b.s" the dots are at 1 and 3, so
  // the part starts at 2 and is 3 - 1 - 1 = 1 long: "b".
  const std::string body = good.substr(good.find('.') + 1, good.rfind('.') - good.find('.') - 1);
  std::string bad_signature = good;
  // The last symbol of a 32-byte signature carries four real bits and two that are zero. 'A'
  // turned into 'B' sets one of the zero bits, and another symbol turned into 'A' changes the
  // bytes, so the signature is wrong either way.
  bad_signature.back() = bad_signature.back() == 'A' ? 'B' : 'A';
  struct Row {
    const char* name;
    std::string token;
    std::string target;
    const char* code;
  };
  // The order of the fields is name, token, address, expected code. The row with another secret
  // has good claims and a good form, so the key is the one thing wrong with it.
  const std::vector<Row> rows = {
      {"another room", good, "/rtc?room=call-r2", "wrong_room"},
      {"expired", forged("u1.d1", room, -5), "/rtc", "expired"},
      {"alg none", header + "." + body + ".", "/rtc", "bad_token"},
      {"bad signature", bad_signature, "/rtc", "bad_token"},
      {"signed with another secret",
       melvok_devservice::room::token_sign(std::string(32, 'x'), json{{"sub", "u1.d1"}, {"room", room}, {"grants", {{"join", true}}},
                                                                      {"exp", std::time(nullptr) + 60}}),
       "/rtc", "bad_token"},
      {"garbage", "garbage", "/rtc", "bad_token"},
  };
  for (const Row& row : rows) {
    // A connection for each row, since a refusal ends the one it came on.
    RoomClient c(service_, row.target);
    // EXPECT and not ASSERT, so one wrong row does not hide the rows after it; the name tells
    // which failed.
    EXPECT_EQ(refusal(c, row.token), row.code) << row.name;
    EXPECT_TRUE(c.ends_within(10s)) << row.name;
  }
  // The same good token joins the room its address names.
  RoomClient c(service_, "/rtc?room=" + room);
  EXPECT_EQ(refusal(c, good), "joined");
  // Searches the whole dump for the identity, so the check does not depend on where the state puts
  // it.
  EXPECT_TRUE(state()["rooms"].dump().find("u1.d1") != std::string::npos);
}

TEST_F(RoomRelayTest, OtherPathsAreNotFound) {
  melvok_desktop::service::HttpRequest request;
  request.method = "GET";
  // The path is one the REST interface answers, but the port is the relay's: a plain HTTP request
  // there gets a status and no WebSocket.
  request.url = "https://127.0.0.1:" + std::to_string(melvok_test::room_port_of(service_)) + "/api/v1/me";
  auto answer = melvok_desktop::service::api_agent()->send(request);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->status, 404);
}

TEST_F(RoomRelayTest, MessagesBeforeJoiningAndUnreadableOnesCloseWithBadMessage) {
  // A ping is a good message once joined, so here its timing is the fault. The second text is no
  // JSON at all, and the third is JSON but no object with a type.
  for (const std::string& text : {std::string(R"({"type":"ping"})"), std::string("not json"), std::string(R"([1,2])")}) {
    RoomClient c(service_);
    c.send_text(text);
    auto error = c.next_of("error");
    ASSERT_TRUE(error) << text;
    EXPECT_EQ((*error)["code"], "bad_message") << text;
    EXPECT_TRUE(c.ends_within(10s)) << text;
  }
}

// One long conversation in which each step builds on the subscriptions and sids of the steps
// before it. Where something must not arrive, the test sends a later message that must and checks
// that it is the next one read, so no waiting time is needed.
TEST_F(RoomRelayTest, JoinPublishSubscribeForwardAndKeyFrames) {
  json a_joined, b_joined;
  auto a = joined("ua.d1", "call-j", &a_joined);
  EXPECT_EQ(a_joined["identity"], "ua.d1");
  EXPECT_EQ(a_joined["room"], "call-j");
  // The answer lists the others already in the room, not the one who joins.
  EXPECT_TRUE(a_joined["participants"].empty());

  // Published before B joins, so B has to learn of it from its "joined" answer; the camera further
  // down comes after and is told by "track_published".
  const std::string mic = publish(*a, "c-mic", "audio", "microphone");
  EXPECT_TRUE(mic.starts_with("TR_"));

  auto b = joined("ub.d1", "call-j", &b_joined);
  ASSERT_EQ(b_joined["participants"].size(), 1u);
  EXPECT_EQ(b_joined["participants"][0]["identity"], "ua.d1");
  EXPECT_EQ(b_joined["participants"][0]["publications"][0]["sid"], mic);
  EXPECT_EQ(b_joined["participants"][0]["publications"][0]["source"], "microphone");
  auto b_came = a->next_of("participant_joined");
  ASSERT_TRUE(b_came);
  EXPECT_EQ((*b_came)["identity"], "ub.d1");

  // A new video publication: B is subscribed at once, so A is asked for a key frame.
  const std::string cam = publish(*a, "c-cam", "video", "camera");
  EXPECT_NE(cam, mic);
  auto told = b->next_of("track_published");
  ASSERT_TRUE(told);
  EXPECT_EQ((*told)["identity"], "ua.d1");
  EXPECT_EQ((*told)["publication"]["sid"], cam);
  EXPECT_EQ((*told)["publication"]["kind"], "video");
  auto key = a->next_of("keyframe_request");
  ASSERT_TRUE(key);
  EXPECT_EQ((*key)["sid"], cam);

  // Media goes out unchanged, every byte value included.
  std::string media;
  // Includes NUL and the bytes above 127, which handling the media as C strings or as UTF-8 text
  // would damage.
  for (int i = 0; i < 256; ++i) media += static_cast<char>(i);
  a->send_binary(media_message(mic, media));
  EXPECT_EQ(b->next_binary(), media_message(mic, media));

  // B turns the microphone off: its audio stops, the camera's video still comes.
  b->send({{"type", "subscribe"}, {"sid", mic}, {"on", false}});
  // A and B have separate connections with no order between them. Waiting for this answer makes
  // sure the relay has taken the "off" before A sends more audio.
  auto off = b->next_of("subscribed");
  ASSERT_TRUE(off);
  EXPECT_EQ((*off)["on"], false);
  // Sent ahead of the video on the same connection. If the audio were still forwarded, B would
  // read it first and the comparison with "video-1" would fail.
  a->send_binary(media_message(mic, "audio-after-off"));
  a->send_binary(media_message(cam, "video-1"));
  EXPECT_EQ(b->next_binary(), media_message(cam, "video-1"));

  // Video off and on again: a new subscription, a new key frame request.
  b->send({{"type", "subscribe"}, {"sid", cam}, {"on", false}});
  // The answer to "off" is read here so that the next "subscribed" is the answer to "on".
  ASSERT_TRUE(b->next_of("subscribed"));
  b->send({{"type", "subscribe"}, {"sid", cam}, {"on", true}});
  auto on = b->next_of("subscribed");
  ASSERT_TRUE(on);
  EXPECT_EQ((*on)["on"], true);
  auto again = a->next_of("keyframe_request");
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["sid"], cam);

  // A binary under a sid the sender does not own is dropped; the owner's next one comes.
  b->send_binary(media_message(cam, "not-yours"));
  a->send_binary(media_message(cam, "video-2"));
  EXPECT_EQ(b->next_binary(), media_message(cam, "video-2"));
  // ... nor its owner: once B's pong says the relay took B's message, A's next message is
  // its own pong, no media.
  b->send_binary(media_message(cam, "not-yours-either"));
  b->send({{"type", "ping"}});
  ASSERT_TRUE(b->next_of("pong"));
  a->send({{"type", "ping"}});
  // Takes whatever comes next, not the next of one type, so a forwarded binary would show up here
  // before the pong.
  auto after = a->next();
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->binary) << after->bytes;
  EXPECT_EQ(after->json().value("type", ""), "pong");

  // Mute reaches the others and the state.
  a->send({{"type", "mute"}, {"sid", mic}, {"muted", true}});
  auto muted = b->next_of("track_muted");
  ASSERT_TRUE(muted);
  EXPECT_EQ((*muted)["identity"], "ua.d1");
  EXPECT_EQ((*muted)["sid"], mic);
  EXPECT_EQ((*muted)["muted"], true);
  const json rooms = state()["rooms"];
  ASSERT_EQ(rooms.size(), 1u);
  for (const auto& p : rooms[0]["participants"]) {
    if (p["identity"] == "ua.d1") {
      ASSERT_EQ(p["publications"].size(), 2u);
      // The right side is true for the microphone and false for the camera, so this also checks
      // that muting one publication leaves the other alone.
      for (const auto& pub : p["publications"]) EXPECT_EQ(pub["muted"], pub["sid"] == mic) << pub.dump();
    } else {
      // B's list holds the camera alone: the microphone was turned off and stayed off, while the
      // camera was turned off and on again.
      EXPECT_EQ(p["subscriptions"], json::array({cam})) << p.dump();
    }
  }

  // Unpublished: the others are told.
  a->send({{"type", "unpublish"}, {"sid", cam}});
  // The owner gets "unpublished" as its answer, and the others get "track_unpublished" with the
  // same sid.
  ASSERT_TRUE(a->next_of("unpublished"));
  auto gone = b->next_of("track_unpublished");
  ASSERT_TRUE(gone);
  EXPECT_EQ((*gone)["sid"], cam);
}

TEST_F(RoomRelayTest, DataIsStampedWithTheSenderAndGoesToItsDestinations) {
  auto a = joined("ua.d1", "ptt-d");
  auto b = joined("ub.d1", "ptt-d");
  auto c = joined("uc.d1", "ptt-d");
  const std::string claim = "Y2xhaW06MTIz";  // "claim:123"
  // What the sender writes about itself is not what the others read.
  a->send({{"type", "data"}, {"topic", "melvok.ptt"}, {"payload", claim}, {"reliable", true}, {"destinations", json::array({"uc.d1"})},
           {"from", "ub.d1"}, {"identity", "ub.d1"}});
  // An empty list of destinations means everybody else in the room, not nobody.
  a->send({{"type", "data"}, {"topic", "melvok.ptt"}, {"payload", "cmVsZWFzZQ=="}, {"reliable", true}, {"destinations", json::array()}});
  auto to_c = c->next_of("data");
  ASSERT_TRUE(to_c);
  EXPECT_EQ((*to_c)["from"], "ua.d1");
  EXPECT_EQ((*to_c)["topic"], "melvok.ptt");
  // The payload arrives as the same Base64 text that was sent.
  EXPECT_EQ((*to_c)["payload"], claim);
  // B was no destination of the first: its first data is the second, to everybody.
  auto to_b = b->next_of("data");
  ASSERT_TRUE(to_b);
  EXPECT_EQ((*to_b)["payload"], "cmVsZWFzZQ==");
  EXPECT_EQ((*to_b)["from"], "ua.d1");
  // A payload that is no Base64 is a bad message.
  b->send({{"type", "data"}, {"topic", "t"}, {"payload", "not base64!"}});
  auto error = b->next_of("error");
  ASSERT_TRUE(error);
  EXPECT_EQ((*error)["code"], "bad_message");
}

TEST_F(RoomRelayTest, DroppedLeavingAndReplacedClientsAreGoneForTheOthers) {
  auto a = joined("ua.d1", "call-x");
  auto b = joined("ub.d1", "call-x");
  publish(*a, "m", "audio", "microphone");
  // The answer counts the connections that were closed, here A's one.
  EXPECT_EQ(service_.control("POST", "/_test/room/drop", {{"identity", "ua.d1"}})["dropped"], 1);
  EXPECT_TRUE(a->ends_within(10s));
  auto left = b->next_of("participant_left");
  ASSERT_TRUE(left);
  EXPECT_EQ((*left)["identity"], "ua.d1");
  const json rooms = state()["rooms"];
  // The room lives on because B is still in it; A's publication went with A.
  ASSERT_EQ(rooms.size(), 1u);
  ASSERT_EQ(rooms[0]["participants"].size(), 1u);
  EXPECT_EQ(rooms[0]["participants"][0]["identity"], "ub.d1");

  // A leave: the relay closes and tells the others.
  auto c = joined("uc.d1", "call-x");
  // Takes the news of C's arrival off B's connection before C leaves.
  ASSERT_TRUE(b->next_of("participant_joined"));
  c->send({{"type", "leave"}});
  EXPECT_TRUE(c->ends_within(10s));
  auto c_left = b->next_of("participant_left");
  ASSERT_TRUE(c_left);
  EXPECT_EQ((*c_left)["identity"], "uc.d1");

  // A second join of the same identity closes the first connection.
  auto b2 = joined("ub.d1", "call-x");
  EXPECT_TRUE(b->ends_within(10s));
  // The closing must hit the old connection alone; the pong shows that the new one still works.
  b2->send({{"type", "ping"}});
  EXPECT_TRUE(b2->next_of("pong"));
  // A was dropped, C left and B's two joins count once, so one participant remains.
  EXPECT_EQ(state()["rooms"][0]["participants"].size(), 1u);
}

TEST_F(RoomRelayTest, StopEndsEveryConnectionAndStartListensAgainOnTheSamePort) {
  auto a = joined("ua.d1", "call-s");
  auto b = joined("ub.d1", "call-s");
  // Read before the stop, to be compared with the port that the start reports.
  const unsigned short port = melvok_test::room_port_of(service_);
  EXPECT_EQ(service_.control("POST", "/_test/room/stop")["listening"], false);
  EXPECT_TRUE(a->ends_within(10s));
  EXPECT_TRUE(b->ends_within(10s));
  // The constructor connects, so with nobody listening it throws.
  EXPECT_THROW(RoomClient{service_}, std::exception);
  EXPECT_TRUE(state()["rooms"].empty());

  EXPECT_EQ(service_.control("POST", "/_test/room/start")["port"], port);
  // The token is signed with the secret file as it is now, so this join also shows that the relay
  // still accepts that secret after its restart.
  auto c = joined("uc.d1", "call-s");
  c->send({{"type", "ping"}});
  EXPECT_TRUE(c->next_of("pong"));
}

TEST_F(RoomRelayTest, TapHoldsTheForwardedBytesAndClears) {
  // Started before any media flows and bounded to two entries, so that the three messages below
  // overflow it by one.
  service_.control("POST", "/_test/room/tap/start", {{"max", 2}});
  auto a = joined("ua.d1", "call-t");
  const std::string mic = publish(*a, "m", "audio", "microphone");
  // Nobody to forward to: nothing is tapped.
  a->send_binary(media_message(mic, "alone"));
  auto b = joined("ub.d1", "call-t");
  ASSERT_TRUE(a->next_of("participant_joined"));
  for (const std::string m : {"one", "two", "three"}) {
    a->send_binary(media_message(mic, m));
    // Reading each message back before sending the next makes sure that all three were forwarded
    // before the tap is read.
    ASSERT_EQ(b->next_binary(), media_message(mic, m));
  }
  json tap = service_.control("GET", "/_test/room/tap");
  EXPECT_EQ(tap["on"], true);
  ASSERT_EQ(tap["entries"].size(), 2u);  // the bound keeps the latest
  // Three forwarded messages less two kept. Had "alone" been tapped as well, this would be 2.
  EXPECT_EQ(tap["missed"], 1);
  // The tap holds the whole message with its sid, not the payload alone. Entries are oldest first:
  // 0 is "two" and 1 is "three".
  const std::string three = media_message(mic, "three");
  EXPECT_EQ(tap["entries"][1]["bytes"], std_base64(three));
  EXPECT_EQ(tap["entries"][1]["from"], "ua.d1");
  EXPECT_EQ(tap["entries"][1]["sid"], mic);
  // B is the one client it went to.
  EXPECT_EQ(tap["entries"][1]["to"], 1);
  service_.control("POST", "/_test/room/tap/clear");
  EXPECT_TRUE(service_.control("GET", "/_test/room/tap")["entries"].empty());
}

TEST_F(RoomRelayTest, ParticipantLimitRefusesWithRoomFull) {
  // Set before anybody joins; A and B then fill the room exactly.
  service_.control("POST", "/_test/room/limit", {{"limit", 2}});
  auto a = joined("ua.d1", "call-f");
  auto b = joined("ub.d1", "call-f");
  RoomClient c(service_);
  EXPECT_EQ(refusal(c, forged("uc.d1", "call-f")), "room_full");
  // A device already in takes its place again.
  RoomClient b2(service_);
  // The room still holds two here. Counting this join as a third device would refuse it, so the
  // relay has to see that the identity is already in.
  EXPECT_EQ(refusal(b2, forged("ub.d1", "call-f")), "joined");
  // Another room is not affected.
  RoomClient d(service_);
  // The identity refused above gets in here, so the limit counts for each room and not for the
  // service.
  EXPECT_EQ(refusal(d, forged("uc.d1", "call-g")), "joined");
}

TEST_F(RoomRelayTest, OversizedMessagesCloseWithBadMessage) {
  struct Row {
    const char* name;
    bool binary;
    std::size_t size;
  };
  // Text and binary have separate limits, and each row is just past its own: 65,537 for the text's
  // padding and 1,048,577 bytes for the binary.
  for (const Row& row : {Row{"text over 64 KiB", false, 64 * 1024 + 1}, Row{"binary over 1 MiB", true, 1024 * 1024 + 1}}) {
    // Joined first, because a message before joining is a bad message whatever its size.
    auto a = joined("ua.d1", "call-o");
    if (row.binary) {
      a->send_binary(std::string(row.size, 'x'));
    } else {
      // Well-formed JSON of a known type, so its size is the reason for the refusal. The padding
      // alone passes the limit, and the JSON around it adds a little more.
      a->send_text(R"({"type":"ping","pad":")" + std::string(row.size, 'x') + "\"}");
    }
    auto error = a->next_of("error");
    ASSERT_TRUE(error) << row.name;
    EXPECT_EQ((*error)["code"], "bad_message") << row.name;
    EXPECT_TRUE(a->ends_within(10s)) << row.name;
  }
  // The largest ones pass.
  auto a = joined("ua.d1", "call-o");
  auto b = joined("ub.d1", "call-o");
  const std::string mic = publish(*a, "m", "audio", "microphone");
  // Leaves room for the sid and one byte more, so that the whole message is exactly 1 MiB. With a
  // sid of 15 characters the payload would be 1,048,576 - 1 - 15 = 1,048,560 bytes.
  const std::string big = media_message(mic, std::string(1024 * 1024 - 1 - mic.size(), 'y'));
  a->send_binary(big);
  EXPECT_EQ(b->next_binary(), big);
}

class RoomSilenceTest : public melvok_test::RoomWorld {
 protected:
  // Shortens the silence the relay allows to half a second, so the test need not wait for the
  // usual time. It has its own fixture because the option is given when the service starts.
  RoomSilenceTest() : RoomWorld({"--room-silence-ms", "500"}) {}
};

TEST_F(RoomSilenceTest, SilentClientIsDroppedAndTheOthersAreTold) {
  auto a = joined("ua.d1", "call-q");
  auto b = joined("ub.d1", "call-q");
  // B keeps talking; A says nothing.
  std::optional<json> left;
  // Far longer than the 500 ms allowed, so a slow machine does not fail the test, while a relay
  // that never drops A still ends the loop.
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (!left && std::chrono::steady_clock::now() < until) {
    b->send({{"type", "ping"}});
    // Waits at most 100 ms, well below the silence limit, so B's next ping is in time. Reading
    // also takes the pongs off the connection; they are passed over until A's leaving comes.
    auto m = b->next(100ms);
    if (m && !m->binary && m->json().value("type", "") == "participant_left") left = m->json();
  }
  ASSERT_TRUE(left);
  EXPECT_EQ((*left)["identity"], "ua.d1");
  EXPECT_TRUE(a->ends_within(10s));
  // Silence is judged for each client: the pings kept B in while A was dropped.
  EXPECT_FALSE(b->ended());
}

}  // namespace
