// Linking with the development service's simulated devices: a simulated phone scans the QR of
// a request made here the way the program makes one, and what it seals opens (or, for each
// fault it plays, fails to open) with the program's own reader; the new device it approved is
// brought into the self chat first at the phone's next step; a simulated new device waits for
// a hand-over that is answered here and shows the history and the six digits.
#include <gtest/gtest.h>

#include "link/link_text.hpp"
#include "melvok-crypto/lib/link.hpp"
#include "messages/posting_support.hpp"
#include "service/http_client.hpp"

using namespace posting_test;
using nlohmann::json;
namespace lk = melvok_desktop::link;

namespace {

// Compared word for word with the crypto library's refusal and with the reason a simulated device
// shows, so a change of that text has to be made here too.
constexpr const char* kNotMadeByScanner = "refused: the link payload was not made by the device that scanned the code";

struct Answer {
  int status = 0;
  // The body as it came. A sealed payload is binary and would be lost if the parsed JSON were all
  // that was kept.
  std::string raw;
  json body;
};

// A computer waiting to be linked, as the program's link_start leaves it.
struct Waiting {
  // The private key and the secret stay here: the request sends the public key alone, and the QR
  // carries the secret.
  mc::LinkKeys keys;
  std::string id;
  // The waiting computer has no session yet, so this token is its bearer for the state and the
  // payload.
  std::string poll_token;
  std::string qr;
};

struct SimPerson {
  std::string user;
  std::string device;
};

std::string as_text(mc::ByteView bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }
// Borrows the text's bytes without copying, so the text must outlive the view.
mc::ByteView as_view(const std::string& text) { return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}; }

// The id of the History's self chat.
std::string self_chat_of(const json& history) {
  for (const json& c : history.value("conversations", json::array())) {
    if (c.value("kind", "") == "self") return c.value("id", "");
  }
  // No self chat in the history gives "", which matches no chat's id.
  return "";
}

class SimLink : public ::testing::Test {
 protected:
  // One request below the origin: `token` as bearer (empty: none), a JSON body or raw bytes.
  Answer call(const std::string& token, const std::string& method, const std::string& path, const json& body = nullptr,
              const std::optional<std::string>& raw = std::nullopt) {
    melvok_desktop::service::HttpRequest request;
    request.method = method;
    request.url = service_.origin() + path;
    if (!token.empty()) request.headers.push_back({"authorization", "Bearer " + token});
    // Raw bytes win over a JSON body; a caller who sends them passes nullptr for the body.
    if (raw) {
      request.body = *raw;
      request.headers.push_back({"content-type", "application/octet-stream"});
    } else if (!body.is_null()) {
      request.body = body.dump();
      request.headers.push_back({"content-type", "application/json"});
    }
    request.time_limit = std::chrono::seconds(60);
    auto answer = melvok_desktop::service::api_agent()->send(request);
    if (!answer) throw std::runtime_error(path + ": " + answer.error());
    return {answer->status, answer->body, json::parse(answer->body, nullptr, false)};
  }

  SimPerson person(const std::string& name) {
    auto made = service_.control("POST", "/_test/sim/accounts", {{"displayName", name}});
    return {made["userId"], made["deviceId"]};
  }
  json history(const std::string& device) { return service_.control("GET", "/_test/sim/" + device + "/history"); }

  Waiting wait_for_link() {
    Waiting w{ok(mc::link_keys_make(), "link keys"), "", "", ""};
    // Sent without a bearer, as a computer that belongs to no account yet has none.
    auto made = call("", "POST", "/api/v1/link/requests",
                     {{"publicKey", b64(w.keys.public_key)}, {"name", "desk"}, {"platform", "linux"}, {"purpose", "link"}});
    // ASSERT cannot be used in a function that returns a value, so a failure is noted with the
    // service's answer and the function goes on.
    EXPECT_EQ(made.status, 201) << made.raw;
    w.id = made.body["id"];
    w.poll_token = made.body["pollToken"];
    // The QR carries the hash of the public key beside the secret. Whoever scans it can so check
    // the key the service hands out against the one this computer made.
    w.qr = lk::link_uri_make(w.id, w.keys.secret, ok(mc::link_hash(w.keys.public_key), "hash"));
    return w;
  }
  std::string poll(const Waiting& w) {
    return call(w.poll_token, "GET", "/api/v1/link/requests/" + w.id).body.value("state", "");
  }
  Answer scan(const SimPerson& phone, const std::string& qr, const std::string& fault = "") {
    json body{{"qr", qr}};
    // Without a fault the field is left out, and the phone behaves as it should.
    if (!fault.empty()) body["fault"] = fault;
    return call("", "POST", "/_test/sim/" + phone.device + "/scan", body);
  }
  std::string sealed_of(const Waiting& w) {
    auto got = call(w.poll_token, "GET", "/api/v1/link/requests/" + w.id + "/payload");
    EXPECT_EQ(got.status, 200) << got.raw;
    return got.raw;
  }
  // Opens the answered payload as link_poll does: the crypto library's text on a refusal.
  melvok_desktop::Result<lk::LinkPayload> open(const Waiting& w) {
    // Kept in a variable because as_view below only points into it.
    const std::string sealed = sealed_of(w);
    // The context holds the request's id, and the key pair and the QR's secret must fit too. With
    // a wrong secret or changed bytes the opening fails here, before anything is unpacked.
    auto plain = mc::link_payload_open(w.keys.private_key, lk::link_context_link(w.id), w.keys.public_key,
                                       w.keys.secret, as_view(sealed));
    if (!plain) return melvok_desktop::fail(mc::crypto_error_text(plain.error()));
    // Undoes the sealing side's steps in reverse: that side writes the text, compresses it and
    // then seals it.
    auto text = lk::payload_inflate(*plain);
    if (!text) return melvok_desktop::fail(text.error());
    return lk::link_payload_read(*text);
  }

  Service service_;
};

}  // namespace

// Follows one link from the QR to the chats: scan, open, import, upload of key packages, then the
// phone's step that adds the new device. Each part uses what the one before it gave.
TEST_F(SimLink, ScanSealsTheSessionIdentityVaultAndHistoryAndThePhoneBringsTheNewDeviceInSelfChatFirst) {
  const SimPerson sam = person("Sam"), ada = person("Ada");
  // Made before the link, so that the phone has a second chat besides the self chat and the order
  // of the two can be seen.
  const std::string direct =
      service_.control("POST", "/_test/sim/" + sam.device + "/chats", {{"kind", "direct"}, {"memberIds", {ada.user}}})["id"];
  // Puts a message into the history, so that the comparison further down is not between two empty
  // ones.
  service_.control("POST", "/_test/sim/" + sam.device + "/send", {{"chat", "self"}, {"text", "a note"}});
  const std::string vault_key = b64(mc::Bytes(32, 9));
  service_.control("POST", "/_test/vault",
                   {{"userId", sam.user}, {"id", "vvvvvvvvvvvvvvvvvvvvvv"}, {"keyId", "kid"}, {"key", vault_key}});

  const Waiting w = wait_for_link();
  const Answer scanned = scan(sam, w.qr);
  ASSERT_EQ(scanned.status, 200) << scanned.raw;
  EXPECT_EQ(scanned.body["requestId"], w.id);
  EXPECT_EQ(poll(w), "answered");
  // The digits come from the QR's secret, the public key and a hash of the sealed bytes. Both
  // sides show the same ones only if they hold the same three, so a payload exchanged on the way
  // would change them.
  EXPECT_EQ(scanned.body["digits"], ok(mc::link_code(w.keys.secret, w.keys.public_key,
                                                     ok(mc::link_hash(as_view(sealed_of(w))), "hash")),
                                       "code"))
      << "the phone's digits are the ones the waiting computer computes";

  auto payload = open(w);
  ASSERT_TRUE(payload) << payload.error();
  EXPECT_EQ(payload->session.user_id, sam.user);
  // Linking makes a device of its own and does not hand over the phone's session.
  EXPECT_NE(payload->session.device_id, sam.device);
  EXPECT_EQ(call(payload->session.access_token, "GET", "/api/v1/me").status, 200) << "the new device's own session";
  EXPECT_EQ(ok(mc::identity_inspect(payload->identity), "inspect").user_id, sam.user);
  EXPECT_EQ(payload->history, history(sam.device));
  EXPECT_EQ(payload->vault, (json{{"id", "vvvvvvvvvvvvvvvvvvvvvv"}, {"key", vault_key}}));
  EXPECT_EQ(payload->phone_name, "Simulated phone");
  EXPECT_EQ(payload->phone_platform, "sim");

  // The new device as link_confirm makes it: the identity imported, key packages uploaded.
  melvok_test::TempDir store;
  mc::StoreOpenOptions options;
  // The store is opened under the ids from the payload's session, so that it belongs to the newly
  // linked device.
  options.user_id = payload->session.user_id;
  options.device_id = payload->session.device_id;
  auto laptop = ok(mc::crypto_store_open(store.path(), mc::Bytes(32, 3), options), "store");
  ok(mc::identity_import(laptop, payload->identity), "import");
  // The last of the three is the last resort. The other two are enough for the two chats, as a key
  // package is meant for joining one group.
  auto packages = ok(mc::key_packages_make(laptop, 3, true), "key packages");
  const Answer uploaded = call(payload->session.access_token, "POST", "/api/v1/mls/key-packages",
                               {{"keyPackages", {b64(packages[0]), b64(packages[1])}}, {"lastResort", b64(packages[2])}});
  ASSERT_EQ(uploaded.status, 200) << uploaded.raw;

  // The step comes after the upload, because the phone needs a key package of the new device to
  // add it to a chat.
  const json stepped = service_.control("POST", "/_test/sim/" + sam.device + "/step", json::object());
  EXPECT_EQ(stepped["committed"], 2) << "the self chat and the chat with Ada";
  const json queue = service_.control("GET", "/_test/envelopes?deviceId=" + payload->session.device_id)["envelopes"];
  ASSERT_EQ(queue.size(), 2u);
  EXPECT_EQ(queue[0]["kind"], "welcome");
  // group_join gives the id of the chat it joined, so the two joins show the order as well: the
  // self chat's welcome is first in the queue and the direct chat's second.
  EXPECT_EQ(ok(mc::group_join(laptop, unb64(queue[0]["payload"])), "join"), self_chat_of(history(sam.device)));
  EXPECT_EQ(ok(mc::group_join(laptop, unb64(queue[1]["payload"])), "join"), direct);
}

TEST_F(SimLink, EachFaultIsCaughtWhereTheWaitingComputerWouldCatchIt) {
  const SimPerson sam = person("Sam");
  struct Case {
    const char* fault;
    const char* opens;  // the refusal text, or "" when the payload opens
  };
  // The first two faults break the opening itself. With the third the payload opens, and the fault
  // shows only when its identity is compared with its session.
  for (const Case c : {Case{"wrong_secret", kNotMadeByScanner}, Case{"tamper", kNotMadeByScanner}, Case{"other_identity", ""}}) {
    SCOPED_TRACE(c.fault);
    // A request of its own for each fault, since one that was answered cannot be scanned again.
    const Waiting w = wait_for_link();
    const Answer scanned = scan(sam, w.qr, c.fault);
    ASSERT_EQ(scanned.status, 200) << scanned.raw;
    EXPECT_EQ(poll(w), "answered");
    auto payload = open(w);
    if (*c.opens != '\0') {
      ASSERT_FALSE(payload);
      EXPECT_EQ(payload.error(), c.opens);
      continue;
    }
    ASSERT_TRUE(payload) << payload.error();
    // The session is still Sam's, so looking at it alone would not show the fault.
    EXPECT_EQ(payload->session.user_id, sam.user);
    EXPECT_NE(ok(mc::identity_inspect(payload->identity), "inspect").user_id, sam.user)
        << "another account's identity, which link_confirm refuses";
  }

  const Waiting w = wait_for_link();
  // The phone comes too late: it gets 410 itself, and the waiting computer sees "expired" and
  // never "answered".
  const Answer late = scan(sam, w.qr, "late");
  EXPECT_EQ(late.status, 410);
  EXPECT_EQ(late.body.value("code", ""), "link_expired");
  EXPECT_EQ(poll(w), "expired");
}

TEST_F(SimLink, ScansThatAreRefused) {
  const SimPerson sam = person("Sam");
  const Waiting w = wait_for_link();
  const Waiting other = wait_for_link();
  // The QR of one request carrying the commitment of another's key: a swapped key.
  const std::string swapped = lk::link_uri_make(w.id, w.keys.secret, ok(mc::link_hash(other.keys.public_key), "hash"));
  struct Case {
    const char* what;
    std::string qr;
    std::string device;
    std::string fault;
    int status;
    const char* code;
  };
  // The fields are name, QR, device, fault, status and code. The unknown request has a well-formed
  // link, so it is refused because the service does not know its id and not for its form.
  const std::vector<Case> cases = {
      {"no link", "https://example.org/", sam.device, "", 400, "not_a_link"},
      {"a fault nobody plays", w.qr, sam.device, "slow", 400, "bad_request"},
      {"unknown device", w.qr, "0b7e4c36-5f6a-4d6e-9a61-1f2d3c4b5a69", "", 404, "not_found"},
      {"unknown request", lk::link_uri_make("0b7e4c36-5f6a-4d6e-9a61-1f2d3c4b5a69", w.keys.secret, mc::Bytes(32, 1)),
       sam.device, "", 404, "link_gone"},
      {"key against another commitment", swapped, sam.device, "", 409, "link_refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    json body{{"qr", c.qr}};
    if (!c.fault.empty()) body["fault"] = c.fault;
    const Answer a = call("", "POST", "/_test/sim/" + c.device + "/scan", body);
    EXPECT_EQ(a.status, c.status) << a.raw;
    EXPECT_EQ(a.body.value("code", ""), c.code);
  }
  // The state has moved on to "scanned" because the phone must fetch the key before it can compare
  // it; there it stops.
  EXPECT_EQ(poll(w), "scanned") << "a refused key is never approved or answered";

  ASSERT_EQ(scan(sam, other.qr).status, 200);
  // The same code as for an unknown request but another status: 409 for a request already used,
  // 404 for one that never was.
  const Answer again = scan(sam, other.qr);
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.body.value("code", ""), "link_gone");
}

TEST_F(SimLink, NewDeviceWaitsForTheHandOverAndShowsTheHistoryAndTheDigits) {
  const SimPerson sam = person("Sam");
  const std::string tablet = service_.control("POST", "/_test/sim/devices", {{"userId", sam.user}, {"name", "Tablet"}})["deviceId"];
  // An ordinary device of the same account. Its session plays the program that hands over, while
  // the tablet is simulated.
  const json phone = service_.control("POST", "/_test/devices", {{"userId", sam.user}, {"name", "Phone"}});
  const std::string bearer = phone["accessToken"];
  const json handed{{"messages", json::array({json{{"id", "m1"}, {"text", "hello"}}})}};

  struct Case {
    const char* what;
    bool own_account;
    bool right_secret;
    const char* why;  // "" when it opens
  };
  // The cases share one tablet; each asks for a new hand-over, which takes the place of the one
  // before.
  for (const Case c : {Case{"the hand-over", true, true, ""}, Case{"another account's", false, true, "the hand-over is of another account"},
                       Case{"sealed without the QR's secret", true, false, kNotMadeByScanner}}) {
    SCOPED_TRACE(c.what);
    const json made = service_.control("POST", "/_test/sim/" + tablet + "/handover", json::object());
    const std::string id = made["requestId"];
    EXPECT_EQ(service_.control("GET", "/_test/sim/" + tablet + "/handover")["state"], "waiting");

    // The program's hand-over: describe, seal to the request's key with the QR's secret, answer.
    auto uri = lk::link_uri_read(made["qr"].get<std::string>());
    ASSERT_TRUE(uri);
    EXPECT_EQ(uri->id, id);
    // Looking at the request is what marks it as scanned, as the tablet's state shows a few lines
    // below.
    const Answer view = call(bearer, "GET", "/api/v1/link/requests/" + id);
    ASSERT_EQ(view.status, 200) << view.raw;
    EXPECT_EQ(view.body["purpose"], "handover");
    EXPECT_EQ(view.body["name"], "Tablet");
    const mc::Bytes public_key = unb64(view.body["publicKey"]);
    // The key came from the service and the commitment from the QR. They must agree before
    // anything is sealed to that key.
    EXPECT_EQ(ok(mc::link_hash(public_key), "hash"), uri->commitment);
    EXPECT_EQ(service_.control("GET", "/_test/sim/" + tablet + "/handover")["state"], "scanned");

    // The payload names the account it belongs to. In the second case it is sealed correctly, so
    // the tablet has to find the wrong account after opening it.
    const auto text = lk::handover_payload_text(c.own_account ? sam.user : "someone-else", handed);
    auto packed = lk::payload_deflate(text);
    ASSERT_TRUE(packed);
    // A copy, so that the wrong secret of the third case leaves the one from the QR untouched.
    mc::SecretBytes secret = uri->secret;
    if (!c.right_secret) secret.assign(16, 0x5a);
    // Sealed under the hand-over's context, which is made by another function than the link's.
    const mc::Bytes sealed = ok(mc::link_payload_seal(public_key, lk::link_context_handover(id), secret, *packed), "seal");
    const Answer answered = call(bearer, "POST", "/api/v1/link/requests/" + id + "/answer", nullptr, as_text(sealed));
    ASSERT_EQ(answered.status, 204) << answered.raw;

    // This look makes the tablet fetch and judge the answer; there is no separate step for it.
    const json looked = service_.control("GET", "/_test/sim/" + tablet + "/handover");
    if (*c.why != '\0') {
      EXPECT_EQ(looked["state"], "refused");
      EXPECT_EQ(looked.value("why", ""), c.why);
      // A refused hand-over shows its reason and nothing of what was sent.
      EXPECT_FALSE(looked.contains("history"));
      continue;
    }
    EXPECT_EQ(looked["state"], "opened");
    EXPECT_EQ(looked["history"], handed);
    EXPECT_EQ(looked["digits"], ok(mc::link_code(uri->secret, public_key, ok(mc::link_hash(sealed), "hash")), "code"));
    // The whole answer is compared, so state, history and digits all stay the same on a second
    // look.
    EXPECT_EQ(service_.control("GET", "/_test/sim/" + tablet + "/handover"), looked) << "read once, shown again";
  }
}

TEST_F(SimLink, HandOverRequestsThatAreRefused) {
  const SimPerson sam = person("Sam");
  // Uses call() and not control(), because the status is what is checked here.
  EXPECT_EQ(call("", "GET", "/_test/sim/" + sam.device + "/handover").status, 404) << "nothing asked yet";
  EXPECT_EQ(call("", "POST", "/_test/sim/0b7e4c36-5f6a-4d6e-9a61-1f2d3c4b5a69/handover", json::object()).status, 404);
  // The name is too long at 300 characters, and in the next request the platform is a number where
  // a text belongs.
  EXPECT_EQ(call("", "POST", "/_test/sim/" + sam.device + "/handover", {{"name", std::string(300, 'n')}}).status, 400);
  EXPECT_EQ(call("", "POST", "/_test/sim/" + sam.device + "/handover", {{"platform", 7}}).status, 400);

  // A second request takes the place of the first, which is cancelled.
  const std::string first = service_.control("POST", "/_test/sim/" + sam.device + "/handover", json::object())["requestId"];
  const std::string second = service_.control("POST", "/_test/sim/" + sam.device + "/handover", json::object())["requestId"];
  EXPECT_NE(first, second);
  // An ordinary device of the same account, needed because the requests are looked at with a
  // session.
  const json phone = service_.control("POST", "/_test/devices", {{"userId", sam.user}, {"name", "Phone"}});
  // A cancelled request looks like one that never was, while the newer one can still be read.
  EXPECT_EQ(call(phone["accessToken"], "GET", "/api/v1/link/requests/" + first).status, 404);
  EXPECT_EQ(call(phone["accessToken"], "GET", "/api/v1/link/requests/" + second).status, 200);
}
