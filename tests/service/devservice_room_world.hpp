/*
 * Starts a development service for each test and gives the test ways to reach its REST interface
 * and its room relay. Accounts, devices and chats are made through the service's control calls,
 * and the JSON these return is what the later requests take. Requests go through the program's own
 * HTTP agent, which SetUp points at this service and TearDown resets. For the relay, a token is
 * signed with the secret read from the service's directory, and a client then joins with it. All
 * of this works on the one service the fixture owns.
 */
#pragma once
// A development service with its room relay for tests: accounts, chats, passes through the
// REST interface, and tokens signed with the relay's own secret for the cases a pass cannot
// give (another room, expired).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "room/token.hpp"
#include "service/devservice_process.hpp"
#include "service/devservice_room_client.hpp"
#include "service/http_client.hpp"
#include "service/rest.hpp"

namespace melvok_test {

struct Answer {
  int status = 0;
  nlohmann::json body;
  // An answer without a JSON object, such as an empty body, has no code; asking value() of it
  // would throw.
  std::string code() const { return body.is_object() ? body.value("code", "") : ""; }
};

class RoomWorld : public ::testing::Test {
 protected:
  // The options go to the service's command line, so a derived fixture can change a limit before
  // the relay starts.
  explicit RoomWorld(std::vector<std::string> options = {}) : service_({}, 2, std::move(options)) {}
  void SetUp() override { service_.use(); }
  void TearDown() override {
    // The hooks outlive the fixture, so they are cleared for whatever test runs next in this
    // process.
    melvok_desktop::service::test_hooks::set_api_base("");
    melvok_desktop::service::test_hooks::set_extra_ca_file("");
  }

  nlohmann::json account(const std::string& name) {
    return service_.control("POST", "/_test/accounts", {{"displayName", name}, {"device", {{"name", name}}}});
  }
  nlohmann::json second_device(const nlohmann::json& of) {
    return service_.control("POST", "/_test/devices", {{"userId", of["userId"]}});
  }
  std::string chat(const std::string& kind, const std::vector<nlohmann::json>& members) {
    nlohmann::json ids = nlohmann::json::array();
    for (const auto& m : members) ids.push_back(m["userId"]);
    return service_.control("POST", "/_test/conversations", {{"kind", kind}, {"memberIds", ids}})["id"];
  }
  static std::string identity(const nlohmann::json& device) {
    // The same form as the `who` of a forged token, "u1.d1" for example.
    return device["userId"].get<std::string>() + "." + device["deviceId"].get<std::string>();
  }

  Answer call(const nlohmann::json& device, const std::string& method, const std::string& path,
              const nlohmann::json& body = nullptr) {
    melvok_desktop::service::HttpRequest request;
    request.method = method;
    request.url = service_.origin() + "/api/v1" + path;
    // A null device sends the request without a session.
    if (!device.is_null()) request.headers.push_back({"authorization", "Bearer " + device["accessToken"].get<std::string>()});
    if (!body.is_null()) {
      request.body = body.dump();
      request.headers.push_back({"content-type", "application/json"});
    }
    auto answer = melvok_desktop::service::api_agent()->send(request);
    // No answer at all throws, while a refusal by status comes back for the test to check.
    if (!answer) throw std::runtime_error(path + ": " + answer.error());
    // Parsing without exceptions: a body that is no JSON gives a discarded value.
    return {answer->status, nlohmann::json::parse(answer->body, nullptr, false)};
  }

  Answer pass(const nlohmann::json& device, const std::string& chat_id, const std::string& purpose = "call") {
    return call(device, "POST", "/conversations/" + chat_id + "/call/token?purpose=" + purpose);
  }

  std::string secret() const {
    // Read anew for each token, so it is the file's present secret.
    std::ifstream in(service_.dir() / "room.secret", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // A token the relay's secret signs, for any identity, room and expiry.
  std::string forged(const std::string& who, const std::string& room, std::int64_t exp_offset_s = 3600) const {
    const nlohmann::json claims{{"sub", who},
                                {"room", room},
                                {"grants", {{"join", true}, {"publish", true}, {"subscribe", true}, {"data", true}}},
                                {"exp", static_cast<std::int64_t>(std::time(nullptr)) + exp_offset_s}};
    // The offset counts from the real clock, which the relay checks against: -5 gives a token that
    // expired five seconds ago.
    return melvok_devservice::room::token_sign(secret(), claims);
  }

  // A client joined to `room` as `who`; the "joined" answer in `joined`.
  std::unique_ptr<RoomClient> joined(const std::string& who, const std::string& room, nlohmann::json* joined = nullptr) {
    auto client = std::make_unique<RoomClient>(service_);
    const auto answer = client->join(forged(who, room));
    // Throws on a refusal, so a test that needs one joins through RoomClient itself.
    if (answer.value("type", "") != "joined") throw std::runtime_error("join refused: " + answer.dump());
    if (joined) *joined = answer;
    return client;
  }

  nlohmann::json state() { return service_.control("GET", "/_test/room/state"); }

  DevService service_;
};

}  // namespace melvok_test
