// The lock commands through the gate and the dispatcher, with the codes in an in-memory key
// store and the manual clock: the throttle of wrong codes, the checks of the current code
// (never counted), the duress code and the refusals of the duress view, and the proof before
// the history leaves.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "base/clock.hpp"
#include "base/secrets.hpp"
#include "chat/chat_list.hpp"
#include "lock/lock.hpp"
#include "lock/lock_attempt.hpp"
#include "lock/lock_codes.hpp"
#include "lock/lock_view.hpp"
#include "service/fake_key_store.hpp"
#include "service/settings.hpp"
#include "support/command_harness.hpp"

using namespace melvok_desktop;
using namespace melvok_desktop::testing;

namespace {

constexpr const char* kCode = "2580";
constexpr const char* kDuress = "1470";

class LockCommands : public ::testing::Test {
 protected:
  LockCommands() {
    set_clock(clock_);
    h.services.keys = store.keys();
  }
  ~LockCommands() override {
    chat::duress_leave();
    set_clock(std::make_shared<SystemClock>());
  }

  // A lock code stored and the lock on and locked, as after a start.
  void locked_with_codes(bool duress = true) {
    ASSERT_TRUE(lock::lock_code_store(store.keys(), kEntryLockCode, kCode));
    if (duress) {
      ASSERT_TRUE(lock::lock_code_store(store.keys(), kEntryLockDuress, kDuress));
    }
    auto lock = h.state<lock::Lock>();
    std::lock_guard guard(lock->mutex);
    lock->fields.on = lock->fields.code_set = lock->fields.locked = true;
  }

  std::string try_code(const std::string& code) {
    auto out = h.call("lock_try", nlohmann::json{{"code", code}}.dump());
    return out.ok() ? out.body : "error " + out.error();
  }
  nlohmann::json view() { return h.call("lock_view").value(); }
  std::uint32_t failures() {
    auto lock = h.state<lock::Lock>();
    std::lock_guard guard(lock->mutex);
    return lock->fields.failures;
  }

  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(1'700'000'000'000, 1000);
  TempData data;
  Harness h;
  melvok_test::FakeKeyStore store;
};

TEST_F(LockCommands, FiveWrongCodesStartAWaitThatIsNotCounted) {
  locked_with_codes();
  for (int i = 1; i <= 4; ++i) {
    EXPECT_EQ(try_code("0000"), "false");
    EXPECT_EQ(failures(), static_cast<std::uint32_t>(i));
  }
  const auto before = view()["version"].get<std::uint64_t>();
  EXPECT_EQ(try_code("0000"), "false");
  EXPECT_EQ(failures(), 0u);
  EXPECT_EQ(view()["wait"], 30);
  EXPECT_EQ(view()["version"], before + 1) << "the wait's start is seen";

  // During the wait no code is checked, the right one neither, and nothing is counted.
  EXPECT_EQ(try_code("0000"), "error wait 30");
  clock_->advance(1000);
  EXPECT_EQ(try_code(kCode), "error wait 29");
  EXPECT_EQ(view()["wait"], 29);
  EXPECT_EQ(failures(), 0u);
  EXPECT_TRUE(view()["locked"].get<bool>());

  // A system time change does not end the wait.
  clock_->set_wall(1'800'000'000'000);
  EXPECT_EQ(try_code(kCode), "error wait 29");

  clock_->advance(29'000);
  EXPECT_EQ(view()["wait"], 0);
  EXPECT_EQ(try_code("0000"), "false");
  EXPECT_EQ(failures(), 1u) << "after the wait the count starts from 0";
  for (int i = 0; i < 4; ++i) EXPECT_EQ(try_code("0000"), "false");
  EXPECT_EQ(try_code("0000"), "error wait 30") << "five more wrong codes start another wait of the same length";
}

TEST_F(LockCommands, ARightCodeAfterWrongOnesResetsTheCount) {
  for (int wrong = 1; wrong <= 4; ++wrong) {
    store = melvok_test::FakeKeyStore();
    h.services.keys = store.keys();
    locked_with_codes();
    for (int i = 0; i < wrong; ++i) EXPECT_EQ(try_code("9999"), "false");
    EXPECT_EQ(try_code(kCode), "true") << wrong;
    EXPECT_EQ(failures(), 0u) << wrong;
    EXPECT_FALSE(view()["locked"].get<bool>());
    EXPECT_FALSE(chat::duress_active.load());
  }
}

TEST_F(LockCommands, TheCurrentCodeIsCheckedWithoutCounting) {
  locked_with_codes();
  ASSERT_EQ(try_code(kCode), "true");
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(h.call("lock_set", R"({"on":false,"current":"1111"})").error(), "wrong_code");
    EXPECT_EQ(h.call("lock_code", R"({"code":"3690","current":"1111"})").error(), "wrong_code");
  }
  EXPECT_EQ(h.call("lock_set", R"({"on":false})").error(), "wrong_code") << "no current code never passes";
  EXPECT_EQ(failures(), 0u);
  EXPECT_EQ(view()["wait"], 0);
  EXPECT_TRUE(store.get(kEntryLockCode).has_value()) << "a wrong current code keeps both codes";
  EXPECT_TRUE(store.get(kEntryLockDuress).has_value());

  EXPECT_EQ(h.call("lock_code", R"({"code":"1470","current":"2580"})").error(), "same_as_duress");
  EXPECT_EQ(h.call("lock_code", R"({"code":"12a4","current":"2580"})").error(), "bad_code");
  EXPECT_EQ(h.call("lock_set", R"({"after":120})").error(), "bad_time");
  EXPECT_EQ(view()["after"], 0);

  EXPECT_TRUE(h.call("lock_code", R"({"code":"3690","current":"2580"})").ok());
  auto off = h.call("lock_set", R"({"on":false,"current":"3690"})");
  ASSERT_TRUE(off.ok()) << off.body;
  const auto shown = off.value();
  EXPECT_EQ(shown["on"], false);
  EXPECT_EQ(shown["code_set"], false);
  EXPECT_EQ(shown["version"], view()["version"]);
  EXPECT_FALSE(store.get(kEntryLockCode).has_value());
  EXPECT_FALSE(store.get(kEntryLockDuress).has_value()) << "switching off removes the duress code too";
  EXPECT_FALSE(service::settings_load(data.dir()).lock_on);
}

TEST_F(LockCommands, TurningTheLockOnAndItsErrors) {
  EXPECT_EQ(h.call("lock_set", R"({"on":true})").error(), "no_code");
  EXPECT_EQ(h.call("duress_set", R"({"code":"1470"})").error(), "no_code");
  EXPECT_TRUE(h.call("duress_set", R"({"code":null})").ok()) << "removing no duress code is fine";
  ASSERT_TRUE(h.call("lock_code", R"({"code":"2580","current":null})").ok());
  EXPECT_EQ(store.get(kEntryLockCode)->size(), 48u);
  auto on = h.call("lock_set", R"({"on":true,"after":900})");
  ASSERT_TRUE(on.ok()) << on.body;
  EXPECT_EQ(on.value()["on"], true);
  EXPECT_EQ(on.value()["locked"], false);
  const auto saved = service::settings_load(data.dir());
  EXPECT_TRUE(saved.lock_on);
  EXPECT_EQ(saved.lock_after, 900u);

  EXPECT_EQ(h.call("duress_set", R"({"code":"2580"})").error(), "same_as_lock");
  EXPECT_EQ(h.call("duress_set", R"({"code":"12ab"})").error(), "bad_code");
  ASSERT_TRUE(h.call("duress_set", R"({"code":"1470"})").ok());
  EXPECT_EQ(store.get(kEntryLockDuress)->size(), 48u);
  EXPECT_EQ(h.call("lock_forgot").error(), "not_locked");
  EXPECT_TRUE(store.get(kEntryLockCode).has_value()) << "an open lock erases nothing";
}

TEST_F(LockCommands, TheDuressCodeOpensTheReducedViewAndTheLockCodeClosesIt) {
  locked_with_codes();
  EXPECT_EQ(h.call("news_wait", R"({"seen":0})").error(), "locked");
  EXPECT_EQ(try_code(kDuress), "true");
  EXPECT_TRUE(chat::duress_active.load());
  EXPECT_FALSE(view()["locked"].get<bool>());
  EXPECT_EQ(h.call("duress_view").body, R"({"set":false,"now":true,"visible":[]})");
  const std::pair<const char*, const char*> refused[] = {
      {"duress_set", R"({"code":"3690"})"},
      {"duress_visible_set", R"({"chats":[]})"},
      {"lock_code", R"({"code":"3690","current":"2580"})"},
      {"lock_set", R"({"on":false,"current":"2580"})"},
  };
  for (const auto& [name, body] : refused) EXPECT_EQ(h.call(name, body).error(), "not_now") << name;
  EXPECT_TRUE(store.get(kEntryLockCode).has_value());
  auto lock = h.state<lock::Lock>();
  EXPECT_EQ(lock::lock_prove(*lock, store.keys(), kCode, "unlock Melvok").error(), "duress");

  EXPECT_TRUE(lock::lock_now(*lock));
  EXPECT_EQ(try_code(kCode), "true");
  EXPECT_FALSE(chat::duress_active.load());
  EXPECT_TRUE(h.call("duress_set", R"({"code":"1471"})").ok());
}

TEST_F(LockCommands, TheProofBeforeTheHistoryLeaves) {
  auto lock = h.state<lock::Lock>();
  auto prove = [&](const std::string& code) {
    auto out = lock::lock_prove(*lock, store.keys(), code, "unlock Melvok");
    return out ? std::string("ok") : out.error();
  };
  EXPECT_EQ(prove(kCode), "lock_needed") << "the lock off: no system authentication here";
  locked_with_codes(false);
  EXPECT_EQ(prove(kCode), "lock");
  ASSERT_EQ(try_code(kCode), "true");
  EXPECT_EQ(prove(""), "lock_refused");
  EXPECT_EQ(prove(kCode), "ok");
  for (int i = 0; i < 5; ++i) EXPECT_EQ(prove("1111"), "lock_refused");
  EXPECT_EQ(prove(kCode), "wait 30") << "the proof shares the throttle";
  EXPECT_EQ(h.call("lock_system").error(), "no_system_auth");
}

}  // namespace

namespace {

// The page's fixtures of the lock view and the duress settings, open and in the duress view,
// compared byte for byte with what the commands answer.
TEST_F(LockCommands, ViewsMatchThePageFixtures) {
  store.put(kEntryStorageKey, std::string(64, 'c'));
  const std::string chat = "0f3c2a1e-7b4d-4c9a-9e21-5d6f7a8b9c0d";
  ASSERT_TRUE(h.call("lock_code", R"({"code":"2580"})").ok());
  ASSERT_TRUE(h.call("lock_set", R"({"on":true,"after":60})").ok());
  ASSERT_TRUE(h.call("duress_set", R"({"code":"1470"})").ok());
  ASSERT_TRUE(h.call("duress_visible_set", nlohmann::json{{"chats", {chat, "not-an-id", chat + "x"}}}.dump()).ok());

  std::map<std::string, std::string> lock_views, duress_views;
  lock_views["open"] = h.call("lock_view").body;
  duress_views["open"] = h.call("duress_view").body;
  ASSERT_TRUE(lock::lock_now(*h.state<lock::Lock>()));
  ASSERT_EQ(try_code(kDuress), "true");
  lock_views["duress"] = h.call("lock_view").body;
  duress_views["duress"] = h.call("duress_view").body;

  for (const auto& [file, got] : {std::pair{"lock_view.json", lock_views}, std::pair{"duress_view.json", duress_views}}) {
    std::ifstream in(std::string(MELVOK_SOURCE_DIR) + "/tests/fixtures/page/" + file);
    ASSERT_TRUE(in) << file;
    const auto fixture = nlohmann::json::parse(in);
    for (const char* state : {"open", "duress"}) {
      EXPECT_EQ(got.at(state), fixture.at(state).get<std::string>()) << file << " " << state;
    }
  }
}

}  // namespace
