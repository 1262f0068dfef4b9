// What the development service gives a device's sync round, over real HTTPS: its queue in
// bounded pages and their acknowledgement, a queue the test control holds back, the "envelope"
// frame on its live line, the answer of an erased account, the scheduled queue with its clock,
// rejoin requests that simulated members answer, the block list, and the identity keys and
// profiles of people.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <chrono>
#include <ctime>
#include <functional>
#include <set>

#include "melvok-crypto/lib/pins.hpp"
#include "messages/posting_support.hpp"

using namespace posting_test;
using nlohmann::json;

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

// A time on the service's clock as the clients write it: "YYYY-MM-DDTHH:MM:SS.mmmZ".
std::string rfc_time(std::int64_t unix_ms) {
  // Whole seconds go through gmtime_r, which gives UTC with years counted from 1900 and months
  // from 0; the remainder becomes the milliseconds. So 1700000000123 splits into 1700000000 and
  // 123 and reads "2023-11-14T22:13:20.123Z". The time must not be negative, or the remainder
  // would be negative too.
  const std::time_t seconds = static_cast<std::time_t>(unix_ms / 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(unix_ms % 1000));
  return text;
}

// `body` is a discarded JSON value when the answer was no JSON, as with the empty body of a 204;
// code() below allows for that. `bytes` is kept because the page limit concerns the text as sent,
// not the parsed value.
struct Answer {
  int status = 0;
  json body;
  std::size_t bytes = 0;  // of the raw answer body
};

// The HTTP client's own answer limit is far above these pages; requests go straight through
// its agent so that every status comes back as it is.
Answer raw_call(const melvok_test::DevService& service, const std::string& token, const std::string& method,
                const std::string& path, const json& body = nullptr) {
  // An empty token sends no authorization header and a null `body` sends neither a body nor a
  // content type. It throws only when no answer came at all; a refusal comes back with its status
  // for the test to judge.
  melvok_desktop::service::HttpRequest request;
  request.method = method;
  request.url = service.origin() + path;
  request.time_limit = std::chrono::seconds(60);
  if (!token.empty()) request.headers.push_back({"authorization", "Bearer " + token});
  if (!body.is_null()) {
    request.body = body.dump();
    request.headers.push_back({"content-type", "application/json"});
  }
  auto answer = melvok_desktop::service::api_agent()->send(request);
  if (!answer) throw std::runtime_error(path + ": " + answer.error());
  // Parsing with exceptions turned off lets an empty or non-JSON body through as a discarded
  // value, so the caller still gets the status.
  return {answer->status, json::parse(answer->body, nullptr, false), answer->body.size()};
}

// A live line opened by hand: TLS to the service's port with its CA, the bearer protocol.
class RawLine {
 public:
  // The verify mode is set on the context before the stream is made, because an SSL object takes
  // over that setting when it is created. With verify_peer, a certificate that does not lead back
  // to the service's CA ends the handshake with an exception.
  RawLine(const melvok_test::DevService& service, const std::string& token) : tls_(asio::ssl::context::tls_client) {
    tls_.load_verify_file(service.ca().string());
    tls_.set_verify_mode(asio::ssl::verify_peer);
    ws_ = std::make_unique<websocket::stream<beast::ssl_stream<beast::tcp_stream>>>(io_, tls_);
    asio::ip::tcp::resolver resolver(io_);
    // The layers come up from the bottom: TCP, then TLS, then the WebSocket upgrade. The decorator
    // has to be set before the last handshake since it edits the upgrade request, where the token
    // travels as a second entry of the subprotocol header.
    beast::get_lowest_layer(*ws_).connect(resolver.resolve("127.0.0.1", std::to_string(service.port())));
    ws_->next_layer().handshake(asio::ssl::stream_base::client);
    ws_->set_option(websocket::stream_base::decorator(
        [token](websocket::request_type& req) { req.set(beast::http::field::sec_websocket_protocol, "bearer, " + token); }));
    ws_->handshake("127.0.0.1:" + std::to_string(service.port()), "/ws");
  }

  // The next text frame, or none when nothing came within the time (the read stays pending
  // for the next call: a cancelled read would end the stream).
  std::optional<json> next(std::chrono::milliseconds within) {
    // `reading_` says that a read is outstanding and `done_` that its handler has run. A new read
    // starts only when none is outstanding: Beast allows one read at a time on a stream, and
    // clearing the buffer would pull it from under the pending one.
    if (!reading_) {
      reading_ = true;
      done_ = false;
      buffer_.clear();
      ws_->async_read(buffer_, [this](beast::error_code ec, std::size_t) {
        done_ = true;
        error_ = ec;
      });
    }
    // An io_context that has run out of work stays stopped, and running it again would return at
    // once; restart() makes it usable for this call.
    io_.restart();
    // Each turn runs at most one handler, since a single frame may take several socket operations.
    // The loop ends when the read's handler has run or the time is up.
    const auto until = std::chrono::steady_clock::now() + within;
    while (!done_ && std::chrono::steady_clock::now() < until) io_.run_one_until(until);
    // After a timeout `reading_` stays true, so the next call goes on waiting for the same read.
    // In the test of the envelope frame, Ben's line is silent for 300 ms and the following call
    // then receives the frame through that very read.
    if (!done_) return std::nullopt;
    reading_ = false;
    // A failed read also gives none, so a caller cannot tell a closed line from a silent one by
    // the result alone.
    if (error_) return std::nullopt;
    return json::parse(beast::buffers_to_string(buffer_.cdata()), nullptr, false);
  }

 private:
  // Members are destroyed in reverse order, so the stream goes before the TLS context and the
  // io_context it was built on. The read handler holds `this`, so a line has to stay where it was
  // made while a read is pending.
  asio::io_context io_;
  asio::ssl::context tls_;
  std::unique_ptr<websocket::stream<beast::ssl_stream<beast::tcp_stream>>> ws_;
  beast::flat_buffer buffer_;
  bool reading_ = false;
  bool done_ = false;
  beast::error_code error_;
};

// The accounts made here have tokens but no crypto state of their own: payloads are plain Base64
// bytes that the service carries without looking for MLS in them. Tests that need real encryption
// use Device or a simulated account instead.
class Sync : public ::testing::Test {
 protected:
  // Makes an account together with its first device. The answer serves as the handle for both:
  // tests read its user and device ids, its tokens and its self chat.
  json account(const std::string& name) {
    return service_.control("POST", "/_test/accounts", {{"displayName", name}, {"device", {{"name", name}}}});
  }
  static std::string token(const json& device) { return device["accessToken"]; }
  Answer as(const json& device, const std::string& method, const std::string& path, const json& body = nullptr) {
    return raw_call(service_, token(device), method, "/api/v1" + path, body);
  }
  // Unlike service_.control, this returns a refusal as an Answer instead of throwing, so a test
  // can check its status.
  Answer control(const std::string& method, const std::string& path, const json& body) {
    return raw_call(service_, "", method, path, body);
  }
  // Making a chat this way puts nothing in the members' queues; the exact queue sizes in these
  // tests rely on it.
  std::string chat(const std::string& kind, const std::vector<std::string>& members) {
    return service_.control("POST", "/_test/conversations", {{"kind", kind}, {"memberIds", members}})["id"];
  }
  // Posts `n` messages with payloads of `bytes` decoded bytes; their message ids in order.
  std::vector<std::string> post(const json& from, const std::string& chat, int n, std::size_t bytes = 3) {
    // The ids count up from 1 as 32 hex digits, so a second call repeats them. The tests call this
    // once for each chat; one that posts again to the same chat has to pick an id outside the
    // range.
    std::vector<std::string> ids;
    const std::string payload = b64(mc::Bytes(bytes, 0x5a));
    for (int i = 0; i < n; ++i) {
      char id[33];
      std::snprintf(id, sizeof id, "%032x", i + 1);
      const Answer a = as(from, "POST", "/conversations/" + chat + "/mls/message",
                          {{"messageId", id}, {"kind", "msg"}, {"payload", payload}});
      if (a.status != 200) throw std::runtime_error("post: " + std::to_string(a.status) + " " + a.body.dump());
      ids.push_back(id);
    }
    return ids;
  }
  static std::string code(const Answer& a) { return a.body.is_object() ? a.body.value("code", "") : ""; }
  // Advancing by 0 ms reads the clock without moving it.
  std::int64_t service_now() { return service_.control("POST", "/_test/clock", {{"advanceMs", 0}})["now"]; }
  // Counts through the test control instead of the device's own fetch, so it sees envelopes that a
  // hold keeps from the device.
  std::size_t queued(const json& device) {
    return service_.control("GET", "/_test/envelopes?deviceId=" + device["deviceId"].get<std::string>())["envelopes"].size();
  }

  Service service_;
};

// Every element must have `key` as a string: operator[] on a const json does not cope with a
// missing key.
std::vector<std::string> ids_of(const json& envelopes, const char* key) {
  std::vector<std::string> out;
  for (const json& e : envelopes) out.push_back(e[key]);
  return out;
}

}  // namespace

TEST_F(Sync, QueueComesInBoundedPagesOldestFirstUntilAcknowledged) {
  // `pages` lists the expected number of envelopes on each fetch, in order; its length is the
  // number of fetches.
  struct Case {
    const char* what;
    int messages;
    std::size_t payload;  // decoded bytes
    std::vector<std::size_t> pages;
  };
  // A 1 MiB payload is 1,398,104 Base64 characters: five fit under 8 MiB, six do not.
  const std::vector<Case> cases = {
      {"at most 500 a page", 1200, 3, {500, 500, 200}},
      {"under 8 MiB a page", 12, 1024 * 1024, {5, 5, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // New people for each case give Ben an empty queue and a chat of its own, so the message ids
    // that post() counts from 1 again do not clash with those of the case before.
    const json ada = account("Ada"), ben = account("Ben");
    const std::string direct = chat("direct", {ada["userId"], ben["userId"]});
    const std::vector<std::string> sent = post(ada, direct, c.messages, c.payload);

    std::vector<std::string> got;
    for (std::size_t i = 0; i < c.pages.size(); ++i) {
      const Answer page = as(ben, "GET", "/envelopes");
      ASSERT_EQ(page.status, 200);
      // With 1 MiB payloads, six would take 6 × 1,398,104 = 8,388,624 characters, 16 more than the
      // 8,388,608 of 8 MiB before any other field is counted. Five take 6,990,520 and leave ample
      // room for the fields.
      EXPECT_LT(page.bytes, 8u * 1024 * 1024);
      ASSERT_EQ(page.body["envelopes"].size(), c.pages[i]) << "page " << i;
      // `more` is true on every page but the last: with three pages it is true for 0 and 1 and
      // false for 2.
      EXPECT_EQ(page.body["more"], i + 1 < c.pages.size()) << "page " << i;
      const json& first = page.body["envelopes"][0];
      EXPECT_EQ(first["conversationId"], direct);
      EXPECT_EQ(first["senderUserId"], ada["userId"]);
      EXPECT_EQ(first["senderDeviceId"], ada["deviceId"]);
      EXPECT_EQ(first["kind"], "msg");
      // Base64 writes four characters for each three bytes begun: 3 bytes give 5 / 3 * 4 = 4
      // characters, and 1,048,576 bytes give 349,526 * 4 = 1,398,104.
      EXPECT_EQ(first["payload"].get<std::string>().size(), (c.payload + 2) / 3 * 4);
      const std::string at = first["createdAt"];
      EXPECT_EQ(at.size(), 24u);
      EXPECT_EQ(at.back(), 'Z');
      for (const auto& m : ids_of(page.body["envelopes"], "messageId")) got.push_back(m);
      // Acknowledging takes the envelope's `id`, not the `messageId` collected above. The
      // acknowledgement is what moves the queue on: without it the next fetch would begin with the
      // same envelopes. The foreign id added here must be passed over without spoiling the rest.
      json ack = ids_of(page.body["envelopes"], "id");
      ack.push_back("not-an-envelope-of-this-queue");
      EXPECT_EQ(as(ben, "POST", "/envelopes/ack", {{"ids", ack}}).status, 204);
    }
    EXPECT_EQ(got, sent) << "oldest first, each once";
    const Answer empty = as(ben, "GET", "/envelopes");
    EXPECT_TRUE(empty.body["envelopes"].empty());
    EXPECT_EQ(empty.body["more"], false);
  }
}

TEST_F(Sync, AcknowledgementRemovesOnlyTheNamedEnvelopesAndIsBounded) {
  const json ada = account("Ada"), ben = account("Ben"), cy = account("Cy");
  const std::string group = chat("group", {ada["userId"], ben["userId"], cy["userId"]});
  post(ada, group, 6);
  const json bens = as(ben, "GET", "/envelopes").body["envelopes"];
  const json cys = as(cy, "GET", "/envelopes").body["envelopes"];
  ASSERT_EQ(bens.size(), 6u);

  // Ben acks his 2nd and 5th, and Cy's 1st, which is not his to take.
  EXPECT_EQ(as(ben, "POST", "/envelopes/ack", {{"ids", {bens[1]["id"], bens[4]["id"], cys[0]["id"]}}}).status, 204);
  const json left = as(ben, "GET", "/envelopes").body["envelopes"];
  // Places 1 and 4 are gone, and 0, 2, 3 and 5 keep their order.
  EXPECT_EQ(ids_of(left, "id"), (std::vector<std::string>{bens[0]["id"], bens[2]["id"], bens[3]["id"], bens[5]["id"]}));
  EXPECT_EQ(as(cy, "GET", "/envelopes").body["envelopes"].size(), 6u) << "another device's queue is its own";

  struct Bad {
    const char* what;
    json body;
    int status;
  };
  json many = json::array();
  for (int i = 0; i < 1001; ++i) many.push_back("x");
  // Each body breaks one rule of the route. The last one also holds an id far longer than the 65
  // characters refused with 400 above it, yet gets 413, so the size of the body is judged before
  // its ids.
  const std::vector<Bad> bad = {
      {"no ids", json::object(), 400},
      {"ids not a list", {{"ids", "x"}}, 400},
      {"an id that is no text", {{"ids", {1}}}, 400},
      {"an id too long", {{"ids", {std::string(65, 'a')}}}, 400},
      {"too many ids", {{"ids", many}}, 400},
      {"a body too large", {{"ids", {std::string(200 * 1024, 'a')}}}, 413},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.what);
    EXPECT_EQ(as(ben, "POST", "/envelopes/ack", b.body).status, b.status);
  }
  EXPECT_EQ(as(ben, "GET", "/envelopes").body["envelopes"].size(), 4u) << "refused acks take nothing";
  EXPECT_EQ(raw_call(service_, "", "GET", "/api/v1/envelopes").status, 401);
}

TEST_F(Sync, GrowingQueueSendsTheEnvelopeFrameToTheDevicesLines) {
  const json ada = account("Ada"), ben = account("Ben");
  const std::string direct = chat("direct", {ada["userId"], ben["userId"]});
  RawLine bens(service_, token(ben));
  RawLine adas(service_, token(ada));
  // The greeting is read first so that the next frame on each line is one caused by the test. On a
  // timeout value_or gives a null JSON, whose "type" is null, so the assertion fails instead of an
  // empty optional being read.
  ASSERT_EQ(bens.next(std::chrono::seconds(5)).value_or(json())["type"], "hello");
  ASSERT_EQ(adas.next(std::chrono::seconds(5)).value_or(json())["type"], "hello");

  // An application message, and a scheduled one when it is sent.
  post(ada, direct, 1);
  // Ben's frame is awaited first: once it is there, the message has been queued, and the silence
  // on Ada's line that follows means something. Expecting silence costs the full 300 ms.
  EXPECT_EQ(bens.next(std::chrono::seconds(5)), (json{{"type", "envelope"}}));
  EXPECT_EQ(adas.next(std::chrono::milliseconds(300)), std::nullopt) << "the sender's queue did not grow";

  // Counted from the service's clock, which tests can move, not from the machine's. Ten minutes
  // ahead keeps the message from falling due while the line is being watched.
  const std::string later = rfc_time(service_now() + 600'000);
  ASSERT_EQ(as(ada, "POST", "/conversations/" + direct + "/mls/message",
               {{"messageId", "0000000000000000000000000000abcd"}, {"kind", "msg"}, {"payload", "AQID"}, {"sendAt", later}})
                .status,
            200);
  EXPECT_EQ(bens.next(std::chrono::milliseconds(300)), std::nullopt) << "held, nothing queued yet";
  service_.control("POST", "/_test/scheduled/deliver", {{"id", "0000000000000000000000000000abcd"}});
  EXPECT_EQ(bens.next(std::chrono::seconds(5)), (json{{"type", "envelope"}}));
}

TEST_F(Sync, HeldQueueFetchesEmptyUntilReleasedThenGivesEverythingInOrder) {
  const json ada = account("Ada"), ben = account("Ben"), cy = account("Cy");
  const std::string group = chat("group", {ada["userId"], ben["userId"], cy["userId"]});
  const std::string sent_before = post(ada, group, 1).front();
  // The hold is set after the first message was queued, so the test covers both an envelope
  // already there and one that arrives during the hold.
  ASSERT_EQ(control("POST", "/_test/hold", {{"deviceId", ben["deviceId"]}, {"on", true}}).status, 200);
  // Opened after the first message was sent, so the next "envelope" frame after the greeting
  // belongs to the message posted below.
  RawLine bens(service_, token(ben));
  ASSERT_EQ(bens.next(std::chrono::seconds(5)).value_or(json())["type"], "hello");

  // Messages go on queueing while held, behind the one there before; the frame still comes.
  char id[33];
  // Any number but 1 will do: post() has already used 1 in this chat.
  std::snprintf(id, sizeof id, "%032x", 7);
  ASSERT_EQ(as(ada, "POST", "/conversations/" + group + "/mls/message", {{"messageId", id}, {"kind", "msg"}, {"payload", "AQID"}})
                .status,
            200);
  EXPECT_EQ(bens.next(std::chrono::seconds(5)), (json{{"type", "envelope"}}));
  // Fetched twice, to show that an empty answer neither uses up the hold nor loses what is
  // waiting.
  for (int fetch = 0; fetch < 2; ++fetch) {
    const Answer held = as(ben, "GET", "/envelopes");
    ASSERT_EQ(held.status, 200);
    EXPECT_TRUE(held.body["envelopes"].empty()) << held.body.dump();
    EXPECT_EQ(held.body["more"], false);
  }
  EXPECT_EQ(queued(ben), 2u) << "nothing left the held queue";
  EXPECT_EQ(as(cy, "GET", "/envelopes").body["envelopes"].size(), 2u) << "another device's queue is not held";
  // Holds do not add up: the single release below undoes both.
  EXPECT_EQ(control("POST", "/_test/hold", {{"deviceId", ben["deviceId"]}, {"on", true}}).status, 200) << "held twice";

  // Released: the line is told, and the next fetch gives both, oldest first.
  ASSERT_EQ(control("POST", "/_test/hold", {{"deviceId", ben["deviceId"]}, {"on", false}}).status, 200);
  EXPECT_EQ(bens.next(std::chrono::seconds(5)), (json{{"type", "envelope"}}));
  const Answer after = as(ben, "GET", "/envelopes");
  // Ids are compared in order, so the envelope that was there before the hold has to come ahead of
  // the one queued during it.
  EXPECT_EQ(ids_of(after.body["envelopes"], "messageId"), (std::vector<std::string>{sent_before, id}));
  EXPECT_EQ(control("POST", "/_test/hold", {{"deviceId", cy["deviceId"]}, {"on", false}}).status, 200)
      << "a queue that was never held";

  struct Bad {
    const char* what;
    std::string body;
    int status;
  };
  // The bodies are written as text because raw_call takes parsed JSON and so could not send the
  // broken first one. An unknown device gets 404 only in a body that is otherwise well formed;
  // errors of form get 400.
  const std::vector<Bad> bad = {
      {"not JSON", "{\"deviceId\": ", 400},
      {"not an object", "[true]", 400},
      {"no device", R"({"on": true})", 400},
      {"a device that is no text", R"({"deviceId": 5, "on": true})", 400},
      {"no on", "{\"deviceId\": \"" + ben["deviceId"].get<std::string>() + "\"}", 400},
      {"on not a boolean", "{\"deviceId\": \"" + ben["deviceId"].get<std::string>() + "\", \"on\": 1}", 400},
      {"an unknown device", R"({"deviceId": "00000000-0000-4000-8000-000000000000", "on": true})", 404},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.what);
    melvok_desktop::service::HttpRequest request;
    request.method = "POST";
    request.url = service_.origin() + "/_test/hold";
    request.time_limit = std::chrono::seconds(20);
    request.body = b.body;
    request.headers.push_back({"content-type", "application/json"});
    auto answer = melvok_desktop::service::api_agent()->send(request);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->status, b.status) << answer->body;
  }
  // Ben's two envelopes were never acknowledged, so they are still there to be fetched.
  EXPECT_EQ(as(ben, "GET", "/envelopes").body["envelopes"].size(), 2u) << "refused holds hold nothing";
}

TEST_F(Sync, ErasedAccountIsAnsweredGoneOnEveryAuthorisedPath) {
  const json ada = account("Ada"), ben = account("Ben");
  const std::string self = ada["selfConversationId"];
  // The same token works before the erasure, so the 410 answers below come from the erasure and
  // not from a bad token.
  ASSERT_EQ(as(ada, "GET", "/envelopes").status, 200);
  service_.control("POST", "/_test/accounts/" + ada["userId"].get<std::string>() + "/erase", json::object());

  struct Path {
    const char* method;
    std::string path;
    json body;
  };
  // The list mixes reads with a write, and the account's own data with its self chat and another
  // person's profile, so the answer cannot depend on which route is asked. The acknowledgement
  // names no ids, a body that is valid in itself.
  const std::vector<Path> paths = {
      {"GET", "/envelopes", nullptr},
      {"POST", "/envelopes/ack", {{"ids", json::array()}}},
      {"GET", "/me", nullptr},
      {"GET", "/devices", nullptr},
      {"GET", "/conversations/" + self, nullptr},
      {"GET", "/conversations/" + self + "/mls/state", nullptr},
      {"GET", "/mls/key-packages/count", nullptr},
      {"GET", "/blocks", nullptr},
      {"GET", "/vault", nullptr},
      {"GET", "/users/" + ben["userId"].get<std::string>(), nullptr},
  };
  for (const Path& p : paths) {
    SCOPED_TRACE(p.path);
    const Answer a = as(ada, p.method, p.path, p.body);
    EXPECT_EQ(a.status, 410);
    EXPECT_EQ(code(a), "account_erased");
  }
  // Renewal stands apart from the list because it carries its token in the body and sends no
  // authorization header.
  const Answer renewal = control("POST", "/api/v1/auth/refresh", {{"refreshToken", ada["refreshToken"]}});
  EXPECT_EQ(renewal.status, 410) << "no fresh tokens for an erased account";
  EXPECT_EQ(code(renewal), "account_erased");
  EXPECT_EQ(as(ben, "GET", "/me").status, 200) << "other accounts go on";
  EXPECT_EQ(control("POST", "/_test/accounts/0b7e4c36-5f6a-4d6e-9a61-1f2d3c4b5a69/erase", json::object()).status, 404);
}

TEST_F(Sync, ScheduledMessageWaitsForItsTimeOnTheServiceClock) {
  const json ada = account("Ada"), ben = account("Ben"), cy = account("Cy");
  const std::string group = chat("group", {ada["userId"], ben["userId"], cy["userId"]});
  const std::string path = "/conversations/" + group + "/mls/scheduled";

  // Each case posts one message due `in_ms` from now, lets `act` do something to it by its id, and
  // then expects the entry in `state` and, if `delivered`, one envelope in Ben's queue.
  struct Case {
    const char* what;
    std::int64_t in_ms;  // the delivery time from now
    std::function<void(const std::string& sid)> act;
    std::string state;
    bool delivered;
  };
  // Moves the clock of the whole service, and the move lasts into the later cases. That is why
  // each delivery time is worked out from service_now() when its case begins.
  auto advance = [&](std::int64_t ms) { service_.control("POST", "/_test/clock", {{"advanceMs", ms}}); };
  const std::vector<Case> cases = {
      {"the test route sends it at once", 600'000,
       [&](const std::string& sid) { service_.control("POST", "/_test/scheduled/deliver", {{"id", sid}}); }, "sent", true},
      {"the clock reaches its time", 600'000,
       [&](const std::string& sid) {
         // The message is due after 600,000 ms. The first 300,000 leave it pending; another
         // 301,000 bring the clock to 601,000, one second past its time.
         advance(300'000);
         const json entries = as(ada, "GET", path).body["entries"];
         EXPECT_EQ(entries.back()["id"], sid);
         EXPECT_EQ(entries.back()["state"], "pending") << "half-way there";
         EXPECT_EQ(queued(ben), 0u);
         advance(301'000);
       },
       "sent", true},
      {"a time already past goes at once", -5'000, [](const std::string&) {}, "sent", true},
      {"taken back before its time", 600'000,
       [&](const std::string& sid) {
         // The clock still passes the delivery time after the message is taken back, so an entry
         // that was only marked but still sent would show up in Ben's queue.
         EXPECT_EQ(as(ada, "DELETE", path + "/" + sid).status, 204);
         advance(601'000);
       },
       "cancelled", false},
      {"its sender's account left the group", 600'000,
       [&](const std::string& sid) {
         // The member list is replaced as a whole, which puts Ada out; the delivery is tried while
         // she is out, and the third call brings her back so the group ends as it began.
         service_.control("POST", "/_test/conversations/" + group + "/members", {{"memberIds", {ben["userId"], cy["userId"]}}});
         service_.control("POST", "/_test/scheduled/deliver", {{"id", sid}});
         service_.control("POST", "/_test/conversations/" + group + "/members",
                          {{"memberIds", {ada["userId"], ben["userId"], cy["userId"]}}});
       },
       "failed", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The counter gives each case its own id. It adds one digit, so the ids keep the same length
    // as long as there are fewer than ten cases.
    const std::string sid = "5c4ed00000000000000000000000000" + std::to_string(++n);
    // Empties Ben's queue of what an earlier case delivered, so that the count below is 1 or 0 for
    // this case alone.
    as(ben, "POST", "/envelopes/ack", {{"ids", ids_of(as(ben, "GET", "/envelopes").body["envelopes"], "id")}});
    const Answer posted = as(ada, "POST", "/conversations/" + group + "/mls/message",
                             {{"messageId", sid}, {"kind", "msg"}, {"payload", "AQID"}, {"frank", "dGFn"},
                              {"sendAt", rfc_time(service_now() + c.in_ms)}});
    ASSERT_EQ(posted.status, 200);
    EXPECT_EQ(posted.body["messageId"], sid);
    c.act(sid);
    const json entries = as(ada, "GET", path).body["entries"];
    ASSERT_FALSE(entries.empty());
    // Entries stay listed after they are sent, cancelled or failed, with the newest last, so
    // back() is the one of this case. Its epoch is 0 because the post named none.
    EXPECT_EQ(entries.back(), (json{{"id", sid}, {"state", c.state}, {"epoch", 0}}));
    const json got = as(ben, "GET", "/envelopes").body["envelopes"];
    EXPECT_EQ(got.size(), c.delivered ? 1u : 0u);
    if (c.delivered && got.size() == 1) {
      EXPECT_EQ(got[0]["messageId"], sid);
      EXPECT_EQ(got[0]["payload"], "AQID");
      EXPECT_EQ(got[0]["senderDeviceId"], ada["deviceId"]);
    }
    // Once sent, an entry can be neither sealed again nor taken back: both calls answer 409 rather
    // than pretend to change what Ben already has.
    if (c.state == "sent") {
      const Answer again = as(ada, "PUT", path + "/" + sid, {{"kind", "msg"}, {"payload", "BAUG"}, {"epoch", 1}});
      EXPECT_EQ(again.status, 409);
      EXPECT_EQ(code(again), "already_sent");
      EXPECT_EQ(as(ada, "DELETE", path + "/" + sid).status, 409);
    }
  }
  EXPECT_EQ(as(ben, "GET", path).body["entries"], json::array()) << "each account sees its own entries";
}

TEST_F(Sync, ScheduledMessageSealedAgainGoesOutWithTheNewPayload) {
  const json ada = account("Ada"), ben = account("Ben");
  // A second device of Ada's account. Scheduled entries belong to the account and not to the
  // device that posted them, so the desk may change what the first device scheduled.
  const json desk = service_.control("POST", "/_test/devices", {{"userId", ada["userId"]}, {"name", "Desk"}});
  const std::string direct = chat("direct", {ada["userId"], ben["userId"]});
  const std::string path = "/conversations/" + direct + "/mls/scheduled/0123456789abcdef0123456789abcdef";
  ASSERT_EQ(as(ada, "POST", "/conversations/" + direct + "/mls/message",
               {{"messageId", "0123456789abcdef0123456789abcdef"}, {"kind", "msg"}, {"payload", "AQID"},
                {"sendAt", rfc_time(service_now() + 3'600'000)}})
                .status,
            200);
  // The id is taken from the moment the message is scheduled, even though nothing has been sent
  // under it yet.
  const Answer twice = as(ada, "POST", "/conversations/" + direct + "/mls/message",
                          {{"messageId", "0123456789abcdef0123456789abcdef"}, {"kind", "msg"}, {"payload", "AQID"},
                           {"sendAt", rfc_time(service_now() + 3'600'000)}});
  EXPECT_EQ(twice.status, 409);

  // The account's other device seals it again for a newer epoch.
  EXPECT_EQ(as(desk, "PUT", path, {{"kind", "msg"}, {"payload", "BAUG"}, {"frank", "dGFn"}, {"epoch", 3}}).status, 204);
  EXPECT_EQ(as(ada, "GET", "/conversations/" + direct + "/mls/scheduled").body["entries"],
            (json{{{"id", "0123456789abcdef0123456789abcdef"}, {"state", "pending"}, {"epoch", 3}}}));
  // Ben is a member of the chat, but the entry belongs to Ada's account; to him it does not exist,
  // hence 404 and not a refusal.
  EXPECT_EQ(as(ben, "PUT", path, {{"kind", "msg"}, {"payload", "BAUG"}, {"epoch", 3}}).status, 404) << "not Ben's";
  struct Bad {
    const char* what;
    json body;
  };
  // Each body has one thing wrong, and the path names an entry that exists and is Ada's, so the
  // 400 can only come from the body.
  const std::vector<Bad> bad = {
      {"no payload", {{"kind", "msg"}, {"epoch", 3}}},
      {"payload not Base64", {{"kind", "msg"}, {"payload", "not base64!"}, {"epoch", 3}}},
      {"unknown kind", {{"kind", "commit"}, {"payload", "BAUG"}, {"epoch", 3}}},
      {"negative epoch", {{"kind", "msg"}, {"payload", "BAUG"}, {"epoch", -1}}},
      {"no epoch", {{"kind", "msg"}, {"payload", "BAUG"}}},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.what);
    EXPECT_EQ(as(ada, "PUT", path, b.body).status, 400);
  }
  // A word, a day that does not exist, a time without its zone, and one with a space in place of
  // the "T". The message id is a new one, so the refusal cannot be the 409 for a repeated id.
  for (const char* when : {"tomorrow", "2030-02-30T10:00:00.000Z", "2030-01-01T10:00:00.000", "2030-01-01 10:00:00Z"}) {
    SCOPED_TRACE(when);
    EXPECT_EQ(as(ada, "POST", "/conversations/" + direct + "/mls/message",
                 {{"messageId", "fedcba9876543210fedcba9876543210"}, {"kind", "msg"}, {"payload", "AQID"}, {"sendAt", when}})
                  .status,
              400);
  }

  service_.control("POST", "/_test/scheduled/deliver", {{"id", "0123456789abcdef0123456789abcdef"}});
  const json got = as(ben, "GET", "/envelopes").body["envelopes"];
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["payload"], "BAUG") << "the payload sealed again";
  EXPECT_EQ(got[0]["senderDeviceId"], desk["deviceId"]) << "from the device that sealed it";
  // The device a message comes from gets no copy. Because the desk sealed this one last, it counts
  // as the sender, and the device that first scheduled the message receives it.
  const json own = as(ada, "GET", "/envelopes").body["envelopes"];
  ASSERT_EQ(own.size(), 1u) << "the account's first device gets it like any message of the desk's";
  EXPECT_EQ(own[0]["payload"], "BAUG");
}

TEST_F(Sync, RejoinRequestGetsScriptedVerdictsAndOtherwiseASimulatedMemberAddsTheDeviceAgain) {
  const auto sam = service_.control("POST", "/_test/sim/accounts", {{"displayName", "Sam"}});
  const std::string sam_device = sam["deviceId"];
  Device ben(service_, "Ben");
  // Two key packages, since Ben is added twice: once when the group is made and once more after
  // the rejoin request.
  ben.upload_key_packages(2);
  const std::string group =
      service_.control("POST", "/_test/sim/" + sam_device + "/chats",
                       {{"kind", "group"}, {"memberIds", {ben.user()}}, {"title", "Walks"}})["id"];
  // Ben loses the Welcome: it is acknowledged without being taken.
  json taken = json::array();
  // Everything in the queue is acknowledged, the meta that follows the Welcome included. Ben's
  // crypto has never seen the group, and the fresh Welcome below is his only way in.
  for (const json& e : ben.envelopes()) taken.push_back(e["id"]);
  raw_call(service_, ben.session().access_token, "POST", "/api/v1/envelopes/ack", {{"ids", taken}});
  const std::string rejoin = "/api/v1/conversations/" + group + "/mls/rejoin";

  struct Scripted {
    unsigned status;
    json body;
  };
  const std::vector<Scripted> scripted = {
      {403, {{"code", "rate_limited"}}}, {403, {{"code", "not_allowed"}}}, {429, json::object()}, {503, json::object()}};
  // A scripted answer is used up by one request: each round scripts one and spends it, so the
  // request after the loop reaches the real route.
  for (const Scripted& s : scripted) {
    SCOPED_TRACE(s.status);
    service_.script({{"path", rejoin}, {"method", "POST"}, {"status", s.status}, {"body", s.body}});
    const Answer a = raw_call(service_, ben.session().access_token, "POST", rejoin);
    EXPECT_EQ(a.status, static_cast<int>(s.status));
    EXPECT_EQ(a.body, s.body);
  }
  EXPECT_EQ(service_.control("POST", "/_test/sim/" + sam_device + "/step", json::object())["committed"], 0)
      << "scripted answers ask nobody";

  // The 202 means that the request was taken, not that Ben is back: the Welcome is made when a
  // member's device steps, which Sam's phone does only when told to here.
  const Answer asked = raw_call(service_, ben.session().access_token, "POST", rejoin);
  EXPECT_EQ(asked.status, 202);
  EXPECT_EQ(asked.body, json::object());
  EXPECT_TRUE(ben.envelopes().empty()) << "the member answers at its next step";
  // One commit answers the request, although the real route was preceded by four scripted answers;
  // those left nothing behind for Sam's phone to do.
  EXPECT_EQ(service_.control("POST", "/_test/sim/" + sam_device + "/step", json::object())["committed"], 1);
  const auto queue = ben.envelopes();
  ASSERT_EQ(queue.size(), 1u);
  EXPECT_EQ(queue[0]["kind"], "welcome");
  EXPECT_EQ(queue[0]["senderDeviceId"], sam_device);
  // The second Welcome leads into the same chat, under the id it had before.
  EXPECT_EQ(ok(mc::group_join(ben.crypto(), unb64(queue[0]["payload"])), "join"), group);

  // Cy has a valid token, so the 404 is about the membership and not about signing in.
  const Device cy(service_, "Cy");
  EXPECT_EQ(raw_call(service_, cy.session().access_token, "POST", rejoin).status, 404) << "not a member";
}

TEST_F(Sync, BlockListRoundTrip) {
  const json ada = account("Ada"), ben = account("Ben"), cy = account("Cy");
  const std::string user = ada["userId"];
  EXPECT_EQ(as(ada, "GET", "/blocks").body, json::array());
  service_.control("POST", "/_test/blocks", {{"userId", user}, {"blockedIds", {ben["userId"], cy["userId"]}}});
  EXPECT_EQ(as(ada, "GET", "/blocks").body, (json{{{"userId", ben["userId"]}}, {{"userId", cy["userId"]}}}));
  EXPECT_EQ(as(ben, "GET", "/blocks").body, json::array()) << "each account has its own list";
  // Setting the list replaces it: naming Cy alone drops Ben, without a separate call to unblock
  // him.
  service_.control("POST", "/_test/blocks", {{"userId", user}, {"blockedIds", {cy["userId"]}}});
  EXPECT_EQ(as(ada, "GET", "/blocks").body, (json{{{"userId", cy["userId"]}}}));
  EXPECT_EQ(control("POST", "/_test/blocks", {{"userId", user}, {"blockedIds", "x"}}).status, 400);
  EXPECT_EQ(control("POST", "/_test/blocks", {{"userId", "0b7e4c36-5f6a-4d6e-9a61-1f2d3c4b5a69"}, {"blockedIds", json::array()}}).status,
            404);
}

TEST_F(Sync, PeopleAsTheServiceDescribesThemWithTheIdentityKeysTheirDevicesHold) {
  const auto sam = service_.control("POST", "/_test/sim/accounts", {{"displayName", "Sam"}, {"username", "sam"}});
  const std::string sam_user = sam["userId"], sam_device = sam["deviceId"];
  Device ben(service_, "Ben");
  ben.upload_key_packages(2);
  auto ask = [&](const std::string& path) { return raw_call(service_, ben.session().access_token, "GET", "/api/v1" + path); };

  // The whole object is compared, so a field that is added, dropped or renamed fails here. Fields
  // with no value are present as null, not left out.
  EXPECT_EQ(ask("/users/" + sam_user).body,
            (json{{"id", sam_user},
                  {"displayName", "Sam"},
                  {"username", "sam"},
                  {"nameTone", 1},
                  {"statusEmoji", nullptr},
                  {"aboutCipher", nullptr},
                  {"awayCipher", nullptr},
                  {"photos", 0},
                  {"hasAvatar", false},
                  {"keyVersion", 0}}));
  EXPECT_EQ(ask("/users/" + ben.user()).body["username"], nullptr);

  // The key Sam's phone publishes is the one its MLS credential proves to Ben.
  const Answer identity = ask("/users/" + sam_user + "/identity");
  ASSERT_EQ(identity.status, 200);
  const mc::Bytes key = unb64(identity.body["uikPub"]);
  ASSERT_EQ(key.size(), 32u);
  const std::string group = service_.control("POST", "/_test/sim/" + sam_device + "/chats",
                                             {{"kind", "group"}, {"memberIds", {ben.user()}}, {"title", "Walks"}})["id"];
  // Ben has to join first, for the member list below is read from his own group state and not
  // asked of the service.
  ok(mc::group_join(ben.crypto(), unb64(ben.envelopes()[0]["payload"])), "join");
  std::string sam_fingerprint;
  // Picks out Sam's phone by its device id. If it were not among the members, the fingerprint
  // would stay empty and the comparison below would fail.
  for (const auto& m : ok(mc::group_members(ben.crypto(), group), "members")) {
    if (m.device_id == sam_device) sam_fingerprint = m.fingerprint;
  }
  EXPECT_EQ(mc::fingerprint(key), sam_fingerprint);
  // The same key reached Ben by two ways: from the service's answer and, through the Welcome, from
  // the group's credentials. The crypto library has kept the latter for Sam, and the two must be
  // equal byte for byte.
  EXPECT_EQ(mc::identity_key_of(ben.crypto(), sam_user), std::optional<mc::Bytes>(key)) << "the key Ben pinned";
  // A second simulated device of Sam holds the same identity; the published key stays.
  service_.control("POST", "/_test/sim/devices", {{"userId", sam_user}});
  // The whole answer is compared with the one fetched before the second device was made.
  EXPECT_EQ(ask("/users/" + sam_user + "/identity").body, identity.body);

  // A device that is not simulated publishes nothing until a test says what it holds.
  EXPECT_EQ(ask("/users/" + ben.user() + "/identity").status, 404);
  // Ben's own crypto state holds his identity key from the start, so the optional is read without
  // a check.
  const std::string bens = b64(*mc::identity_key_of(ben.crypto(), ben.user()));
  service_.control("POST", "/_test/users/" + ben.user() + "/identity", {{"uikPub", bens}});
  EXPECT_EQ(ask("/users/" + ben.user() + "/identity").body, (json{{"uikPub", bens}}));
  // One byte short of the 32 that an identity key has.
  EXPECT_EQ(control("POST", "/_test/users/" + ben.user() + "/identity", {{"uikPub", b64(mc::Bytes(31, 1))}}).status, 400);
  EXPECT_EQ(ask("/users/0b7e4c36-5f6a-4d6e-9a61-1f2d3c4b5a69").status, 404);
  EXPECT_EQ(ask("/users/0b7e4c36-5f6a-4d6e-9a61-1f2d3c4b5a69/identity").status, 404);

  // The chat as the Welcome's receiver probes it.
  const Answer probe = ask("/conversations/" + group);
  ASSERT_EQ(probe.status, 200);
  EXPECT_EQ(probe.body["kind"], "group");
  EXPECT_EQ(probe.body["request"], false);
  // A set, since the order in which the service lists the members does not matter here.
  std::set<std::string> members;
  for (const json& m : probe.body["members"]) members.insert(m["userId"]);
  EXPECT_EQ(members, (std::set<std::string>{sam_user, ben.user()}));
}
