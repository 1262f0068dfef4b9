// The account, the user name, the own profile-key ask and the sign-out of a computer linked
// to a simulated phone, through the real dispatcher against the development service.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "base/secrets.hpp"
#include "live/ports.hpp"
#include "people/username.hpp"
#include "service/devservice_process.hpp"
#include "service/rest.hpp"
#include "support/instance_rig.hpp"

namespace md = melvok_desktop;
using nlohmann::json;

namespace {

using md::testing::rounds;

// Tests act from two sides: control requests set up accounts and answers at the service, while
// calls on the linked computer run the code under test. What the computer really sent is then read
// back from the service's request log.
class AccountRig : public ::testing::Test {
 protected:
  // The hour gate belongs to the process, not to an instance, so an ask made in an earlier test
  // would otherwise silence the one here. The answer kept in ada_ supplies the userId and deviceId
  // used later, so the account must exist before linked() or sim() is called.
  void SetUp() override {
    md::people::test_hooks::own_key_ask_gate_reset();
    ada_ = rig_.service().control("POST", "/_test/sim/accounts",
                                  {{"displayName", "Ada"}, {"username", "ada_l"}, {"deviceName", "Ada's phone"}});
  }
  void TearDown() override { md::people::test_hooks::own_key_ask_gate_reset(); }

  json sim(const std::string& what, const json& body) { return rig_.sim(ada_["deviceId"], what, body); }

  // Links a computer to Ada's phone. The reference points into the rig, so it must not outlive the
  // fixture.
  md::testing::Instance& linked() { return rig_.add_linked("adas-pc", ada_["deviceId"]); }

  // How many requests of `method` to the path below the API base reached the service.
  int requests(const std::string& method, const std::string& path) {
    int n = 0;
    // Reads the log afresh on each call and counts exact matches of method and path. Requests made
    // earlier in the test are included, so a test whose setup may have sent some compares with a
    // count taken before.
    const json log = rig_.service().control("GET", "/_test/requests");
    for (const json& r : log["requests"]) {
      if (r["method"] == method && r["path"] == "/api/v1" + path) ++n;
    }

    return n;
  }

  // The same once it reaches `want`, or after two seconds: the service logs a request as it
  // finishes answering it, so the log may lag the answer a little.
  int requests_reach(const std::string& method, const std::string& path, int want) {
    int n = requests(method, path);
    // At most 100 waits of 20 ms, which is the two seconds. The last count is returned even if it
    // is above or below `want`, so the caller's comparison still catches too many or too few.
    for (int i = 0; i < 100 && n < want; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      n = requests(method, path);
    }
    return n;
  }

  // Sets the status and body that the service gives for this method and path. The tests call it
  // right before the request it is meant for.
  void script(const std::string& method, const std::string& path, int status, const json& body) {
    rig_.service().control("POST", "/_test/script",
                           {{"path", "/api/v1" + path}, {"method", method}, {"status", status}, {"body", body}});
  }

  md::testing::Rig rig_;
  json ada_;
};

}  // namespace

TEST_F(AccountRig, AccountShowsTheRecordDevicesPrivacyAndKeptBytes) {
  md::testing::Instance& pc = linked();
  // Sets the words directly at the service, which lets the test store one that the view must
  // refuse.
  rig_.service().control("POST", "/_test/people/privacy",
                         {{"userId", ada_["userId"]}, {"privacy", {{"lastSeen", "contacts"}, {"photo", "EVERYONE"}}}});
  auto outcome = pc.call("account");
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  const json view = outcome.value();
  EXPECT_EQ(view["id"], ada_["userId"]);
  EXPECT_EQ(view["name"], "Ada");
  EXPECT_EQ(view["username"], "ada_l");
  // The test does not choose the tone, so only its type can be checked.
  EXPECT_TRUE(view["tone"].is_number_integer());
  // The phone and the linked computer. The assertion stops the test here, as the loop below means
  // little with another number of rows.
  ASSERT_EQ(view["devices"].size(), 2u) << view.dump();
  // Counting the marked rows catches both no mark and two marks, which checking the rows one by
  // one would miss.
  int current = 0;
  for (const json& d : view["devices"]) {
    if (d["current"] == true) {
      ++current;
      EXPECT_NE(d["name"], "Ada's phone");
    } else {
      EXPECT_EQ(d["name"], "Ada's phone");
      EXPECT_EQ(d["id"], ada_["deviceId"]);
    }
  }
  EXPECT_EQ(current, 1) << "the computer that asks is marked";
  EXPECT_EQ(view["privacy"]["lastSeen"], "contacts");
  EXPECT_TRUE(view["privacy"]["photo"].is_null()) << "a word in capitals is not a word";
  EXPECT_EQ(view["pin_set"], false);
  EXPECT_EQ(view["version"], std::string(md::service::app_version()));
  EXPECT_EQ(view["build"], md::service::app_build());
  // file_size throws for a missing file, so its presence is asserted first.
  ASSERT_TRUE(std::filesystem::exists(pc.layout().root() / "history.sealed"));
  // A lower bound, because kept_bytes covers the whole data folder and the sealed history is just
  // one of the files in it.
  EXPECT_GE(view["kept_bytes"].get<std::uint64_t>(), std::filesystem::file_size(pc.layout().root() / "history.sealed"));

  // A refused device list fails the whole call with the status in the text. This differs from a
  // successful answer that is not a list, which gives a view with no rows.
  script("GET", "/devices", 500, json::object());
  auto refused = pc.call("account");
  EXPECT_EQ(refused.error(), "the server did not answer (500)");
}

TEST_F(AccountRig, UserNameCheckAsksOnlyForNamesThatKeepTheRule) {
  md::testing::Instance& pc = linked();
  // A second account has to own this name for the service to call it taken.
  rig_.service().control("POST", "/_test/accounts", {{"displayName", "Bo"}, {"username", "taken_one"}});
  struct Case {
    std::string name;
    std::string word;  // a reply, or "!" and the error
  };
  // Names that break the rule are "invalid" and a valid name of three letters is "short", both
  // settled without a request. The account's own name, ada_l, counts as "free" although it is in
  // use.
  const Case cases[] = {
      {"", "invalid"},           {"9abc", "invalid"},       {"_abc", "invalid"}, {"Abcd", "invalid"},
      {"ab.c", "invalid"},       {std::string(33, 'a'), "invalid"},          {"abc", "short"},
      {"abcd", "free"},          {"ada_l", "free"},         {"taken_one", "taken"}, {"admin", "reserved"},
  };
  for (const Case& c : cases) {
    auto outcome = pc.call("username_check", json{{"name", c.name}}.dump());
    ASSERT_TRUE(outcome.ok()) << c.name << ": " << outcome.error();
    EXPECT_EQ(outcome.value(), c.word) << c.name;
  }
  // Waits until the log shows the name that was asked. The two names checked next come earlier in
  // the table, so their zero counts are read from a log that has already moved past them.
  EXPECT_EQ(requests_reach("GET", "/usernames/abcd", 1), 1);
  EXPECT_EQ(requests("GET", "/usernames/abc"), 0) << "a short name is not asked";
  EXPECT_EQ(requests("GET", "/usernames/9abc"), 0) << "an invalid name is not asked";

  struct Scripted {
    int status;
    json body;
    std::string error;  // empty: the reply "word"
    std::string word;
  };
  // "available": true decides alone, even beside "valid": false. When a name is not available, an
  // explicit "valid": false makes it "reserved", and without that it is "taken". Both 403 and 429
  // mean too many requests, 503 reads as offline, and another status is named in the error.
  const Scripted scripted[] = {
      {200, {{"available", true}, {"valid", false}}, "", "free"},
      {200, {{"available", false}}, "", "taken"},
      {200, {{"available", false}, {"valid", false}}, "", "reserved"},
      {403, json::object(), "rate_limited", ""},
      {429, json::object(), "rate_limited", ""},
      {503, json::object(), "offline", ""},
      {418, json::object(), "the server did not answer (418)", ""},
  };
  for (const Scripted& s : scripted) {
    // The name keeps the rule and has four letters, so the check gets as far as the service and
    // meets the scripted answer.
    script("GET", "/usernames/wxyz", s.status, s.body);
    auto outcome = pc.call("username_check", json{{"name", "wxyz"}}.dump());
    if (s.error.empty()) {
      ASSERT_TRUE(outcome.ok()) << s.status << ": " << outcome.error();
      EXPECT_EQ(outcome.value(), s.word) << s.body.dump();
    } else {
      EXPECT_EQ(outcome.error(), s.error) << s.status;
    }
  }
}

TEST_F(AccountRig, UserNameSetTakesTheServicesAnswer) {
  md::testing::Instance& pc = linked();
  rig_.service().control("POST", "/_test/accounts", {{"displayName", "Bo"}, {"username", "taken_one"}});
  auto set = pc.call("username_set", json{{"name", "ada_new"}}.dump());
  ASSERT_TRUE(set.ok()) << set.error();
  EXPECT_EQ(set.value(), "ada_new");
  // Reads the account again, which shows that the service stored the name and that the reply was
  // not just an echo.
  EXPECT_EQ(pc.call("account").value()["username"], "ada_new");
  // When setting a name, taken and reserved are errors. In the check they are ordinary replies.
  EXPECT_EQ(pc.call("username_set", json{{"name", "taken_one"}}.dump()).error(), "username_taken");
  EXPECT_EQ(pc.call("username_set", json{{"name", "admin"}}.dump()).error(), "username_reserved");

  struct Scripted {
    int status;
    json body;
    std::string error;
    std::string reply;
  };
  // The call always asks for ada_y. A name in the answer wins if it keeps the rule, so ada_z is
  // returned; ADA_X breaks the rule and an empty body has no name, so both fall back to ada_y. A
  // 400 passes on a code it knows, and an unknown code gives the general text with the status.
  const Scripted scripted[] = {
      {200, {{"username", "ADA_X"}}, "", "ada_y"},
      {200, json::object(), "", "ada_y"},
      {200, {{"username", "ada_z"}}, "", "ada_z"},
      {400, {{"code", "username_too_short"}}, "username_too_short", ""},
      {400, {{"code", "something_else"}}, "the server did not answer (400)", ""},
      {429, json::object(), "rate_limited", ""},
      {502, json::object(), "offline", ""},
  };
  for (const Scripted& s : scripted) {
    script("PATCH", "/me", s.status, s.body);
    auto outcome = pc.call("username_set", json{{"name", "ada_y"}}.dump());
    if (s.error.empty()) {
      ASSERT_TRUE(outcome.ok()) << s.body.dump() << ": " << outcome.error();
      EXPECT_EQ(outcome.value(), s.reply) << s.body.dump();
    } else {
      EXPECT_EQ(outcome.error(), s.error) << s.status << " " << s.body.dump();
    }
  }
}

TEST_F(AccountRig, OwnKeyAskGoesOnceWhenTheServiceNamesANewerKey) {
  md::testing::Instance& pc = linked();
  // Counts the profile envelopes waiting for the phone, which shows whether an ask was really sent
  // and not just what the call replied.
  auto profile_asks = [&] {
    int n = 0;
    const json queue =
        rig_.service().control("GET", "/_test/envelopes?deviceId=" + ada_["deviceId"].get<std::string>())["envelopes"];
    for (const json& e : queue) n += e["kind"] == "profile" ? 1 : 0;
    return n;
  };
  // A failed call is reported here and then counts as false, so the checks below can treat the
  // result as a plain yes or no.
  auto ask = [&] {
    auto outcome = pc.call("own_key_ask");
    EXPECT_TRUE(outcome.ok()) << outcome.error();
    return outcome.ok() && outcome.value() == true;
  };
  // This false must not use up the hour: the ask further down succeeds with no reset of the gate
  // in between.
  EXPECT_FALSE(ask()) << "the account has no profile key yet";
  // The phone makes its key but hands it to nobody.
  const json published = sim("profile_publish", {{"about", "hello"}, {"share", json::array()}});
  ASSERT_EQ(published["keyVersion"], 1);
  // Taken before the ask, so profile envelopes already in the queue do not disturb the comparison.
  const int before = profile_asks();
  EXPECT_TRUE(ask());
  EXPECT_EQ(profile_asks(), before + 1);
  EXPECT_FALSE(ask()) << "within the hour";
  EXPECT_EQ(profile_asks(), before + 1);

  script("GET", "/me", 500, json::object());
  // Without this reset the closed gate alone would give false, and the scripted 500 would not be
  // tested.
  md::people::test_hooks::own_key_ask_gate_reset();
  EXPECT_FALSE(ask()) << "another status replies false";
  EXPECT_EQ(profile_asks(), before + 1);
}

TEST_F(AccountRig, SignOutLogsOutOnceAndLeavesNothingBehind) {
  md::testing::Instance& pc = linked();
  const auto root = pc.layout().root();
  // Puts a file into each folder, so that sign-out has to remove folders with content and not just
  // empty ones.
  for (const char* folder : {"files", "tmp", "avatars"}) {
    std::filesystem::create_directories(root / folder);
    std::ofstream(root / folder / "kept.bin") << "bytes";
  }
  // Taken before sign-out, so the entries can be looked up afterwards in the same store and
  // context.
  const md::service::KeyStore keys = pc.keys();
  // The session must exist first, or finding it gone later would prove nothing.
  ASSERT_TRUE(keys.get(keys.context, md::kEntrySession).value().has_value());
  const int logouts = requests("POST", "/auth/logout");

  auto out = pc.call("sign_out");
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_TRUE(out.value().is_null());
  // One more than before: the logout reaches the service, and it is sent a single time.
  EXPECT_EQ(requests_reach("POST", "/auth/logout", logouts + 1), logouts + 1);
  for (const char* gone : {"files", "tmp", "avatars", "history.sealed", "core"}) {
    // symlink_status looks at the entry itself. Plain exists would follow a link, and a dangling
    // one left behind would pass as gone.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(root / gone))) << gone;
  }
  for (const char* entry : {md::kEntrySession, md::kEntryStorageKey, md::kEntryVaultKey, md::kEntryLockCode,
                            md::kEntryLockDuress}) {
    auto read = keys.get(keys.context, entry);
    // A read that fails is not the same as an entry that is gone, so the read has to succeed
    // before the missing value counts.
    ASSERT_TRUE(read) << read.error();
    EXPECT_FALSE(read->has_value()) << entry;
  }
  EXPECT_EQ(pc.call("account").error(), "not linked");
  // Unlinked, a second sign-out sends nothing and still answers null.
  auto again = pc.call("sign_out");
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(requests("POST", "/auth/logout"), logouts + 1);
}
