// Safety numbers between two accounts' computers: account X with two linked computers, account
// Y with one, each account with its simulated phone, in one direct chat. The numbers agree,
// a scanned picture of the other side's code verifies, the decision reaches X's second
// computer (and a decision with other digits does not), and a reinstalled phone of Y turns
// the key "changed" until it is accepted or verified again (Y then has only its phone: a
// computer of Y still holding the old account key would keep the phone out of the chat).
#include <gtest/gtest.h>

#include <functional>

#include "live/ports.hpp"
#include "melvok-crypto/lib/store/state.hpp"
#include "messages/base64.hpp"
#include "messages/messenger.hpp"
#include "people/qr/qr.hpp"
#include "qr_picture.hpp"
#include "service/devservice_process.hpp"
#include "support/instance_rig.hpp"
#include "support/two_phones.hpp"

namespace md = melvok_desktop;
using nlohmann::json;

namespace {

class SafetyNumbers : public md::testing::TwoPhones {
 protected:
  SafetyNumbers() : TwoPhones("Xena", "Yann") {}

  static json identity(md::testing::Instance& pc, const json& of) {
    auto outcome = pc.call("identity", json{{"user", of["userId"]}}.dump());
    EXPECT_TRUE(outcome.ok()) << pc.name() << ": " << outcome.error();
    return outcome.ok() ? outcome.value() : json::object();
  }

  // The person's identity after rounds until `wanted` holds (a few rounds at most).
  json identity_when(md::testing::Instance& pc, const json& of, const std::function<bool(const json&)>& wanted) {
    json last;
    for (int i = 0; i < 8; ++i) {
      last = identity(pc, of);
      if (wanted(last)) return last;
      rounds(pc, 1);
    }
    ADD_FAILURE() << pc.name() << ": never got there: " << last.dump();
    return last;
  }

  static std::string scan(md::testing::Instance& pc, const json& of, const json& rows) {
    const auto picture = melvok_test::qr_picture(rows.get<md::people::QrRows>(), 4);
    auto outcome = pc.call("identity_scan", json{{"user", of["userId"]},
                                                  {"width", picture.width},
                                                  {"height", picture.height},
                                                  {"luma", md::messages::base64_text(picture.luma)}}
                                                .dump());
    EXPECT_TRUE(outcome.ok()) << pc.name() << ": " << outcome.error();
    return outcome.ok() ? outcome.value().get<std::string>() : std::string("?");
  }

  static json verified_ids(md::testing::Instance& pc) {
    auto outcome = pc.call("verified");
    EXPECT_TRUE(outcome.ok()) << outcome.error();
    json ids = json::array();
    const json reply = outcome.value();
    for (const json& p : reply["people"]) ids.push_back(p["id"]);
    return ids;
  }

  // Sets the crypto state's strict switch as the chat settings do (saved with the state).
  static void strict_set(md::testing::Instance& pc, bool on) {
    auto messenger = pc.state<md::messages::Messenger>();
    auto held = md::messages::messenger_lock(*messenger);
    auto opened = md::messages::crypto_open(held, pc.layout(), pc.keys());
    ASSERT_TRUE(opened) << opened.error();
    auto guard = melvok_crypto::state_lock(opened->crypto);
    guard.app().strict = on;
    ASSERT_TRUE(melvok_crypto::state_save(guard));
  }

  // A verification decision as X's phone posts it into the self chat.
  void phone_decides(const std::string& digits, std::int64_t t) {
    const json decision = {{"op", "verify"}, {"id", y_["userId"]}, {"t", t}, {"at", t}, {"sn", digits}};
    sim(x_, "send", {{"chat", "self"}, {"kind", "sync"}, {"body", {{"v", 1}, {"type", "sync"}, {"sync", decision}}}});
  }

  json& x_ = first_;
  json& y_ = second_;
};

}  // namespace

TEST_F(SafetyNumbers, BothSidesAgreeAScanVerifiesAndTheDecisionReachesTheOtherComputer) {
  md::testing::Instance& x1 = linked("xena-pc", x_);
  md::testing::Instance& x2 = linked("xena-laptop", x_);
  md::testing::Instance& y1 = linked("yann-pc", y_);
  // Y writes first, so X's computers learn Y's name from the service.
  sim(y_, "send", {{"chat", direct_}, {"text", "hello from Yann"}});
  rounds(x1, 2);
  rounds(x2, 2);

  const json seen_by_x = identity_when(x1, y_, [](const json& r) { return r["number"].is_string(); });
  const json seen_by_y = identity_when(y1, x_, [](const json& r) { return r["number"].is_string(); });
  const json seen_by_x2 = identity_when(x2, y_, [](const json& r) { return r["number"].is_string(); });
  ASSERT_TRUE(seen_by_x["number"].is_string()) << seen_by_x.dump();
  const std::string digits = seen_by_x["number"];
  EXPECT_EQ(digits.size(), 60u);
  EXPECT_EQ(seen_by_y["number"], digits) << "both accounts compute the same digits";
  EXPECT_EQ(seen_by_x2["number"], digits);
  EXPECT_EQ(seen_by_x["state"], "unverified");
  EXPECT_EQ(seen_by_x["name"], "Yann");
  EXPECT_TRUE(seen_by_x["verified_at"].is_null());
  EXPECT_FALSE(seen_by_x["strict"]);

  // X's own code, scanned back by X, names X first: "other"; Y's code verifies.
  EXPECT_EQ(scan(x1, y_, seen_by_x["rows"]), "other");
  EXPECT_EQ(identity(x1, y_)["state"], "unverified");
  EXPECT_EQ(scan(x1, y_, seen_by_y["rows"]), "ok");
  const json after_scan = identity(x1, y_);
  EXPECT_EQ(after_scan["state"], "verified");
  EXPECT_TRUE(after_scan["verified_at"].is_number_integer());
  EXPECT_EQ(verified_ids(x1), json::array({y_["userId"]}));

  // X's second computer takes the decision: its own number equals the one sent.
  const json on_x2 = identity_when(x2, y_, [](const json& r) { return r["state"] == "verified"; });
  EXPECT_EQ(on_x2["verified_at"], after_scan["verified_at"]);

  // The removal travels too.
  auto removed = x1.call("identity_unverify", json{{"user", y_["userId"]}}.dump());
  ASSERT_TRUE(removed.ok()) << removed.error();
  EXPECT_TRUE(identity(x1, y_)["verified_at"].is_null());
  EXPECT_EQ(verified_ids(x1), json::array());
  identity_when(x2, y_, [](const json& r) { return r["state"] == "unverified"; });

  // A decision with other digits from X's phone is not applied; with X's digits it is.
  std::string wrong = digits;
  wrong[0] = wrong[0] == '0' ? '1' : '0';
  const std::int64_t later = after_scan["verified_at"].get<std::int64_t>() + 60'000;
  phone_decides(wrong, later);
  rounds(x2, 3);
  EXPECT_EQ(identity(x2, y_)["state"], "unverified") << "other digits change nothing";
  phone_decides(digits, later + 1);
  const json by_phone = identity_when(x2, y_, [](const json& r) { return r["state"] == "verified"; });
  EXPECT_EQ(by_phone["verified_at"], later + 1);

}

TEST_F(SafetyNumbers, AReinstalledPhoneTurnsTheKeyChangedUntilAcceptedOrVerified) {
  md::testing::Instance& x1 = linked("xena-pc", x_);
  sim(y_, "step", json::object());
  sim(y_, "send", {{"chat", direct_}, {"text", "hello from Yann"}});
  rounds(x1, 2);
  const json before = identity_when(x1, y_, [](const json& r) { return r["number"].is_string(); });
  const std::string digits = before["number"];
  // Y reinstalls its phone and writes to X: the key X pinned is gone.
  auto verify_again = x1.call("identity_verify", json{{"user", y_["userId"]}}.dump());
  ASSERT_TRUE(verify_again.ok()) << verify_again.error();
  EXPECT_EQ(verify_again.value(), "ok");
  sim(y_, "identity_reset", json::object());
  // The reinstalled phone is added back to the chat by the others' devices, then writes.
  bool sent = false;
  for (int i = 0; i < 6 && !sent; ++i) {
    sim(x_, "step", json::object());
    sim(y_, "step", json::object());
    try {
      sim(y_, "send", {{"chat", direct_}, {"text", "new phone, same Yann"}});
      sent = true;
    } catch (const std::exception&) {
      rounds(x1, 1);
    }
  }
  ASSERT_TRUE(sent) << "the reinstalled phone never got back into the chat";
  const json changed = identity_when(x1, y_, [](const json& r) { return r["state"] == "changed"; });
  EXPECT_NE(changed["number"], digits) << "the number follows the new key";
  EXPECT_EQ(verified_ids(x1), json::array()) << "a changed key is not listed as verified";
  auto view = x1.call("chat_open", json{{"conversation", direct_}}.dump());
  ASSERT_TRUE(view.ok()) << view.error();
  bool held_y = false;
  const json bar = view.value()["identity"];
  for (const json& p : bar["held"]) held_y = held_y || (p["id"] == y_["userId"] && p["changed"] == true);
  EXPECT_TRUE(held_y) << "the chat view's identity bar holds Y: " << bar.dump();

  // Strict verification keeps the changed key from being accepted.
  strict_set(x1, true);
  EXPECT_TRUE(identity(x1, y_)["strict"]);
  EXPECT_EQ(x1.call("identity_accept", json{{"user", y_["userId"]}}.dump()).error(), "strict_on");
  EXPECT_EQ(identity(x1, y_)["state"], "changed");
  strict_set(x1, false);
  auto accepted = x1.call("identity_accept", json{{"user", y_["userId"]}}.dump());
  ASSERT_TRUE(accepted.ok()) << accepted.error();
  EXPECT_TRUE(accepted.value().is_null());
  EXPECT_EQ(identity(x1, y_)["state"], "unverified");
  auto verified_new = x1.call("identity_verify", json{{"user", y_["userId"]}}.dump());
  ASSERT_TRUE(verified_new.ok()) << verified_new.error();
  EXPECT_EQ(identity(x1, y_)["state"], "verified");
}

TEST_F(SafetyNumbers, WithoutAPinThereIsNoNumberAndNothingToVerify) {
  md::testing::Instance& x1 = linked("xena-pc", x_);
  const json stranger = rig_.service().control("POST", "/_test/sim/accounts", {{"displayName", "Zed"}});
  const json sheet = identity(x1, stranger);
  EXPECT_EQ(sheet["state"], "unknown");
  EXPECT_TRUE(sheet["number"].is_null());
  EXPECT_TRUE(sheet["rows"].is_null());
  EXPECT_EQ(sheet["name"], "Melvok user");
  EXPECT_EQ(x1.call("identity_verify", json{{"user", stranger["userId"]}}.dump()).error(), "no_key_yet");
  EXPECT_EQ(x1.call("identity", json{{"user", "not-a-user"}}.dump()).error(), "no_such_person");
  EXPECT_EQ(x1.call("identity_verify", json{{"user", "not-a-user"}}.dump()).error(), "no_such_person");
  EXPECT_EQ(x1.call("identity_scan_text", json{{"user", stranger["userId"]}, {"text", "melvok-sn1:a:b:c"}}.dump()).error(),
            "not here");
  auto unverify = x1.call("identity_unverify", json{{"user", stranger["userId"]}}.dump());
  ASSERT_TRUE(unverify.ok()) << unverify.error();
  EXPECT_TRUE(unverify.value().is_null());
  auto accept = x1.call("identity_accept", json{{"user", stranger["userId"]}}.dump());
  ASSERT_TRUE(accept.ok()) << accept.error();
  EXPECT_TRUE(accept.value().is_null());

  // Pictures past the bounds, bad Base64 and pictures without a code answer "nothing".
  struct Case {
    const char* what;
    std::uint64_t width, height;
    std::string luma;
  };
  const Case cases[] = {
      {"too wide", 2049, 30, md::messages::base64_text(std::vector<std::uint8_t>(30 * 2049, 255))},
      {"too long a text", 30, 30, std::string(5'592'414, 'A')},
      {"not Base64", 30, 30, "***"},
      {"no code", 30, 30, md::messages::base64_text(std::vector<std::uint8_t>(900, 255))},
      {"a size that does not match", 31, 30, md::messages::base64_text(std::vector<std::uint8_t>(900, 255))},
  };
  for (const Case& c : cases) {
    auto outcome = x1.call("identity_scan", json{{"user", stranger["userId"]}, {"width", c.width},
                                                 {"height", c.height}, {"luma", c.luma}}
                                                .dump());
    ASSERT_TRUE(outcome.ok()) << c.what << ": " << outcome.error();
    EXPECT_EQ(outcome.value(), "nothing") << c.what;
  }
}
