// The development service's vault keep state over real HTTPS: what GET /vault shows, keeping
// the vault, recording a seen warning, the test control that moves the warning on, and the
// "vault" frame that reaches the account's devices.
#include <gtest/gtest.h>

#include "service/devservice_line.hpp"
#include "service/devservice_process.hpp"
#include "service/http_client.hpp"
#include "service/rest.hpp"

using melvok_test::DevService;
using melvok_test::ServiceLine;
using nlohmann::json;

namespace {

// The reply as call returns it. A body that is not JSON, such as an empty one, becomes a discarded
// json value and not an exception.
struct Answer {
  int status = 0;
  json body;
};

// The parentheses matter: they make 32 copies of k, where braces would make a two-character string
// from 32 and 'k'.
const std::string kKeyId(32, 'k');

class VaultKeep : public ::testing::Test {
 protected:
  void SetUp() override {
    service_.use();
    ada_ = service_.control("POST", "/_test/accounts", {{"displayName", "Ada"}, {"device", {{"name", "Desk"}}}});
  }
  void TearDown() override {
    melvok_desktop::service::test_hooks::set_api_base("");
    melvok_desktop::service::test_hooks::set_extra_ca_file("");
  }

  // A null device sends no authorization header, and a null body sends neither content nor
  // content-type. A string body goes out as it stands, while other json is dumped first. A failed
  // request throws, but an error status comes back in the Answer for the test to check.
  Answer call(const json& device, const std::string& method, const std::string& path, const json& body = nullptr) {
    melvok_desktop::service::HttpRequest request;
    request.method = method;
    request.url = service_.origin() + path;
    if (!device.is_null()) request.headers.push_back({"authorization", "Bearer " + device["accessToken"].get<std::string>()});
    if (!body.is_null()) {
      request.body = body.is_string() ? body.get<std::string>() : body.dump();
      request.headers.push_back({"content-type", "application/json"});
    }
    auto answer = melvok_desktop::service::api_agent()->send(request);
    if (!answer) throw std::runtime_error(path + ": " + answer.error());
    return {answer->status, json::parse(answer->body, nullptr, false)};
  }
  // The is_object check has to come first, because value throws on json that is not an object.
  // Such a body gives an empty code.
  static std::string code(const Answer& a) { return a.body.is_object() ? a.body.value("code", "") : ""; }

  void make_vault() {
    service_.control("POST", "/_test/vault", {{"userId", ada_["userId"]}, {"id", "vault-1"}, {"keyId", kKeyId}});
  }
  // EXPECT_EQ notes a wrong status and carries on. A body object without "keep" then yields null,
  // which fails the caller's comparison.
  json keep_of(const json& device) {
    auto got = call(device, "GET", "/api/v1/vault");
    EXPECT_EQ(got.status, 200);
    return got.body["keep"];
  }
  json test_state() { return service_.control("GET", "/_test/vault?userId=" + ada_["userId"].get<std::string>()); }
  // This goes through call and not service_.control so that the test sees the status, including
  // the 400 and 404 refusals.
  Answer set_keep(const json& keep) {
    return call(nullptr, "POST", "/_test/vault", json{{"userId", ada_["userId"]}, {"keep", keep}});
  }

  DevService service_;
  // The reply to creating the account. It serves as a device in call, through its accessToken, and
  // names the account through its userId.
  json ada_;
};

TEST_F(VaultKeep, ANewVaultHasNoWarning) {
  make_vault();
  const auto got = call(ada_, "GET", "/api/v1/vault");
  ASSERT_EQ(got.status, 200);
  // The whole body is compared, so an added field fails too. The extra parentheses keep the commas
  // inside the braces from splitting the macro's arguments.
  EXPECT_EQ(got.body, (json{{"id", "vault-1"}, {"keyId", kKeyId}, {"leftAt", nullptr}, {"keep", {{"step", 0}, {"eraseAt", nullptr}}}}));
}

TEST_F(VaultKeep, TheWarningStepsAndItsFrame) {
  make_vault();
  const json tablet = service_.control("POST", "/_test/devices", {{"userId", ada_["userId"]}});
  const json eve = service_.control("POST", "/_test/accounts", {{"displayName", "Eve"}, {"device", {{"name", "Eve's"}}}});
  // The lines are opened before the first change, so that the frame for step 30 already has its
  // listeners.
  ServiceLine desk_line(service_, ada_["accessToken"]);
  ServiceLine tablet_line(service_, tablet["accessToken"]);
  ServiceLine eve_line(service_, eve["accessToken"]);

  struct Case {
    int step;
    json erase_at;
  };
  const std::vector<Case> cases = {
      {30, "2027-01-30T00:00:00.000Z"}, {7, "2027-01-07T00:00:00.000Z"}, {1, "2027-01-01T12:00:00.000Z"}, {0, nullptr}};
  for (const Case& c : cases) {
    ASSERT_EQ(set_keep({{"step", c.step}, {"eraseAt", c.erase_at}}).status, 200) << c.step;
    EXPECT_EQ(keep_of(ada_), (json{{"step", c.step}, {"eraseAt", c.erase_at}}));
    EXPECT_EQ(keep_of(tablet), (json{{"step", c.step}, {"eraseAt", c.erase_at}}));
    // The frame carries the step alone. Because the comparison is exact, sending eraseAt along
    // with it would fail here; the date is read through GET.
    const json frame{{"type", "vault"}, {"keep", {{"step", c.step}}}};
    EXPECT_EQ(desk_line.next(), frame) << c.step;
    EXPECT_EQ(tablet_line.next(), frame) << c.step;
  }
  // Another account heard none of it.
  const json marker{{"type", "marker"}};
  // The marker proves silence without waiting for a timeout: had a vault frame reached Eve's line
  // earlier, next would return that one instead.
  service_.control("POST", "/_test/live/push", {{"deviceId", eve["deviceId"]}, {"frame", marker}});
  EXPECT_EQ(eve_line.next(), marker);
}

TEST_F(VaultKeep, KeepingEndsTheWarning) {
  make_vault();
  // The warning is raised first, since a new vault already has step 0 and the check below would
  // pass without the keep call doing anything.
  ASSERT_EQ(set_keep({{"step", 7}, {"eraseAt", "2027-01-07T00:00:00.000Z"}}).status, 200);
  EXPECT_EQ(call(ada_, "POST", "/api/v1/vault/keep").status, 204);
  EXPECT_EQ(keep_of(ada_), (json{{"step", 0}, {"eraseAt", nullptr}}));
  // The vault itself stays as it was.
  EXPECT_EQ(call(ada_, "GET", "/api/v1/vault").body["id"], "vault-1");
}

TEST_F(VaultKeep, SeenStepsAreRecorded) {
  make_vault();
  ASSERT_EQ(set_keep({{"step", 30}, {"eraseAt", "2027-01-30T00:00:00.000Z"}}).status, 200);
  // The warning stays at step 30 throughout, so 7 and 1 are accepted as seen although the vault's
  // own step never moves to them.
  for (int step : {30, 7, 1}) {
    EXPECT_EQ(call(ada_, "POST", "/api/v1/vault/keep/seen", {{"step", step}}).status, 204) << step;
    EXPECT_EQ(test_state()["keep"]["seen"], step);
  }
  // Seeing a warning does not end it.
  EXPECT_EQ(keep_of(ada_)["step"], 30);

  // Step 0 is valid in a keep but is no warning to have seen. The others are an unknown step, a
  // negative, a fraction, a string, a missing step and a body that is not an object.
  const std::vector<json> bad = {{{"step", 0}}, {{"step", 2}}, {{"step", -7}}, {{"step", 7.5}},
                                 {{"step", "7"}}, json::object(), json::array({7})};
  for (const json& body : bad) {
    const auto got = call(ada_, "POST", "/api/v1/vault/keep/seen", body);
    EXPECT_EQ(got.status, 400) << body;
    EXPECT_EQ(code(got), "bad_request") << body;
  }
  // The last accepted step was 1, so none of the refused bodies changed the record.
  EXPECT_EQ(test_state()["keep"]["seen"], 1);
}

TEST_F(VaultKeep, WithoutAVault) {
  struct Case {
    const char* path;
    json body;
  };
  for (const Case& c : {Case{"/api/v1/vault/keep", nullptr}, Case{"/api/v1/vault/keep/seen", {{"step", 7}}}}) {
    const auto got = call(ada_, "POST", c.path, c.body);
    EXPECT_EQ(got.status, 404) << c.path;
    EXPECT_EQ(code(got), "no_vault") << c.path;
  }
  EXPECT_EQ(call(ada_, "GET", "/api/v1/vault").status, 404);
  EXPECT_EQ(set_keep({{"step", 7}, {"eraseAt", nullptr}}).status, 404);
  EXPECT_EQ(call(nullptr, "POST", "/api/v1/vault/keep").status, 401);
  // A removed vault takes its keep state with it.
  make_vault();
  // A step other than 0 is set before the removal, so that state left behind would show in the new
  // vault, which has the same id.
  ASSERT_EQ(set_keep({{"step", 1}, {"eraseAt", "2027-01-01T00:00:00.000Z"}}).status, 200);
  service_.control("POST", "/_test/vault", {{"userId", ada_["userId"]}, {"none", true}});
  make_vault();
  EXPECT_EQ(keep_of(ada_), (json{{"step", 0}, {"eraseAt", nullptr}}));
}

TEST_F(VaultKeep, TestControlRefusesBadKeeps) {
  make_vault();
  // The fourth keep pairs a good step with a bad eraseAt. The final check expects step 0, so a
  // refused keep must not be applied in part.
  const std::vector<json> bad = {{{"step", 2}}, {{"step", "30"}}, {{"eraseAt", nullptr}}, {{"step", 7}, {"eraseAt", 5}}, json(7)};
  for (const json& keep : bad) EXPECT_EQ(set_keep(keep).status, 400) << keep;
  EXPECT_EQ(keep_of(ada_), (json{{"step", 0}, {"eraseAt", nullptr}}));
}

}  // namespace
