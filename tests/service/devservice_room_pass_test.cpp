// The room passes of the development service's REST interface: who gets one, what its
// token says (checked here with OpenSSL on the relay's secret), that the relay takes it, the
// refusals, and who the relay has in a chat's call.
#include <gtest/gtest.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "service/devservice_room_world.hpp"

using melvok_test::Answer;
using melvok_test::RoomClient;
using nlohmann::json;

namespace {

using namespace std::chrono_literals;
namespace room = melvok_devservice::room;

// Checks room passes from both ends: the REST answer and its signed token are examined, then the
// token is used to join the relay over a WebSocket. Privacy rules and the room limit are set
// through the control interface before the passes they affect are asked for. A `RoomClient` closes
// its socket when destroyed, so tests that count people in a room keep their clients alive until
// the count is read.
class RoomPassTest : public melvok_test::RoomWorld {};

// The token's header and claims once its HS256 signature checks out under `secret`.
std::optional<std::pair<json, json>> verified(const std::string& token, const std::string& secret) {
  // The token is three parts joined by dots, so the first and the last dot bound the middle one.
  // If both searches find the same dot there are only two parts, and the token is rejected.
  const auto a = token.find('.');
  const auto b = token.rfind('.');
  if (a == std::string::npos || a == b) return std::nullopt;
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  // The length passed is `b`, so the MAC covers the header, the first dot and the claims as they
  // stand encoded, without the last dot and the signature.
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()), reinterpret_cast<const unsigned char*>(token.data()), b, mac, &n);
  auto signature = room::base64url_decode(token.substr(b + 1));
  // The length is compared first because `CRYPTO_memcmp` reads `n` bytes from both sides and would
  // run past a shorter signature.
  if (!signature || signature->size() != n || CRYPTO_memcmp(signature->data(), mac, n) != 0) return std::nullopt;
  // Header and claims are decoded only after the signature matched, so nothing is returned from a
  // token signed with another secret.
  auto header = room::base64url_decode(token.substr(0, a));
  auto claims = room::base64url_decode(token.substr(a + 1, b - a - 1));
  if (!header || !claims) return std::nullopt;
  return std::make_pair(json::parse(*header), json::parse(*claims));
}

TEST_F(RoomPassTest, MemberGetsAPassThatTheRelayTakes) {
  const json ada = account("Ada");
  const json bob = account("Bob");
  const std::string chat_id = chat("direct", {ada, bob});
  // Each purpose has its own room for the same chat, named by putting the purpose before the chat
  // id.
  for (const std::string purpose : {"call", "ptt"}) {
    const Answer a = pass(ada, chat_id, purpose);
    ASSERT_EQ(a.status, 200) << a.body.dump();
    // The port in the address must be the one the relay wrote to its port file, not the port of
    // the REST interface.
    EXPECT_EQ(a.body["url"], "wss://127.0.0.1:" + std::to_string(melvok_test::room_port_of(service_)) + "/rtc");
    EXPECT_EQ(a.body["room"], purpose + "-" + chat_id);
    auto token = verified(a.body["token"], secret());
    ASSERT_TRUE(token) << "the signature does not check out";
    EXPECT_EQ(token->first["alg"], "HS256");
    EXPECT_EQ(token->second["sub"], identity(ada));
    EXPECT_EQ(token->second["room"], purpose + "-" + chat_id);
    EXPECT_EQ(token->second["grants"], (json{{"join", true}, {"publish", true}, {"subscribe", true}, {"data", true}}));
    const std::int64_t exp = token->second["exp"];
    // The pass lasts six hours, 21600 seconds. The 300 seconds of tolerance absorb the time
    // between issuing the token and reading the clock here.
    EXPECT_NEAR(static_cast<double>(exp - std::time(nullptr)), 6 * 3600.0, 300.0);

    // Here the room is also named in the address, as `url` and `room` of the answer suggest; the
    // other tests join with the token alone.
    RoomClient client(service_, "/rtc?room=" + a.body["room"].get<std::string>());
    const json joined = client.join(a.body["token"]);
    EXPECT_EQ(joined["type"], "joined") << joined.dump();
    EXPECT_EQ(joined["identity"], identity(ada));
  }
}

TEST_F(RoomPassTest, RefusalsTable) {
  const json ada = account("Ada");
  const json bob = account("Bob");
  const json eve = account("Eve");
  const std::string direct = chat("direct", {ada, bob});
  const std::string group = chat("group", {ada, bob, eve});
  // This must come before the table: it makes Bob the callee who takes no calls, on which the
  // privacy row and the three rows after it depend.
  service_.control("POST", "/_test/room/privacy", {{"userId", bob["userId"]}, {"calls", "nobody"}});
  struct Row {
    const char* name;
    json device;
    std::string chat;
    std::string purpose;
    int status;
    const char* code;
  };
  // An unknown chat gets the same status and code as one the device is not a member of. The
  // purpose must match exactly, capitals included. Rows with 200 expect an empty code.
  const std::vector<Row> rows = {
      {"not a member", eve, direct, "call", 403, "not_member"},
      {"unknown chat", ada, "00000000-0000-4000-8000-000000000000", "call", 403, "not_member"},
      {"purpose in capitals", ada, direct, "Call", 400, "unknown_purpose"},
      {"no purpose", ada, direct, "", 400, "unknown_purpose"},
      {"the callee takes no calls", ada, direct, "call", 403, "privacy_calls"},
      // The rule is about calls from a chat of two: a group's call and a channel go on.
      {"a group call", ada, group, "call", 200, ""},
      {"a channel of the chat of two", ada, direct, "ptt", 200, ""},
      // Bob's own rule does not stop Bob.
      {"the rule's owner calls", bob, direct, "call", 200, ""},
  };
  for (const Row& row : rows) {
    const Answer a = pass(row.device, row.chat, row.purpose);
    EXPECT_EQ(a.status, row.status) << row.name << ": " << a.body.dump();
    EXPECT_EQ(a.code(), row.code) << row.name;
  }
  EXPECT_EQ(pass(nullptr, direct).status, 401);
}

TEST_F(RoomPassTest, FullRoomRefusesNewcomersButNotThoseInside) {
  const json ada = account("Ada");
  const json bob = account("Bob");
  const std::string group = chat("group", {ada, bob});
  service_.control("POST", "/_test/room/limit", {{"limit", 1}});
  const Answer first = pass(ada, group);
  ASSERT_EQ(first.status, 200);
  // This client has to stay in scope to the end of the test, because its destructor would close
  // the connection that fills the room.
  RoomClient inside(service_);
  ASSERT_EQ(inside.join(first.body["token"])["type"], "joined");

  const Answer refused = pass(bob, group);
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.code(), "call_full");
  EXPECT_EQ(pass(ada, group).status, 200);   // Ada's own device is in already
  EXPECT_EQ(pass(bob, group, "ptt").status, 200);  // another room
}

TEST_F(RoomPassTest, ActiveCallNamesThePeopleInTheRoom) {
  const json ada = account("Ada");
  const json ada2 = second_device(ada);
  const json bob = account("Bob");
  const json eve = account("Eve");
  const json zed = account("Zed");
  const std::string group = chat("group", {ada, bob, eve});
  const std::string path = "/conversations/" + group + "/call/active";

  Answer empty = call(ada, "GET", path);
  ASSERT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, (json{{"mine", false}, {"people", 0}, {"userIds", json::array()}}));

  // Held by pointer because a `RoomClient` owns an `io_context` and can't be moved, as a growing
  // vector would require.
  std::vector<std::unique_ptr<RoomClient>> in;
  for (const json& device : {ada, ada2, bob}) {
    const Answer p = pass(device, group);
    ASSERT_EQ(p.status, 200);
    in.push_back(std::make_unique<RoomClient>(service_));
    ASSERT_EQ(in.back()->join(p.body["token"])["type"], "joined");
  }
  // A walkie-talkie channel of the same chat is no call.
  in.push_back(std::make_unique<RoomClient>(service_));
  ASSERT_EQ(in.back()->join(pass(eve, group, "ptt").body["token"])["type"], "joined");

  // User ids are made by the service, so their order is not known beforehand; the expected list is
  // sorted to match the sorted order of the answer.
  std::vector<std::string> users = {ada["userId"], bob["userId"]};
  std::sort(users.begin(), users.end());
  const Answer seen_by_ada = call(ada2, "GET", path);
  EXPECT_EQ(seen_by_ada.body["mine"], true);
  // Three devices are in the call, but two of them are Ada's, so two people are counted and her id
  // is listed once.
  EXPECT_EQ(seen_by_ada.body["people"], 2);
  EXPECT_EQ(seen_by_ada.body["userIds"], json(users));
  const Answer seen_by_eve = call(eve, "GET", path);
  // Eve belongs to the chat and is connected to its channel, yet she is not in the call, so `mine`
  // is false for her while the list is the same.
  EXPECT_EQ(seen_by_eve.body["mine"], false);
  EXPECT_EQ(seen_by_eve.body["userIds"], json(users));
  EXPECT_EQ(call(zed, "GET", path).status, 403);

  // Once they leave, the call is empty again.
  for (auto& c : in) {
    c->send({{"type", "leave"}});
    // Waiting for the relay to end each connection makes sure the leave was handled before the
    // count is read; asking right after sending could still find people inside.
    EXPECT_TRUE(c->ends_within(10s));
  }
  EXPECT_EQ(call(ada, "GET", path).body["people"], 0);
}

TEST_F(RoomPassTest, RingNoticeIsForMembers) {
  const json ada = account("Ada");
  const json bob = account("Bob");
  const json eve = account("Eve");
  const std::string direct = chat("direct", {ada, bob});
  const std::string path = "/conversations/" + direct + "/call/signal";
  // The three statuses separate the cases: 204 for a member's ring, 403 for someone outside the
  // chat, and 400 for a member who sends an unknown action.
  EXPECT_EQ(call(ada, "POST", path, {{"action", "ring"}}).status, 204);
  EXPECT_EQ(call(eve, "POST", path, {{"action", "ring"}}).status, 403);
  EXPECT_EQ(call(ada, "POST", path, {{"action", "wave"}}).status, 400);
}

}  // namespace
