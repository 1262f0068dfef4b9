// The answers of the linking commands as the page receives them, against the fixture files the
// page's tests answer from: each answer is made through the real dispatcher of an instance
// linking to a simulated phone of the development service, its run-to-run values (digits,
// times, the code's rows) put in fixed form, and compared byte for byte with the file.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "link/link_text.hpp"
#include "messages/messenger.hpp"
#include "people/qr/qr.hpp"
#include "people/qr_picture.hpp"
#include "service/devservice_process.hpp"
#include "support/instance_rig.hpp"

namespace melvok_desktop::testing {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

std::string fixture_text(const std::string& name) {
  std::ifstream in(std::string(MELVOK_SOURCE_DIR) + "/tests/fixtures/page/" + name);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A fixture holding JSON texts under names: the text named `key`.
std::string shape(const std::string& file, const std::string& key) {
  const json doc = json::parse(fixture_text(file), nullptr, false);
  if (!doc.is_object() || !doc.contains(key) || !doc[key].is_string()) {
    ADD_FAILURE() << file << " has no text \"" << key << "\"";
    return "";
  }
  return doc[key].get<std::string>();
}

// The answer's text with its keys in the order the backend wrote them.
ordered_json answer_of(const Outcome& outcome) {
  EXPECT_TRUE(outcome.ok()) << outcome.body;
  return ordered_json::parse(outcome.body, nullptr, false);
}

// The text the rows of a QR symbol hold, read as a camera would.
std::string rows_text(const ordered_json& rows) {
  people::QrRows list;
  for (const auto& row : rows) list.push_back(row.get<std::string>());
  const melvok_test::GreyPicture picture = melvok_test::qr_picture(list, 4);
  return people::qr_read_luma(picture.width, picture.height, picture.luma).value_or("");
}

json sim_account(Rig& rig, const std::string& name) {
  return rig.service().control("POST", "/_test/sim/accounts", {{"displayName", name}});
}

// The next GET of the request's state answers `body` instead of the service's own answer.
void script_state(Rig& rig, const std::string& id, const json& body) {
  rig.service().control("POST", "/_test/script",
                        {{"path", "/api/v1/link/requests/" + id}, {"method", "GET"}, {"status", 200}, {"body", body}});
}

// The request id of the code the instance shows.
std::string request_id(const std::string& qr) {
  auto uri = link::link_uri_read(qr);
  EXPECT_TRUE(uri) << qr;
  return uri ? uri->id : std::string();
}

TEST(LinkShapes, TheCodeFixtureHoldsRowsOfALinkTextInTheShapeLinkStartAnswers) {
  const json file = json::parse(fixture_text("link_start.json"));
  const std::string text = file.at("text");
  // The fixture's text is a link text, and its rows are exactly what the backend makes of it.
  ASSERT_TRUE(link::link_uri_read(text)) << text;
  auto rows = people::qr_rows(text);
  ASSERT_TRUE(rows) << rows.error();
  ordered_json fixture = ordered_json::parse(shape("link_start.json", "answer"));
  EXPECT_EQ(fixture["rows"].dump(), ordered_json(*rows).dump());
  EXPECT_EQ(rows_text(fixture["rows"]), text);

  Rig rig;
  Instance& desk = rig.add("desk", InstanceOptions{.live = false});
  ordered_json started = answer_of(desk.call("link_start"));
  ASSERT_TRUE(started.is_object()) << started.dump();
  // The real code holds a link text, and its rows are the backend's rows of that text.
  const std::string shown = rows_text(started["rows"]);
  ASSERT_TRUE(link::link_uri_read(shown)) << shown;
  auto shown_rows = people::qr_rows(shown);
  ASSERT_TRUE(shown_rows);
  EXPECT_EQ(started["rows"].dump(), ordered_json(*shown_rows).dump());
  EXPECT_TRUE(started["expires_at"].is_number_integer()) << started.dump();
  started["rows"] = fixture["rows"];
  started["expires_at"] = fixture["expires_at"];
  EXPECT_EQ(started.dump(), shape("link_start.json", "answer"));
}

TEST(LinkShapes, EachPollStateAndTheConfirmationMatchTheirFixtures) {
  Rig rig;
  const json sam = sim_account(rig, "Sam");
  Instance& desk = rig.add("desk", InstanceOptions{.live = false});
  const std::string qr = rows_text(answer_of(desk.call("link_start"))["rows"]);
  const std::string id = request_id(qr);

  EXPECT_EQ(answer_of(desk.call("link_poll")).dump(), shape("link_poll.json", "waiting"));
  script_state(rig, id, {{"state", "scanned"}});
  EXPECT_EQ(answer_of(desk.call("link_poll")).dump(), shape("link_poll.json", "scanned"));
  script_state(rig, id, {{"state", "expired"}});
  EXPECT_EQ(answer_of(desk.call("link_poll")).dump(), shape("link_poll.json", "expired"));

  // The phone scans: the computer shows the phone's digits, its name and platform.
  const json scanned = rig.service().control("POST", "/_test/sim/" + sam["deviceId"].get<std::string>() + "/scan",
                                             {{"qr", qr}});
  ASSERT_TRUE(scanned.contains("digits")) << scanned.dump();
  ordered_json ready = answer_of(desk.call("link_poll"));
  EXPECT_EQ(ready["code"], scanned["digits"]);
  ready["code"] = "123456";
  EXPECT_EQ(ready.dump(), shape("link_poll.json", "ready"));

  EXPECT_EQ(answer_of(desk.call("link_confirm", "{}", std::chrono::seconds(60))).dump(),
            shape("link_confirm.json", "linked"));
}

TEST(LinkShapes, APayloadThatDoesNotOpenFailsThePollWithItsWhy) {
  Rig rig;
  const json sam = sim_account(rig, "Sam");
  Instance& desk = rig.add("desk", InstanceOptions{.live = false});
  const std::string qr = rows_text(answer_of(desk.call("link_start"))["rows"]);
  rig.service().control("POST", "/_test/sim/" + sam["deviceId"].get<std::string>() + "/scan",
                        {{"qr", qr}, {"fault", "tamper"}});
  EXPECT_EQ(answer_of(desk.call("link_poll")).dump(), shape("link_poll.json", "failed"));
}

TEST(LinkShapes, ABackupKeyThatCannotBeKeptIsToldWithTheLink) {
  Rig rig;
  const json sam = sim_account(rig, "Sam");
  // A vault whose id this computer refuses: the phone hands its key over all the same.
  rig.service().control("POST", "/_test/vault",
                        {{"userId", sam["userId"]}, {"id", "not-a-vault-id"}, {"keyId", std::string(32, 'k')},
                         {"leftAt", nullptr}, {"key", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="}});
  Instance& desk = rig.add("desk", InstanceOptions{.live = false});
  auto linked = rig.link_to_phone(desk, sam["deviceId"]);
  ASSERT_TRUE(linked);
  EXPECT_EQ(linked->confirmed.dump(), shape("link_confirm.json", "vault_not_kept"));
}

TEST(LinkShapes, ReconcileProgressIdleAndRunningMatchTheirFixtures) {
  Rig rig;
  Instance& desk = rig.add("desk", InstanceOptions{.live = false});
  EXPECT_EQ(answer_of(desk.call("reconcile_progress")).dump(), shape("reconcile_progress.json", "idle"));
  auto messenger = desk.state<messages::Messenger>();
  {
    std::lock_guard guard(messenger->reconcile.mutex);
    messenger->reconcile.done = 1;
    messenger->reconcile.total = 3;
    messenger->reconcile.running = true;
  }
  EXPECT_EQ(answer_of(desk.call("reconcile_progress")).dump(), shape("reconcile_progress.json", "running"));
}

}  // namespace
}  // namespace melvok_desktop::testing
