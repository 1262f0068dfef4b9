// The development service's conversations and MLS relay over real HTTPS: who sees a
// conversation, the key-package stock and its claims, Commits at the current epoch only,
// application messages, and each device's queue of envelopes; and the bounds of what a
// request may hand in.
#include <gtest/gtest.h>

#include <set>

#include "service/devservice_process.hpp"
#include "service/http_client.hpp"
#include "service/rest.hpp"

using melvok_test::DevService;
using nlohmann::json;

namespace {

// Each test gets its own service process, because the fixture owns the `DevService` and gtest
// builds a new fixture per test. Control calls under `/_test` set up accounts, devices and
// conversations and read the queues, while calls under `/api/v1` act as one device through its
// bearer token. Both hand back status and body instead of throwing on a refusal, so a refusal is
// compared like a success. Tables of bad requests are usually followed by a look at the epoch,
// stock or queues, to show that a refusal changed nothing.
struct Answer {
  int status = 0;
  json body;
};

class Relay : public ::testing::Test {
 protected:
  void SetUp() override { service_.use(); }
  // gtest runs this before it destroys the fixture, so the client's two settings are replaced
  // while the service they name is still running.
  void TearDown() override {
    melvok_desktop::service::test_hooks::set_api_base("");
    melvok_desktop::service::test_hooks::set_extra_ca_file("");
  }

  // The name serves for both the person and the device. The answer carries the `userId`,
  // `deviceId`, `accessToken` and `selfConversationId` that the tests read, and anything but a 200
  // throws.
  json account(const std::string& name) {
    return service_.control("POST", "/_test/accounts", {{"displayName", name}, {"device", {{"name", name}}}});
  }
  // The answer stands for a device of the same user with its own `deviceId`, so both belong to one
  // account but have separate queues and key-package stocks.
  json second_device(const json& of) { return service_.control("POST", "/_test/devices", {{"userId", of["userId"]}}); }

  // A request as `device` (null: without a bearer), with a JSON body or a raw text.
  Answer call(const json& device, const std::string& method, const std::string& path, const json& body = nullptr,
              const std::optional<std::string>& raw = std::nullopt) {
    melvok_desktop::service::HttpRequest request;
    request.method = method;
    request.url = service_.origin() + "/api/v1" + path;
    if (!device.is_null()) request.headers.push_back({"authorization", "Bearer " + device["accessToken"].get<std::string>()});
    // A raw text wins over `body`, which lets a test send something that is not JSON or is far too
    // large.
    if (raw) {
      request.body = *raw;
    } else if (!body.is_null()) {
      request.body = body.dump();
    }
    // Raw text is labelled as JSON too, so its refusal comes from the content or the size and not
    // from a missing header.
    if (request.body) request.headers.push_back({"content-type", "application/json"});
    auto answer = melvok_desktop::service::api_agent()->send(request);
    // Only a failed exchange throws; a 4xx answer is a normal result for the caller to check.
    if (!answer) throw std::runtime_error(path + ": " + answer.error());
    // Parsing runs with exceptions off: a body that is not JSON becomes a discarded value, for
    // which `code()` gives an empty string.
    return {answer->status, json::parse(answer->body, nullptr, false)};
  }

  // For conversations that must come into being: a refusal throws here, so the refusal table goes
  // through the fixture's own `control()` instead.
  std::string chat(const json& body) { return service_.control("POST", "/_test/conversations", body)["id"]; }
  // Reads through the control interface, which leaves the envelopes in place. Tests can therefore
  // read one queue repeatedly and watch its size grow.
  std::vector<json> queue(const json& device) {
    auto got = service_.control("GET", "/_test/envelopes?deviceId=" + device["deviceId"].get<std::string>())["envelopes"];
    return {got.begin(), got.end()};
  }
  // Unlike `DevService::control()`, this returns the refusal's status instead of throwing.
  Answer control(const std::string& method, const std::string& path, const json& body) {
    melvok_desktop::service::HttpRequest request;
    request.method = method;
    request.url = service_.origin() + path;
    // A JSON string is sent as its bare characters, not as a quoted JSON text; every other value
    // is serialized.
    request.body = body.is_string() ? body.get<std::string>() : body.dump();
    request.headers.push_back({"content-type", "application/json"});
    auto answer = melvok_desktop::service::api_agent()->send(request);
    if (!answer) throw std::runtime_error(path + ": " + answer.error());
    return {answer->status, json::parse(answer->body, nullptr, false)};
  }

  // The object check comes first because `value()` throws on a JSON value that is not an object,
  // such as a discarded one.
  static std::string code(const Answer& a) { return a.body.is_object() ? a.body.value("code", "") : ""; }

  // Its constructor returns only once the service has written its port, so `origin()` is valid by
  // the time `SetUp` runs.
  DevService service_;
};

// A welcome or device list that is not given travels as an explicit null, not as an absent key,
// and the service must take that as a plain Commit.
json commit_body(std::int64_t epoch, const json& welcome = nullptr, const json& added = nullptr) {
  return {{"epoch", epoch}, {"commit", "AQID"}, {"welcome", welcome}, {"addedDeviceIds", added}};
}

// The default id is 32 hex digits without dashes; the dashed form is accepted too, as the test of
// message delivery shows.
json message_body(const std::string& kind = "msg", const std::string& id = "0123456789abcdef0123456789abcdef") {
  return {{"messageId", id}, {"kind", kind}, {"payload", "aGVsbG8="}};
}

}  // namespace

TEST_F(Relay, EveryAccountHasItsOwnConversationFromTheStart) {
  const json ada = account("Ada");
  const std::string self = ada["selfConversationId"];
  // 36 is the length of a UUID in text form: 32 hex digits and 4 dashes.
  ASSERT_EQ(self.size(), 36u);
  auto got = call(ada, "GET", "/conversations/" + self);
  ASSERT_EQ(got.status, 200);
  EXPECT_EQ(got.body["id"], self);
  EXPECT_EQ(got.body["kind"], "self");
  // Comparing the whole array also shows that there is exactly one member and that the entry has
  // no further fields.
  EXPECT_EQ(got.body["members"], json::parse(R"([{"userId":")" + ada["userId"].get<std::string>() +
                                             R"(","role":"admin","leftAt":null}])"));
  EXPECT_EQ(got.body["request"], false);
  auto state = call(ada, "GET", "/conversations/" + self + "/mls/state");
  ASSERT_EQ(state.status, 200);
  // The extra braces around the device make an array holding one object; with one pair fewer,
  // `devices` would be an object. A new conversation starts at epoch 0.
  EXPECT_EQ(state.body, (json{{"epoch", 0}, {"devices", {{{"userId", ada["userId"]}, {"deviceId", ada["deviceId"]}}}}}));
}

TEST_F(Relay, ConversationIsShownToItsMembersOnly) {
  const json ada = account("Ada"), ben = account("Ben"), cy = account("Cy");
  const json ben2 = second_device(ben);
  // Only Ada's role and one permission are given, so the checks below also cover the defaults: Ben
  // becomes a plain member and `sendNow` is open to all.
  const std::string id = chat({{"kind", "group"},
                               {"memberIds", {ada["userId"], ben["userId"]}},
                               {"roles", {{ada["userId"].get<std::string>(), "admin"}}},
                               {"permissions", {{"send", "admins"}}},
                               {"request", true}});
  auto as_ada = call(ada, "GET", "/conversations/" + id);
  ASSERT_EQ(as_ada.status, 200);
  EXPECT_EQ(as_ada.body["kind"], "group");
  EXPECT_EQ(as_ada.body["request"], false) << "the asker";
  EXPECT_EQ(as_ada.body["members"][0]["role"], "admin");
  EXPECT_EQ(as_ada.body["members"][1]["role"], "member");
  EXPECT_EQ(as_ada.body["permissions"]["send"], "admins");
  EXPECT_EQ(as_ada.body["permissions"]["sendNow"], "all");
  // The `request` flag depends on who looks: the same conversation shows false to Ada and true to
  // Ben.
  EXPECT_EQ(call(ben, "GET", "/conversations/" + id).body["request"], true);

  auto state = call(ada, "GET", "/conversations/" + id + "/mls/state");
  ASSERT_EQ(state.status, 200);
  // The order matters in this comparison: devices are grouped by member in `memberIds` order, and
  // Ben's first device stands before his second.
  EXPECT_EQ(state.body["devices"], (json{{{"userId", ada["userId"]}, {"deviceId", ada["deviceId"]}},
                                         {{"userId", ben["userId"]}, {"deviceId", ben["deviceId"]}},
                                         {{"userId", ben["userId"]}, {"deviceId", ben2["deviceId"]}}}));

  service_.control("POST", "/_test/devices/" + ben2["deviceId"].get<std::string>() + "/revoke");
  EXPECT_EQ(call(ada, "GET", "/conversations/" + id + "/mls/state").body["devices"].size(), 2u) << "revoked: not listed";

  for (const std::string& path : {"/conversations/" + id, "/conversations/" + id + "/mls/state"}) {
    // An outsider gets 404, the same status as for an id that no conversation has, so the status
    // does not tell the two apart.
    EXPECT_EQ(call(cy, "GET", path).status, 404) << "not a member";
    EXPECT_EQ(call(nullptr, "GET", path).status, 401);
  }
  EXPECT_EQ(call(ada, "GET", "/conversations/0f8fad5b-d9cb-469f-a165-70867728950e").status, 404);
}

TEST_F(Relay, TestConversationsRefuseWhatCannotBe) {
  const json ada = account("Ada"), ben = account("Ben"), cy = account("Cy");
  const std::string a = ada["userId"], b = ben["userId"], c = cy["userId"];
  std::vector<std::string> many(1025);
  for (auto& id : many) id = a;
  struct Case {
    json body;
    int status;
  };
  // Malformed or contradictory input gives 400, a well-formed but unknown user gives 404, and the
  // 300 KiB title gives 413. The last row is a valid direct chat of two, which shows that the
  // refusals do not come from something all bodies share.
  const std::vector<Case> cases = {
      {{{"kind", "self"}, {"memberIds", {a}}}, 400},
      {{{"kind", "channel"}, {"memberIds", {a}}}, 400},
      {{{"kind", "direct"}, {"memberIds", {a, b, c}}}, 400},
      {{{"kind", "group"}, {"memberIds", json::array()}}, 400},
      {{{"kind", "group"}, {"memberIds", {a, a}}}, 400},
      {{{"kind", "group"}, {"memberIds", many}}, 400},
      {{{"kind", "group"}, {"memberIds", {a, 7}}}, 400},
      {{{"kind", "group"}, {"memberIds", {a, "0f8fad5b-d9cb-469f-a165-70867728950e"}}}, 404},
      {{{"kind", "group"}, {"memberIds", {a}}, {"roles", {{b, "admin"}}}}, 400},
      {{{"kind", "group"}, {"memberIds", {a}}, {"roles", {{a, "owner"}}}}, 400},
      {{{"kind", "group"}, {"memberIds", {a}}, {"permissions", {{"send", 1}}}}, 400},
      {{{"kind", "group"}, {"memberIds", {a}}, {"permissions", {{"send", std::string(33, 'x')}}}}, 400},
      {{{"kind", "group"}, {"memberIds", {a}}, {"request", "yes"}}, 400},
      {{{"kind", "group"}, {"memberIds", {a}}, {"title", std::string(300 * 1024, 'x')}}, 413},
      {{{"kind", "direct"}, {"memberIds", {a, b}}}, 200},
  };
  for (const Case& k : cases) {
    // The trace is cut short because some bodies run to hundreds of kilobytes.
    SCOPED_TRACE(k.body.dump().substr(0, 120));
    EXPECT_EQ(control("POST", "/_test/conversations", k.body).status, k.status);
  }
  EXPECT_EQ(control("POST", "/_test/conversations/0f8fad5b-d9cb-469f-a165-70867728950e/members", {{"memberIds", {a}}}).status,
            404);
}

TEST_F(Relay, KeyPackagesAreClaimedOncePerDeviceAndTheLastResortStays) {
  const json ada = account("Ada"), ben = account("Ben");
  const json ben2 = second_device(ben), ada2 = second_device(ada);
  // The count covers only the three ordinary packages; the last-resort one is kept apart from it.
  auto posted = call(ben, "POST", "/mls/key-packages", {{"keyPackages", {"AQ==", "Ag==", "Aw=="}}, {"lastResort", "/w=="}});
  ASSERT_EQ(posted.status, 200);
  EXPECT_EQ(posted.body["count"], 3);
  EXPECT_EQ(call(ben, "GET", "/mls/key-packages/count").body["count"], 3);
  EXPECT_EQ(call(ben2, "GET", "/mls/key-packages/count").body["count"], 0) << "each device has its own stock";
  // This single package is there for the claim at the end, where Ada asks for her own account.
  ASSERT_EQ(call(ada2, "POST", "/mls/key-packages", {{"keyPackages", {"BA=="}}}).status, 200);

  std::vector<std::string> got;
  // Three claims use up the ordinary packages in the order they were posted, and claims four and
  // five both get the last-resort one, which is not consumed.
  for (int i = 0; i < 5; ++i) {
    auto claimed = call(ada, "POST", "/mls/key-packages/claim", {{"userIds", {ben["userId"]}}});
    ASSERT_EQ(claimed.status, 200);
    // Ben has two devices, but the second never posted a package, so it is passed over without
    // failing the claim.
    ASSERT_EQ(claimed.body["keyPackages"].size(), 1u) << "the device without packages gives none";
    EXPECT_EQ(claimed.body["keyPackages"][0]["deviceId"], ben["deviceId"]);
    EXPECT_EQ(claimed.body["keyPackages"][0]["userId"], ben["userId"]);
    got.push_back(claimed.body["keyPackages"][0]["keyPackage"]);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"AQ==", "Ag==", "Aw==", "/w==", "/w=="}));
  // The count is 0 although claims are still answered, since the last-resort package is not part
  // of it.
  EXPECT_EQ(call(ben, "GET", "/mls/key-packages/count").body["count"], 0);

  // The claimer's own device is left out; its account's other devices are not.
  auto own = call(ada, "POST", "/mls/key-packages/claim", {{"userIds", {ada["userId"]}}});
  ASSERT_EQ(own.body["keyPackages"].size(), 1u);
  EXPECT_EQ(own.body["keyPackages"][0]["deviceId"], ada2["deviceId"]);
}

TEST_F(Relay, KeyPackageRequestsOutsideTheBoundsAreRefused) {
  const json ada = account("Ada");
  // One request may carry 100 packages but not 101; the list of 100 is also used below to fill the
  // stock.
  std::vector<std::string> hundred_one(101, "AQ=="), hundred(100, "AQ==");
  // The integer division comes first, which keeps the length a multiple of 4: 65536 / 3 = 21845,
  // times 4 is 87380, plus 4 is 87384 characters. They decode to 65538 bytes, two more than 64
  // KiB, so the text is valid base64 and only its size is at fault.
  const std::string big_package(64 * 1024 / 3 * 4 + 4, 'A');
  struct Case {
    json body;
    int status;
  };
  const std::vector<Case> posts = {
      {{{"keyPackages", "AQ=="}}, 400},
      {{{"keyPackages", hundred_one}}, 400},
      {{{"keyPackages", {"AQ"}}}, 400},
      {{{"keyPackages", {"AR=="}}}, 400},
      {{{"keyPackages", {"A!=="}}}, 400},
      {{{"keyPackages", {""}}}, 400},
      {{{"keyPackages", {big_package}}}, 400},
      {{{"keyPackages", json::array()}, {"lastResort", 5}}, 400},
  };
  for (const Case& k : posts) {
    SCOPED_TRACE(k.body.dump().substr(0, 80));
    EXPECT_EQ(call(ada, "POST", "/mls/key-packages", k.body).status, k.status);
  }
  EXPECT_EQ(call(ada, "POST", "/mls/key-packages", nullptr, "not json").status, 400);
  ASSERT_EQ(call(ada, "POST", "/mls/key-packages", {{"keyPackages", hundred}}).status, 200);
  // Two full posts bring the stock to 200. Identical packages are accepted, so the next refusal is
  // about the number and not about duplicates.
  ASSERT_EQ(call(ada, "POST", "/mls/key-packages", {{"keyPackages", hundred}}).status, 200);
  auto full = call(ada, "POST", "/mls/key-packages", {{"keyPackages", {"AQ=="}}});
  EXPECT_EQ(full.status, 400);
  EXPECT_EQ(code(full), "too_many_key_packages");
  // Still 200: the refused post neither added its package nor pushed out an older one.
  EXPECT_EQ(call(ada, "GET", "/mls/key-packages/count").body["count"], 200);

  std::vector<std::string> users(256);
  // The names are all different, so this list can't be refused for duplicates, only for its
  // length.
  for (std::size_t i = 0; i < users.size(); ++i) users[i] = "user-" + std::to_string(i);
  for (const json& body : {json{{"userIds", json::array()}}, json{{"userIds", {"a", "a"}}}, json{{"userIds", users}},
                           json{{"userIds", {std::string(65, 'a')}}}, json{{"userIds", "a"}}}) {
    EXPECT_EQ(call(ada, "POST", "/mls/key-packages/claim", body).status, 400) << body.dump().substr(0, 80);
  }
  EXPECT_EQ(call(nullptr, "POST", "/mls/key-packages/claim", {{"userIds", {"a"}}}).status, 401);
  EXPECT_EQ(call(nullptr, "GET", "/mls/key-packages/count").status, 401);
}

TEST_F(Relay, CommitIsTakenAtTheCurrentEpochOnlyAndItsWelcomeGoesToTheAddedDevices) {
  const json ada = account("Ada"), ben = account("Ben"), cy = account("Cy");
  const json ada2 = second_device(ada), ben2 = second_device(ben);
  const std::string id = chat({{"kind", "group"}, {"memberIds", {ada["userId"], ben["userId"]}}});
  const std::string path = "/conversations/" + id + "/mls/commit";

  // Both of Ben's devices are added in one Commit. The request names epoch 0, the one it is built
  // on, and the answer names the epoch it leads to.
  auto taken = call(ada, "POST", path, commit_body(0, "d2VsY29tZQ==", {ben["deviceId"], ben2["deviceId"]}));
  ASSERT_EQ(taken.status, 200);
  EXPECT_EQ(taken.body["epoch"], 1);
  EXPECT_EQ(call(ben, "GET", "/conversations/" + id + "/mls/state").body["epoch"], 1);
  EXPECT_TRUE(queue(ada).empty()) << "not back to the sender";
  // An added device gets the welcome in place of the Commit, hence exactly one envelope in each
  // queue.
  for (const json& d : {ben, ben2}) {
    auto q = queue(d);
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0]["kind"], "welcome");
    EXPECT_EQ(q[0]["payload"], "d2VsY29tZQ==");
    EXPECT_EQ(q[0]["senderDeviceId"], ada["deviceId"]);
  }
  // Ada's second device was not listed as added, so it gets the Commit itself. Only the sending
  // device is left out, not its whole account.
  auto other = queue(ada2);
  ASSERT_EQ(other.size(), 1u);
  EXPECT_EQ(other[0]["kind"], "commit");
  EXPECT_EQ(other[0]["payload"], "AQID");
  EXPECT_EQ(other[0]["conversationId"], id);

  auto stale = call(ben, "POST", path, commit_body(0));
  EXPECT_EQ(stale.status, 409);
  EXPECT_EQ(code(stale), "stale_epoch");
  // An epoch ahead of the current one is refused just like one behind it; only an exact match is
  // taken.
  EXPECT_EQ(call(ben, "POST", path, commit_body(2)).status, 409);
  // The largest unsigned 64-bit number would turn into -1 if read as signed, and adding 1 to it
  // would wrap to 0. It must simply count as a wrong epoch. The body is written out here because
  // `commit_body` takes a signed number.
  EXPECT_EQ(call(ben, "POST", path, json{{"epoch", 18446744073709551615ull}, {"commit", "AQID"}}).status, 409);
  EXPECT_EQ(queue(ada).size(), 0u) << "a refused Commit queues nothing";

  auto next = call(ben, "POST", path, commit_body(1));
  ASSERT_EQ(next.status, 200);
  EXPECT_EQ(next.body["epoch"], 2);
  // From the earlier counts: Ada goes from 0 to 1, her second device from 1 to 2 and Ben's second
  // from 1 to 2, while Ben, now the sender, stays at 1.
  EXPECT_EQ(queue(ada).size(), 1u);
  EXPECT_EQ(queue(ada2).size(), 2u);
  EXPECT_EQ(queue(ben2).size(), 2u);
  EXPECT_EQ(queue(ben).size(), 1u);

  struct Case {
    json device;
    json body;
    int status;
    std::string code;
  };
  // Apart from the malformed ones, the rows name epoch 2, the current one, so staleness is not
  // what refuses them. A welcome and a device list must come together, the devices may not repeat,
  // and each must belong to a member and not be the sender. `json::array` is spelled out for
  // one-element lists, since single braces may be read as a plain copy of the value.
  const std::vector<Case> refusals = {
      {ada, commit_body(2, "d2VsY29tZQ==", nullptr), 400, "bad_request"},
      {ada, commit_body(2, nullptr, json::array({ben["deviceId"]})), 400, "bad_request"},
      {ada, commit_body(2, "d2VsY29tZQ==", json::array({cy["deviceId"]})), 400, "bad_device"},
      {ada, commit_body(2, "d2VsY29tZQ==", json::array({ada["deviceId"]})), 400, "bad_device"},
      {ada, commit_body(2, "d2VsY29tZQ==", {ben["deviceId"], ben["deviceId"]}), 400, "bad_request"},
      {ada, {{"epoch", "2"}, {"commit", "AQID"}}, 400, "bad_request"},
      {ada, {{"epoch", 2}, {"commit", "not base64"}}, 400, "bad_request"},
      {ada, {{"epoch", 2}}, 400, "bad_request"},
      {cy, commit_body(2), 404, "not_found"},
  };
  for (const Case& k : refusals) {
    SCOPED_TRACE(k.body.dump());
    auto got = call(k.device, "POST", path, k.body);
    EXPECT_EQ(got.status, k.status);
    EXPECT_EQ(code(got), k.code);
  }
  // Epoch and queue are as before the table, so no refused Commit took partial effect.
  EXPECT_EQ(call(ada, "GET", "/conversations/" + id + "/mls/state").body["epoch"], 2);
  EXPECT_EQ(queue(ada2).size(), 2u);
}

TEST_F(Relay, MessageGoesToEveryMemberDeviceButTheSendersAsAnEnvelope) {
  const json ada = account("Ada"), ben = account("Ben"), cy = account("Cy");
  const json ada2 = second_device(ada);
  const std::string id = chat({{"kind", "direct"}, {"memberIds", {ada["userId"], ben["userId"]}}});
  const std::string path = "/conversations/" + id + "/mls/message";
  // The id is sent in capitals and must come back in the envelope unchanged, not turned to lower
  // case.
  auto posted = call(ada, "POST", path, message_body("sync", "0F8FAD5B-D9CB-469F-A165-70867728950E"));
  ASSERT_EQ(posted.status, 200);
  EXPECT_TRUE(queue(ada).empty());
  EXPECT_TRUE(queue(cy).empty());
  // The sender's other device gets the message just as the other member does; that is how one
  // account's devices stay in step.
  for (const json& d : {ben, ada2}) {
    auto q = queue(d);
    ASSERT_EQ(q.size(), 1u);
    const json& e = q[0];
    EXPECT_EQ(e["conversationId"], id);
    EXPECT_EQ(e["senderUserId"], ada["userId"]);
    EXPECT_EQ(e["senderDeviceId"], ada["deviceId"]);
    EXPECT_EQ(e["kind"], "sync");
    EXPECT_EQ(e["messageId"], "0F8FAD5B-D9CB-469F-A165-70867728950E");
    EXPECT_EQ(e["payload"], "aGVsbG8=");
    const std::string at = e["createdAt"];
    // A UTC time with milliseconds, `YYYY-MM-DDTHH:MM:SS.mmmZ`, has 24 characters: 10 for the
    // date, the T, 12 for the time and the Z.
    EXPECT_EQ(at.size(), 24u);
    EXPECT_EQ(at.back(), 'Z');
    EXPECT_EQ(e["id"].get<std::string>().size(), 36u);
  }
  EXPECT_NE(queue(ben)[0]["id"], queue(ada2)[0]["id"]) << "each queue's envelope has its own id";

  // 5 MiB is 5242880 bytes; divided by 3, times 4, plus 4 gives 6990508 characters, which decode
  // to 5242881 bytes, one too many. The text is still below the 9 MiB body used further down, so
  // it is refused as a bad payload with 400 and not as an oversized request.
  const std::string too_big(5 * 1024 * 1024 / 3 * 4 + 4, 'A');
  struct Case {
    json device;
    json body;
    int status;
  };
  // Commits and welcomes can't be slipped in as messages. The bad ids are too short, end in a
  // letter that is not a hex digit, or have a plus where a dash belongs.
  const std::vector<Case> refusals = {
      {ada, message_body("commit"), 400},
      {ada, message_body("welcome"), 400},
      {ada, message_body("gone"), 400},
      {ada, message_body("chat"), 400},
      {ada, message_body("msg", "0123"), 400},
      {ada, message_body("msg", "0123456789abcdef0123456789abcdeg"), 400},
      {ada, message_body("msg", "0f8fad5b+d9cb-469f-a165-70867728950e"), 400},
      {ada, {{"messageId", "0123456789abcdef0123456789abcdef"}, {"kind", "msg"}, {"payload", "a"}}, 400},
      {ada, {{"messageId", "0123456789abcdef0123456789abcdef"}, {"kind", "msg"}, {"payload", too_big}}, 400},
      {cy, message_body(), 404},
      {nullptr, message_body(), 401},
  };
  for (const Case& k : refusals) {
    SCOPED_TRACE(k.body.dump().substr(0, 100));
    EXPECT_EQ(call(k.device, "POST", path, k.body).status, k.status);
  }
  // Spaces alone are not JSON either, so 413 instead of 400 shows that the size decides before the
  // content is parsed.
  EXPECT_EQ(call(ada, "POST", path, nullptr, std::string(9 * 1024 * 1024, ' ')).status, 413);
  EXPECT_EQ(queue(ben).size(), 1u) << "nothing refused was queued";
}

TEST_F(Relay, QueuesAndConversationsOutliveARestart) {
  const json ada = account("Ada"), ben = account("Ben");
  const std::string id = chat({{"kind", "direct"}, {"memberIds", {ada["userId"], ben["userId"]}}});
  ASSERT_EQ(call(ada, "POST", "/conversations/" + id + "/mls/commit", commit_body(0)).status, 200);
  ASSERT_EQ(call(ada, "POST", "/conversations/" + id + "/mls/message", message_body()).status, 200);
  service_.stop();
  service_.start();
  // The service is started with port 0 and so picks a port anew each time; without this call the
  // client would keep the address of the stopped process.
  service_.use();
  auto q = queue(ben);
  // Ben was not listed as added, so he gets the Commit itself, and the queue keeps its order
  // across the restart. Ada's token from before the restart still works below.
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q[0]["kind"], "commit");
  EXPECT_EQ(q[1]["kind"], "msg");
  EXPECT_EQ(call(ada, "GET", "/conversations/" + id + "/mls/state").body["epoch"], 1);

  EXPECT_EQ(control("GET", "/_test/envelopes", "").status, 400);
  EXPECT_EQ(control("GET", "/_test/envelopes?deviceId=nobody", "").status, 404);
}
