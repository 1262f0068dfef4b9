// The replies file of the people commands: every command the file lists has cases here, every
// answer they give is listed for it (or among the transport texts), and every listed answer is
// made to happen, through the real dispatcher against the development service. Also the
// shapes of the account view, the safety sheet and the verified list, key for key, against
// their fixtures.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "live/ports.hpp"
#include "melvok-crypto/lib/store/state.hpp"
#include "messages/base64.hpp"
#include "messages/messenger.hpp"
#include "people/account.hpp"
#include "people/qr/qr.hpp"
#include "people/username.hpp"
#include "qr_picture.hpp"
#include "service/devservice_process.hpp"
#include "support/instance_rig.hpp"
#include "support/replies.hpp"

namespace md = melvok_desktop;
using nlohmann::json;

namespace {

using Answer = md::testing::ReplyAnswer;
using md::testing::answer_of;

std::string fixture_text(const std::string& name) {
  std::ifstream in(std::string(MELVOK_SOURCE_DIR) + "/tests/fixtures/page/" + name);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

class AccountReplies : public ::testing::Test {
 protected:
  void SetUp() override {
    md::people::test_hooks::own_key_ask_gate_reset();
    x_ = rig_.service().control("POST", "/_test/sim/accounts", {{"displayName", "Xena"}, {"username", "xena"}});
    y_ = rig_.service().control("POST", "/_test/sim/accounts", {{"displayName", "Yann"}});
    z_ = rig_.service().control("POST", "/_test/sim/accounts", {{"displayName", "Zoe"}});
    direct_ = sim(x_, "chats", {{"kind", "direct"}, {"memberIds", {y_["userId"]}}})["id"];
    z_direct_ = sim(z_, "chats", {{"kind", "direct"}, {"memberIds", {x_["userId"]}}})["id"];
    x1_ = &linked("xena-pc", x_);
    y1_ = &linked("yann-pc", y_);
    sim(y_, "send", {{"chat", direct_}, {"text", "hello"}});
    sim(z_, "step", json::object());
    sim(z_, "send", {{"chat", z_direct_}, {"text", "hi"}});
    rounds(*x1_, 3);
    rounds(*y1_, 2);
  }
  void TearDown() override { md::people::test_hooks::own_key_ask_gate_reset(); }

  json sim(const json& phone, const std::string& what, const json& body) { return rig_.sim(phone["deviceId"], what, body); }
  md::testing::Instance& linked(const std::string& name, const json& phone) {
    return rig_.add_linked(name, phone["deviceId"]);
  }
  static void rounds(md::testing::Instance& pc, int n) { md::testing::rounds(pc, n); }
  void script(const std::string& method, const std::string& path, int status, const json& body) {
    rig_.service().control("POST", "/_test/script",
                           {{"path", "/api/v1" + path}, {"method", method}, {"status", status}, {"body", body}});
  }
  static Answer call(md::testing::Instance& pc, const std::string& command, const json& args = json::object()) {
    auto outcome = pc.call(command, args.dump());
    // The reply as the page gets it, its keys in their order.
    if (outcome.ok()) return {true, outcome.body};
    return {false, outcome.error()};
  }
  static void strict_set(md::testing::Instance& pc, bool on) {
    auto messenger = pc.state<md::messages::Messenger>();
    auto held = md::messages::messenger_lock(*messenger);
    auto opened = md::messages::crypto_open(held, pc.layout(), pc.keys());
    ASSERT_TRUE(opened) << opened.error();
    auto guard = melvok_crypto::state_lock(opened->crypto);
    guard.app().strict = on;
    ASSERT_TRUE(melvok_crypto::state_save(guard));
  }
  // A scan of a picture holding `text`.
  static Answer scan_text(md::testing::Instance& pc, const std::string& user, const std::string& text) {
    auto rows = md::people::qr_rows(text);
    EXPECT_TRUE(rows) << rows.error();
    const auto picture = melvok_test::qr_picture(*rows, 4);
    return call(pc, "identity_scan",
                {{"user", user}, {"width", picture.width}, {"height", picture.height},
                 {"luma", md::messages::base64_text(picture.luma)}});
  }
  // Xena verifies Zoe; Zoe reinstalls her phone and writes: Xena's computer sees her key
  // changed.
  void zoe_changes_key() {
    // Only a verified key turns "changed"; an unverified one holds the new key back instead.
    EXPECT_TRUE(call(*x1_, "identity_verify", {{"user", z_["userId"]}}).ok);
    sim(x_, "step", json::object());
    rounds(*x1_, 1);
    sim(z_, "identity_reset", json::object());
    for (int i = 0; i < 6; ++i) {
      sim(x_, "step", json::object());
      sim(z_, "step", json::object());
      try {
        sim(z_, "send", {{"chat", z_direct_}, {"text", "new phone"}});
        break;
      } catch (const std::exception&) {
        rounds(*x1_, 1);
      }
    }
    for (int i = 0; i < 8; ++i) {
      rounds(*x1_, 1);
      const Answer sheet = call(*x1_, "identity", {{"user", z_["userId"]}});
      if (sheet.ok && json::parse(sheet.text)["state"] == "changed") return;
    }
    ADD_FAILURE() << "Zoe's key never showed as changed";
  }

  using Seen = std::vector<std::pair<Answer, std::string>>;
  std::map<std::string, std::function<Seen()>> cases();

  md::testing::Rig rig_;
  json x_, y_, z_;
  std::string direct_, z_direct_;
  md::testing::Instance* x1_ = nullptr;
  md::testing::Instance* y1_ = nullptr;
};

std::map<std::string, std::function<AccountReplies::Seen()>> AccountReplies::cases() {
  std::map<std::string, std::function<Seen()>> out;
  const std::string y = y_["userId"];
  const std::string stranger = "0b8c1d2e-0000-4000-8000-00000000c33c";
  out["account"] = [this, y, stranger] {
    md::testing::Instance& x1 = *x1_;
    Seen seen;
    seen.push_back({call(x1, "account"), "{\"id\":*"});
    script("GET", "/devices", 500, json::object());
    seen.push_back({call(x1, "account"), "the server did not answer (*"});
    return seen;
  };
  out["sign_out"] = [this] {
    const json leaver = rig_.service().control("POST", "/_test/sim/accounts", {{"displayName", "Lee"}});
    md::testing::Instance& pc = linked("lees-pc", leaver);
    Seen seen;
    seen.push_back({call(pc, "sign_out"), "null"});
    seen.push_back({call(pc, "account"), "transport:not linked"});
    return seen;
  };
  out["username_check"] = [this, y, stranger] {
    md::testing::Instance& x1 = *x1_;
    rig_.service().control("POST", "/_test/accounts", {{"displayName", "Bo"}, {"username", "taken_one"}});
    Seen seen;
    seen.push_back({call(x1, "username_check", {{"name", "free_one"}}), "\"free\""});
    seen.push_back({call(x1, "username_check", {{"name", "taken_one"}}), "\"taken\""});
    seen.push_back({call(x1, "username_check", {{"name", "support"}}), "\"reserved\""});
    seen.push_back({call(x1, "username_check", {{"name", "Bad"}}), "\"invalid\""});
    seen.push_back({call(x1, "username_check", {{"name", "abc"}}), "\"short\""});
    for (const auto& [status, word] : std::vector<std::pair<int, std::string>>{
             {503, "offline"}, {429, "rate_limited"}, {404, "the server did not answer (*"}}) {
      script("GET", "/usernames/wxyz", status, json::object());
      seen.push_back({call(x1, "username_check", {{"name", "wxyz"}}), word});
    }
    return seen;
  };
  out["username_set"] = [this, y, stranger] {
    md::testing::Instance& x1 = *x1_;
    rig_.service().control("POST", "/_test/accounts", {{"displayName", "Bo"}, {"username", "taken_two"}});
    Seen seen;
    seen.push_back({call(x1, "username_set", {{"name", "xena_two"}}), "\"*"});
    seen.push_back({call(x1, "username_set", {{"name", "taken_two"}}), "username_taken"});
    seen.push_back({call(x1, "username_set", {{"name", "support"}}), "username_reserved"});
    for (const auto& [status, code, word] : std::vector<std::tuple<int, std::string, std::string>>{
             {400, "username_required", "username_required"},
             {400, "username_too_short", "username_too_short"},
             {400, "other", "the server did not answer (*"},
             {429, "", "rate_limited"},
             {500, "", "offline"}}) {
      script("PATCH", "/me", status, code.empty() ? json::object() : json{{"code", code}});
      seen.push_back({call(x1, "username_set", {{"name", "xena_three"}}), word});
    }
    return seen;
  };
  out["own_key_ask"] = [this, y, stranger] {
    md::testing::Instance& x1 = *x1_;
    Seen seen;
    seen.push_back({call(x1, "own_key_ask"), "false"});
    sim(x_, "profile_publish", {{"about", "hi"}, {"share", json::array()}});
    seen.push_back({call(x1, "own_key_ask"), "true"});
    return seen;
  };
  out["identity"] = [this, y, stranger] {
    md::testing::Instance& x1 = *x1_;
    Seen seen;
    seen.push_back({call(x1, "identity", {{"user", y}}), "{\"id\":*"});
    seen.push_back({call(x1, "identity", {{"user", "nobody"}}), "no_such_person"});
    return seen;
  };
  out["verified"] = [this, y, stranger] {
    md::testing::Instance& x1 = *x1_;
    Seen seen;
    seen.push_back({call(x1, "verified"), "{\"strict\":*"});
    return seen;
  };
  out["identity_verify"] = [this, y, stranger] {
    md::testing::Instance& x1 = *x1_;
    Seen seen;
    seen.push_back({call(x1, "identity_verify", {{"user", y}}), "\"ok\""});
    seen.push_back({call(x1, "identity_verify", {{"user", "nobody"}}), "no_such_person"});
    seen.push_back({call(x1, "identity_verify", {{"user", stranger}}), "no_key_yet"});
    return seen;
  };
  out["identity_unverify"] = [this, y, stranger] {
    md::testing::Instance& x1 = *x1_;
    Seen seen;
    seen.push_back({call(x1, "identity_unverify", {{"user", y}}), "null"});
    return seen;
  };
  out["identity_accept"] = [this, y, stranger] {
    md::testing::Instance& x1 = *x1_;
    zoe_changes_key();
    Seen seen;
    strict_set(x1, true);
    seen.push_back({call(x1, "identity_accept", {{"user", z_["userId"]}}), "strict_on"});
    strict_set(x1, false);
    seen.push_back({call(x1, "identity_accept", {{"user", z_["userId"]}}), "null"});
    return seen;
  };
  out["identity_scan"] = [this, y, stranger] {
    md::testing::Instance& x1 = *x1_;
    const json theirs = json::parse(call(*y1_, "identity", {{"user", x_["userId"]}}).text);
    const std::string digits = theirs["number"];
    std::string wrong = digits;
    wrong[5] = wrong[5] == '1' ? '2' : '1';
    const std::string own = x_["userId"];
    Seen seen;
    seen.push_back({scan_text(x1, y, "melvok-sn1:" + y + ":" + own + ":" + digits), "\"ok\""});
    seen.push_back({scan_text(x1, y, "melvok-sn1:" + y + ":" + own + ":" + wrong), "\"mismatch\""});
    seen.push_back({scan_text(x1, y, "melvok-sn1:" + own + ":" + y + ":" + digits), "\"other\""});
    seen.push_back({scan_text(x1, y, "https://example.org/"), "\"invalid\""});
    seen.push_back({call(x1, "identity_scan", {{"user", y}, {"width", 2049}, {"height", 1}, {"luma", ""}}), "\"nothing\""});
    seen.push_back({scan_text(x1, "nobody", "melvok-sn1:" + y + ":" + own + ":" + digits), "no_such_person"});
    seen.push_back({scan_text(x1, stranger, "melvok-sn1:" + y + ":" + own + ":" + digits), "no_key_yet"});
    return seen;
  };
  out["identity_scan_text"] = [this, y, stranger] {
    md::testing::Instance& x1 = *x1_;
    Seen seen;
    seen.push_back({call(x1, "identity_scan_text", {{"user", y}, {"text", "melvok-sn1:a:b:c"}}), "not here"});
    return seen;
  };
  return out;
}

}  // namespace

TEST_F(AccountReplies, EveryAnswerIsListedAndEveryListedAnswerHappens) {
  const json file = json::parse(fixture_text("replies-people.json"));
  const auto table = cases();
  for (const auto& [command, listed] : file.at("commands").items()) {
    auto it = table.find(command);
    // The file is shared with the other people commands; their cases live with them.
    if (it == table.end()) continue;
    SCOPED_TRACE(command);
    md::testing::replies_check(file, listed, it->second());
  }
  for (const auto& [command, run] : table) EXPECT_TRUE(file.at("commands").contains(command)) << command;
}

// The shapes, with the values that differ from run to run put in fixed form: ids by their
// role, the digits, the QR rows and the times.
TEST_F(AccountReplies, ShapesMatchTheirFixtures) {
  const std::string x = x_["userId"], y = y_["userId"];
  auto fixed = [&](std::string text) {
    for (const auto& [id, role] : std::vector<std::pair<std::string, std::string>>{
             {x, "00000000-0000-4000-8000-00000000000x"}, {y, "00000000-0000-4000-8000-00000000000y"}}) {
      for (std::size_t at = text.find(id); at != std::string::npos; at = text.find(id)) text.replace(at, id.size(), role);
    }
    return text;
  };
  ASSERT_TRUE(call(*x1_, "identity_verify", {{"user", y}}).ok);
  json sheet = json::parse(call(*x1_, "identity", {{"user", y}}).text);
  ASSERT_TRUE(sheet["number"].is_string() && sheet["rows"].is_array()) << sheet.dump();
  nlohmann::ordered_json ordered = nlohmann::ordered_json::parse(call(*x1_, "identity", {{"user", y}}).text);
  ordered["number"] = std::string(60, '0');
  ordered["rows"] = nlohmann::ordered_json::array({"1", "0"});
  ordered["verified_at"] = 1;
  EXPECT_EQ(fixed(ordered.dump()), fixture_text("identity.json"));

  nlohmann::ordered_json list = nlohmann::ordered_json::parse(call(*x1_, "verified").text);
  ASSERT_EQ(list["people"].size(), 1u) << list.dump();
  list["people"][0]["at"] = 1;
  EXPECT_EQ(fixed(list.dump()), fixture_text("verified.json"));

  const json me = {{"id", x}, {"displayName", "Xena"}, {"username", "xena"}, {"nameTone", 4},
                   {"privacy", {{"lastSeen", "contacts"}, {"photo", "everyone"}, {"about", "nobody"},
                                {"calls", "same"}, {"groups", "contacts"}, {"discovery", "everyone"}}},
                   {"pinSet", true}};
  const json devices = json::array({{{"id", "d-phone"}, {"name", "Phone"}, {"platform", "android"}, {"current", false},
                                     {"lastSeenAt", "2026-12-31T10:00:00Z"}},
                                    {{"id", "d-pc"}, {"name", ""}, {"platform", "linux"}, {"current", true},
                                     {"lastSeenAt", nullptr}}});
  auto view = md::people::account_view(me, devices, 4096);
  view["version"] = "0.0.0";
  view["build"] = 0;
  EXPECT_EQ(fixed(view.dump()), fixture_text("account.json"));
}
