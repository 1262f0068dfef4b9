// The development service's link requests over real HTTPS: the asks it refuses, the life of
// a request (waiting, scanned, answered) with the approval's new device and the raw payload,
// cancelling, expiry on the service's clock, who may read, answer and cancel, the "link"
// frame of a hand-over, and tokens kept out of the service's log.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "service/devservice_line.hpp"
#include "service/devservice_process.hpp"
#include "service/http_client.hpp"
#include "service/rest.hpp"

using melvok_test::DevService;
using melvok_test::ServiceLine;
using nlohmann::json;

namespace {

// One HTTP answer, kept twice: the untouched bytes and the same bytes parsed as JSON, so that
// tests of binary payloads compare `raw` and the others read `body`.
struct Answer {
  int status = 0;
  std::string raw;
  // A discarded JSON value when the bytes are no JSON, as with a raw payload or the empty body of
  // a 204; check `status` before reading fields from it.
  json body;
  std::string content_type;
};

// Encodes whole groups of three bytes first, then pads the one or two bytes left over. For the
// single byte 'k' (107) the top six bits give 26, 'a', and the low two bits shifted up give 48,
// 'w', so the result is "aw==".
std::string base64(const std::string& bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The casts to unsigned char matter where char is signed: a byte of 128 or more would
    // otherwise widen to a negative number and its sign bits would overwrite the other bytes of
    // the group.
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += alphabet[(v >> s) & 63];
  }
  // The loop stops at the last full group, so 0, 1 or 2 bytes remain here; with 0 neither branch
  // runs and no padding is added.
  if (bytes.size() - i == 1) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += "==";
  } else if (bytes.size() - i == 2) {
    // Sixteen bits spread over three letters: the third carries the last four bits followed by two
    // zero bits, and one '=' fills the group.
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string key_bytes(std::size_t n, char fill = 'k') { return std::string(n, fill); }
// 1216 is 3 * 405 + 1, so this text has 1624 characters and ends in "==". A key of 1217 bytes also
// encodes to 1624 characters, so the length of the text alone cannot tell the two apart.
const std::string kKey = base64(key_bytes(1216));

// Every byte value, a NUL first: the payload travels as raw bytes, not as text.
std::string raw_payload() {
  // Built by count and character, because a string made from the literal "\0" would stop at the
  // NUL and be empty. With the 3000 bytes added below the payload has 3001, and every value from 0
  // to 255 occurs at least eleven times.
  std::string bytes(1, '\0');
  for (int i = 0; i < 3000; ++i) bytes += static_cast<char>(i % 256);
  return bytes;
}

// Checks the shape alone: 36 characters, dashes at 8, 13, 18 and 23 and hex digits of either case
// elsewhere. The version and variant digits are not looked at.
bool uuid_like(const std::string& id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash != (id[i] == '-')) return false;
    if (!dash && !std::isxdigit(static_cast<unsigned char>(id[i]))) return false;
  }
  return true;
}

// GoogleTest builds a new fixture object for each test, so each one has its own DevService and its
// own accounts, requests and clock steps. The tests act through `call`, with a device's access
// token for an account, a request's poll token for the waiting computer, or no token at all.
class Link : public ::testing::Test {
 protected:
  void SetUp() override { service_.use(); }
  // Runs before `service_` is destroyed, and also when a failed ASSERT has ended the test body
  // early, so the hooks do not stay pointed at this test's service.
  void TearDown() override {
    melvok_desktop::service::test_hooks::set_api_base("");
    melvok_desktop::service::test_hooks::set_extra_ca_file("");
  }

  // The reply stands for the account's first device: the tests take `userId`, `deviceId` and
  // `accessToken` from it.
  json account(const std::string& name) {
    return service_.control("POST", "/_test/accounts", {{"displayName", name}, {"device", {{"name", name + "'s phone"}, {"platform", "android"}}}});
  }
  // Takes the `userId` from `of`, so the new device belongs to the same account but has its own id
  // and access token.
  json second_device(const json& of, const std::string& name = "Second") {
    return service_.control("POST", "/_test/devices", {{"userId", of["userId"]}, {"name", name}});
  }

  // A request with `token` as bearer (empty: none) and a JSON body or raw bytes.
  Answer call(const std::string& token, const std::string& method, const std::string& path, const json& body = nullptr,
              const std::optional<std::string>& raw = std::nullopt) {
    melvok_desktop::service::HttpRequest request;
    request.method = method;
    request.url = service_.origin() + "/api/v1" + path;
    if (!token.empty()) request.headers.push_back({"authorization", "Bearer " + token});
    // `raw` wins over `body`. An empty string still counts as given, which lets a test send an
    // answer of zero bytes; with neither, the request goes out without a body or a content type.
    if (raw) {
      request.body = *raw;
      request.headers.push_back({"content-type", "application/octet-stream"});
    } else if (!body.is_null()) {
      request.body = body.dump();
      request.headers.push_back({"content-type", "application/json"});
    }
    // Holds for every call here, including the upload of just over 64 MiB in
    // TooLargeAnswerIsRefused.
    request.time_limit = std::chrono::seconds(60);
    auto answer = melvok_desktop::service::api_agent()->send(request);
    // A refusal by the service is an ordinary answer with its status; the throw is for a request
    // that got no answer, and it fails the running test with the path in the message.
    if (!answer) throw std::runtime_error(path + ": " + answer.error());
    // Parsing with exceptions off turns bytes that are no JSON into a discarded value, so fetching
    // a binary payload does not throw.
    return {answer->status, answer->body, json::parse(answer->body, nullptr, false), answer->header("content-type").value_or("")};
  }
  static std::string token(const json& device) { return device["accessToken"].get<std::string>(); }
  // Gives "" for a body that is no object or has no "code", so that a wrong answer shows up as a
  // failed comparison and not as an exception.
  static std::string code(const Answer& a) { return a.body.is_object() ? a.body.value("code", "") : ""; }

  // A complete ask the service accepts for "link"; tests start from it and change one part. For
  // "handover" the caller must also send a bearer.
  json ask(const std::string& purpose = "link") {
    return {{"publicKey", kKey}, {"name", "ada-laptop"}, {"platform", "linux"}, {"purpose", purpose}};
  }
  // A new "link" request: {id, pollToken, expiresAt}.
  json create_link() {
    // Sent without a token: a "link" request starts without an account. The check is an EXPECT
    // because ASSERT macros cannot be used in a function that returns a value.
    auto made = call("", "POST", "/link/requests", ask());
    EXPECT_EQ(made.status, 201) << made.raw;
    return made.body;
  }
  // Reads the state as the waiting computer does, with the poll token, which does not mark the
  // request as scanned. It fits "link" requests alone, as a hand-over has no poll token.
  std::string poll(const json& request) {
    auto got = call(request["pollToken"], "GET", "/link/requests/" + request["id"].get<std::string>());
    EXPECT_EQ(got.status, 200) << got.raw;
    return got.body.value("state", "");
  }
  std::string path(const json& request, const std::string& tail = "") {
    return "/link/requests/" + request["id"].get<std::string>() + tail;
  }
  // Steps add up within a test: 599'000 and then 1'000 put the service's clock 600'000 ms ahead.
  void advance(std::int64_t ms) { service_.control("POST", "/_test/clock", {{"advanceMs", ms}}); }

  DevService service_;
};

// Each case spoils one thing in an otherwise good ask, so the status and code can be put down to
// that one thing. The asks at the upper limits must then pass.
TEST_F(Link, AsksThatAreRefused) {
  const json phone = account("Ada");
  struct Case {
    const char* what;
    json body;
    bool bearer;
    int status;
    const char* code;
  };
  // A null value removes the key and any other value replaces it. Each call starts from a new
  // `ask()`, so changes do not pile up from case to case.
  auto with = [this](const char* key, const json& value) {
    json body = ask();
    if (value.is_null()) {
      body.erase(key);
    } else {
      body[key] = value;
    }
    return body;
  };
  // The wrong keys lie on both sides of 1216 bytes, and the run of '*' has the right text length
  // but no valid letter, so length and alphabet are tested apart. The hand-over has a good body,
  // hence 401 and not 400.
  const std::vector<Case> cases = {
      {"no public key", with("publicKey", nullptr), false, 400, "bad_request"},
      {"a key one byte short", with("publicKey", base64(key_bytes(1215))), false, 400, "bad_request"},
      {"a key one byte long", with("publicKey", base64(key_bytes(1217))), false, 400, "bad_request"},
      {"a key that is no Base64", with("publicKey", std::string(kKey.size(), '*')), false, 400, "bad_request"},
      {"a key as a number", with("publicKey", 12), false, 400, "bad_request"},
      {"no name", with("name", nullptr), false, 400, "bad_request"},
      {"an empty name", with("name", ""), false, 400, "bad_request"},
      {"a name of 257 bytes", with("name", std::string(257, 'n')), false, 400, "bad_request"},
      {"no platform", with("platform", nullptr), false, 400, "bad_request"},
      {"a platform of 65 bytes", with("platform", std::string(65, 'p')), false, 400, "bad_request"},
      {"another purpose", with("purpose", "steal"), false, 400, "bad_request"},
      {"no purpose", with("purpose", nullptr), false, 400, "bad_request"},
      {"not an object", json::array({1, 2}), false, 400, "bad_request"},
      {"a hand-over without a bearer", ask("handover"), false, 401, "unauthorized"},
  };
  for (const Case& c : cases) {
    const auto got = call(c.bearer ? token(phone) : "", "POST", "/link/requests", c.body);
    EXPECT_EQ(got.status, c.status) << c.what << ": " << got.raw;
    EXPECT_EQ(code(got), c.code) << c.what;
  }
  // The longest name and platform are taken.
  json longest = with("name", std::string(256, 'n'));
  // Both fields sit at their limit in one ask, each a byte shorter than the refused 257 and 65
  // above.
  longest["platform"] = std::string(64, 'p');
  EXPECT_EQ(call("", "POST", "/link/requests", longest).status, 201);
  // A body that is no JSON at all.
  EXPECT_EQ(call("", "POST", "/link/requests", nullptr, std::string("publicKey=x")).status, 400);
}

// Walks one request from creation to a fetched answer. The steps build on each other: the answer
// needs the approval, and the payload needs the answer, so their order cannot be changed freely.
TEST_F(Link, LifeOfALinkRequest) {
  const json phone = account("Ada");
  const json request = create_link();
  EXPECT_TRUE(uuid_like(request["id"])) << request;
  ASSERT_TRUE(request["pollToken"].is_string());
  EXPECT_GE(request["pollToken"].get<std::string>().size(), 40u);
  // Ten minutes from now, as RFC 3339 text in UTC.
  ASSERT_TRUE(request["expiresAt"].is_string());
  // Looks at the closing "Z" only; the length of the ten minutes is tested by moving the clock in
  // ExpiresAfterTenMinutesOnTheServiceClock.
  EXPECT_TRUE(request["expiresAt"].get<std::string>().ends_with("Z"));
  EXPECT_EQ(poll(request), "waiting");
  // Even the right poll token gets 404 here, as there is no payload before an answer.
  EXPECT_EQ(call(request["pollToken"], "GET", path(request, "/payload")).status, 404);

  // The phone scans it: it reads the key, and the waiting computer sees "scanned".
  const auto scanned = call(token(phone), "GET", path(request));
  ASSERT_EQ(scanned.status, 200) << scanned.raw;
  EXPECT_EQ(scanned.body["id"], request["id"]);
  EXPECT_EQ(scanned.body["publicKey"], kKey);
  EXPECT_EQ(scanned.body["name"], "ada-laptop");
  EXPECT_EQ(scanned.body["platform"], "linux");
  EXPECT_EQ(scanned.body["purpose"], "link");
  EXPECT_EQ(scanned.body["state"], "scanned");
  EXPECT_EQ(scanned.body["expiresAt"], request["expiresAt"]);
  // The poll token reads the payload and cancels the request, so an account that scans must not be
  // given it.
  EXPECT_FALSE(scanned.body.contains("pollToken"));
  EXPECT_EQ(poll(request), "scanned");

  // The approval makes a device of the phone's account with the request's name and platform,
  // whose session works.
  const auto approved = call(token(phone), "POST", path(request, "/approve"));
  ASSERT_EQ(approved.status, 200) << approved.raw;
  EXPECT_EQ(approved.body["userId"], phone["userId"]);
  EXPECT_TRUE(uuid_like(approved.body["deviceId"]));
  EXPECT_NE(approved.body["deviceId"], phone["deviceId"]);
  // Uses the new device's own token, not the phone's, so the reply shows which account the new
  // session belongs to.
  const auto me = call(approved.body["accessToken"], "GET", "/me");
  EXPECT_EQ(me.status, 200);
  EXPECT_EQ(me.body["id"], phone["userId"]);
  const auto devices = call(approved.body["accessToken"], "GET", "/devices");
  ASSERT_EQ(devices.status, 200);
  // The checks in the loop run for the matching entry alone; without this flag a list that lacks
  // the new device would pass unnoticed.
  bool listed = false;
  for (const auto& d : devices.body) {
    if (d["id"] == approved.body["deviceId"]) {
      listed = true;
      EXPECT_EQ(d["name"], "ada-laptop");
      EXPECT_EQ(d["platform"], "linux");
      // "current" is true because the list was asked for with this device's token.
      EXPECT_EQ(d["current"], true);
    }
  }
  EXPECT_TRUE(listed) << devices.raw;
  const auto refreshed = call("", "POST", "/auth/refresh", {{"refreshToken", approved.body["refreshToken"]}});
  EXPECT_EQ(refreshed.status, 200);
  // One request makes one device.
  const auto again = call(token(phone), "POST", path(request, "/approve"));
  // The refused second approval leaves the first in force: the answer below is still accepted.
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(code(again), "already_approved");

  // The sealed payload goes up and comes down as the same raw bytes.
  const std::string payload = raw_payload();
  const auto answered = call(token(phone), "POST", path(request, "/answer"), nullptr, payload);
  EXPECT_EQ(answered.status, 204) << answered.raw;
  EXPECT_EQ(poll(request), "answered");
  const auto fetched = call(request["pollToken"], "GET", path(request, "/payload"));
  ASSERT_EQ(fetched.status, 200);
  EXPECT_EQ(fetched.content_type, "application/octet-stream");
  EXPECT_EQ(fetched.raw, payload);
  // Different bytes on purpose: the read that follows shows that the refused answer did not
  // replace the first, and that a payload can be fetched more than once.
  const auto second = call(token(phone), "POST", path(request, "/answer"), nullptr, std::string("other"));
  EXPECT_EQ(second.status, 409);
  EXPECT_EQ(code(second), "already_answered");
  EXPECT_EQ(call(request["pollToken"], "GET", path(request, "/payload")).raw, payload);

  // The hostile service's hook changes exactly one byte of what it relays.
  service_.control("POST", "/_test/link/tamper", {{"id", request["id"]}});
  const std::string tampered = call(request["pollToken"], "GET", path(request, "/payload")).raw;
  // An ASSERT, since the loop below indexes both strings by the size of `payload`.
  ASSERT_EQ(tampered.size(), payload.size());
  std::size_t differ = 0;
  // The comparison is made first and adds 0 or 1, so `differ` ends as the number of changed
  // positions out of 3001.
  for (std::size_t i = 0; i < payload.size(); ++i) differ += tampered[i] != payload[i];
  EXPECT_EQ(differ, 1u);
}

// The approval ties a "link" request to an account. Before it an answer gets 409; after it other
// accounts get 404, while each device of the approving account may answer.
TEST_F(Link, AnswersOnlyFromTheApprovingAccount) {
  const json phone = account("Ada");
  const json stranger = account("Eve");
  const json request = create_link();
  // Nothing to answer before the approval.
  const auto early = call(token(phone), "POST", path(request, "/answer"), nullptr, std::string("sealed"));
  EXPECT_EQ(early.status, 409);
  EXPECT_EQ(code(early), "not_approved");
  ASSERT_EQ(call(token(phone), "POST", path(request, "/approve")).status, 200);
  const auto foreign = call(token(stranger), "POST", path(request, "/answer"), nullptr, std::string("planted"));
  // The same status an account gets for an id that does not exist.
  EXPECT_EQ(foreign.status, 404);
  const auto empty = call(token(phone), "POST", path(request, "/answer"), nullptr, std::string());
  EXPECT_EQ(empty.status, 400);
  // No account has read this request with a GET, yet it counts as scanned once approved. Neither
  // the foreign nor the empty answer moved it on to "answered".
  EXPECT_EQ(poll(request), "scanned");
  // Another device of the approving account may answer.
  const json tablet = second_device(phone, "Tablet");
  // The tablet was added after the approval, so it is the account that counts and not the device
  // that approved.
  EXPECT_EQ(call(token(tablet), "POST", path(request, "/answer"), nullptr, std::string("sealed")).status, 204);
  EXPECT_EQ(call(request["pollToken"], "GET", path(request, "/payload")).raw, "sealed");
}

// Sorts the refusals by credential: 401 for a token that does not fit the request at all, 404 for
// a valid account that has no claim to what it asks for.
TEST_F(Link, WhoMayAsk) {
  const json phone = account("Ada");
  const json request = create_link();
  const json other = create_link();
  struct Case {
    const char* what;
    std::string token;
    std::string target;
    int status;
  };
  // A poll token is good for its own request alone: with another id it gets 401, where an account
  // gets 404. An account's plain read of `request` is left out because it would succeed and turn
  // the state to "scanned", which the check after the loop rules out.
  const std::vector<Case> cases = {
      {"no token", "", path(request), 401},
      {"a made-up token", "not-a-token", path(request), 401},
      {"the poll token of another request", other["pollToken"], path(request), 401},
      {"the poll token on an unknown id", request["pollToken"], "/link/requests/00000000-0000-4000-8000-000000000000", 401},
      {"an account on an unknown id", token(phone), "/link/requests/00000000-0000-4000-8000-000000000000", 404},
      {"no token for the payload", "", path(request, "/payload"), 401},
      {"a scanning account for the payload", token(phone), path(request, "/payload"), 404},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call(c.token, "GET", c.target).status, c.status) << c.what;
  }
  // None of that scanned the request.
  EXPECT_EQ(poll(request), "waiting");
  // Approving and answering need an account.
  EXPECT_EQ(call(request["pollToken"], "POST", path(request, "/approve")).status, 401);
  // The poll token can read and cancel, but it stands for no account, so here it counts as no
  // valid login.
  EXPECT_EQ(call(request["pollToken"], "POST", path(request, "/answer"), nullptr, std::string("x")).status, 401);
  // Only the poll token cancels a "link": no account owns it.
  EXPECT_EQ(call(token(phone), "DELETE", path(request)).status, 404);
  EXPECT_EQ(call("", "DELETE", path(request)).status, 401);
  // Still "waiting" shows both that the refused cancels did nothing and that the phone's failed
  // DELETE did not count as a scan.
  EXPECT_EQ(poll(request), "waiting");
}

// After a cancel the poll token still reads the state "cancelled", while accounts are told 404, as
// if the request did not exist.
TEST_F(Link, CancelledRequestsAreGone) {
  const json phone = account("Ada");
  const json request = create_link();
  // The phone can read the request at first, so its 404 after the cancel comes from the cancel.
  ASSERT_EQ(call(token(phone), "GET", path(request)).status, 200);
  EXPECT_EQ(call(request["pollToken"], "DELETE", path(request)).status, 204);
  EXPECT_EQ(poll(request), "cancelled");
  EXPECT_EQ(call(token(phone), "GET", path(request)).status, 404);
  EXPECT_EQ(call(token(phone), "POST", path(request, "/approve")).status, 404);
  EXPECT_EQ(call(token(phone), "POST", path(request, "/answer"), nullptr, std::string("x")).status, 404);
  EXPECT_EQ(call(request["pollToken"], "GET", path(request, "/payload")).status, 404);
  // Cancelling twice is no error: the computer's cancel is best effort.
  EXPECT_EQ(call(request["pollToken"], "DELETE", path(request)).status, 204);

  // An answered payload goes with the cancel.
  const json answered = create_link();
  ASSERT_EQ(call(token(phone), "POST", path(answered, "/approve")).status, 200);
  ASSERT_EQ(call(token(phone), "POST", path(answered, "/answer"), nullptr, std::string("sealed")).status, 204);
  EXPECT_EQ(call(answered["pollToken"], "DELETE", path(answered)).status, 204);
  EXPECT_EQ(call(answered["pollToken"], "GET", path(answered, "/payload")).status, 404);
}

// Three requests in different states are made before the clock moves, so one step past the limit
// expires them together and shows that neither an approval nor an answer prolongs a request.
TEST_F(Link, ExpiresAfterTenMinutesOnTheServiceClock) {
  const json phone = account("Ada");
  const json waiting = create_link();
  const json approved = create_link();
  ASSERT_EQ(call(token(phone), "POST", path(approved, "/approve")).status, 200);
  const json answered = create_link();
  ASSERT_EQ(call(token(phone), "POST", path(answered, "/approve")).status, 200);
  ASSERT_EQ(call(token(phone), "POST", path(answered, "/answer"), nullptr, std::string("sealed")).status, 204);

  // One second short of the ten minutes (600'000 ms): the states must be unchanged. The next step
  // closes the gap, and the limit itself already counts as expired.
  advance(599'000);
  EXPECT_EQ(poll(waiting), "waiting");
  EXPECT_EQ(poll(answered), "answered");
  advance(1'000);
  for (const json* r : {&waiting, &approved, &answered}) EXPECT_EQ(poll(*r), "expired");
  // The stored answer is withheld too, although the same poll token could have fetched it before
  // the expiry.
  EXPECT_EQ(call(answered["pollToken"], "GET", path(answered, "/payload")).status, 404);
  // The phone still reads it, as expired, and may do nothing more with it.
  const auto scanned = call(token(phone), "GET", path(waiting));
  ASSERT_EQ(scanned.status, 200);
  EXPECT_EQ(scanned.body["state"], "expired");
  const auto late_approve = call(token(phone), "POST", path(waiting, "/approve"));
  EXPECT_EQ(late_approve.status, 410);
  EXPECT_EQ(code(late_approve), "link_expired");
  // This request was approved in time, so the missing approval cannot be the cause of the refusal;
  // the expiry is.
  const auto late_answer = call(token(phone), "POST", path(approved, "/answer"), nullptr, std::string("sealed"));
  EXPECT_EQ(late_answer.status, 410);
  EXPECT_EQ(code(late_answer), "link_expired");
  // The late answer was not taken in: the state stays "expired".
  EXPECT_EQ(poll(approved), "expired");
}

// A hand-over is made by a device that is already logged in, so the account is known from the
// start: no poll token is given out, no approval is needed, and the maker's own bearer takes the
// place of the poll token.
TEST_F(Link, HandOverToANewDeviceOfTheAccount) {
  const json phone = account("Ada");
  const json fresh = second_device(phone, "New laptop");
  const json stranger = account("Eve");
  // The lines must be open before the request is made, since the frame is pushed at that moment
  // and a line opened later would miss it.
  ServiceLine phone_line(service_, token(phone));
  ServiceLine fresh_line(service_, token(fresh));
  ServiceLine stranger_line(service_, token(stranger));

  json body = ask("handover");
  // Name and platform differ from those in `ask()`, so the frame below shows the values of this
  // very request.
  body["name"] = "New laptop";
  body["platform"] = "Linux x86_64";
  const auto made = call(token(fresh), "POST", "/link/requests", body);
  ASSERT_EQ(made.status, 201) << made.raw;
  EXPECT_FALSE(made.body.contains("pollToken"));
  const json request = made.body;

  // The account's other device hears of it; the maker and other accounts do not.
  const auto frame = phone_line.next();
  ASSERT_TRUE(frame) << "no frame";
  // Compares the whole object, so an extra field in the frame, such as the public key, would fail
  // the test.
  EXPECT_EQ(*frame, (json{{"type", "link"}, {"id", request["id"]}, {"name", "New laptop"}, {"platform", "Linux x86_64"}}));
  // Proves that nothing was sent without waiting for a timeout: the marker is pushed after the
  // hand-over, so a "link" frame sent to these devices would be read first and fail the comparison
  // below.
  const json marker{{"type", "marker"}};
  for (const json* who : {&fresh, &stranger}) {
    service_.control("POST", "/_test/live/push", {{"deviceId", (*who)["deviceId"]}, {"frame", marker}});
  }
  // `next` gives an empty optional on a timeout, which does not equal the marker, so a silent line
  // fails as well.
  EXPECT_EQ(fresh_line.next(), marker);
  EXPECT_EQ(stranger_line.next(), marker);

  // Only the same account sees it, and nobody approves a hand-over.
  EXPECT_EQ(call(token(stranger), "GET", path(request)).status, 404);
  EXPECT_EQ(call(token(stranger), "POST", path(request, "/answer"), nullptr, std::string("x")).status, 404);
  EXPECT_EQ(call(token(stranger), "DELETE", path(request)).status, 404);
  const auto scanned = call(token(phone), "GET", path(request));
  ASSERT_EQ(scanned.status, 200);
  EXPECT_EQ(scanned.body["purpose"], "handover");
  EXPECT_EQ(scanned.body["state"], "scanned");
  EXPECT_EQ(call(token(phone), "POST", path(request, "/approve")).status, 404);

  // The maker waits with its own bearer; its reads do not count as a scan.
  const auto state = call(token(fresh), "GET", path(request));
  // The maker gets the state and nothing else, unlike the phone, which was shown the purpose and
  // the other details for the same path.
  EXPECT_EQ(state.body, (json{{"state", "scanned"}}));
  EXPECT_EQ(call(token(fresh), "GET", path(request, "/payload")).status, 404);
  const std::string payload = raw_payload();
  // Accepted without an approval, unlike the answer to a "link" request.
  ASSERT_EQ(call(token(phone), "POST", path(request, "/answer"), nullptr, payload).status, 204);
  EXPECT_EQ(call(token(fresh), "GET", path(request)).body["state"], "answered");
  const auto fetched = call(token(fresh), "GET", path(request, "/payload"));
  EXPECT_EQ(fetched.status, 200);
  EXPECT_EQ(fetched.raw, payload);
  // Even the device that sent the payload cannot read it back; it is there for the maker.
  EXPECT_EQ(call(token(phone), "GET", path(request, "/payload")).status, 404);

  // Any device of the maker's account may take it back.
  EXPECT_EQ(call(token(phone), "DELETE", path(request)).status, 204);
  EXPECT_EQ(call(token(fresh), "GET", path(request)).body["state"], "cancelled");
}

// The approval comes first, because without it the answer would be refused with 409 whatever its
// size.
TEST_F(Link, TooLargeAnswerIsRefused) {
  const json phone = account("Ada");
  const json request = create_link();
  ASSERT_EQ(call(token(phone), "POST", path(request, "/approve")).status, 200);
  // 64 * 1024 * 1024 + 1 is 67'108'865 bytes, one more than 64 MiB.
  const auto over = call(token(phone), "POST", path(request, "/answer"), nullptr, std::string(64u * 1024 * 1024 + 1, 's'));
  EXPECT_EQ(over.status, 413);
  EXPECT_EQ(code(over), "too_large");
  // Still "scanned", so the refused upload was not stored as the answer and did not use up the
  // request.
  EXPECT_EQ(poll(request), "scanned");
}

// Runs a request through scan, approval, answer and fetch so that each token is used or handed out
// at least once, then searches the whole log for them.
TEST_F(Link, TokensStayOutOfTheServiceLog) {
  const json phone = account("Ada");
  const json request = create_link();
  ASSERT_EQ(call(token(phone), "GET", path(request)).status, 200);
  const auto approved = call(token(phone), "POST", path(request, "/approve"));
  ASSERT_EQ(approved.status, 200);
  ASSERT_EQ(call(token(phone), "POST", path(request, "/answer"), nullptr, std::string("sealed")).status, 204);
  ASSERT_EQ(call(request["pollToken"], "GET", path(request, "/payload")).status, 200);
  // Asks with a wrong token are not logged with it either.
  EXPECT_EQ(call("wrong-" + request["pollToken"].get<std::string>(), "GET", path(request)).status, 401);
  // The log is read after the service has been stopped, so the requests above are all behind it.
  service_.stop();
  std::ifstream in(service_.dir() / "devservice.log");
  std::stringstream log;
  log << in.rdbuf();
  // The refresh token and the new access token are sent by the service and not used by this test,
  // so the search covers what it returns as well as what it receives. The wrong token above
  // contains the real poll token, so a logged copy of it would be found too.
  for (const std::string& secret : {request["pollToken"].get<std::string>(), approved.body["accessToken"].get<std::string>(),
                                   approved.body["refreshToken"].get<std::string>(), token(phone)}) {
    EXPECT_EQ(log.str().find(secret), std::string::npos) << "a token in the log";
  }
}

}  // namespace
