// A computer linked to a simulated phone, with real chats: while the lock holds (switched on,
// after a restart, after the window was away, after the computer slept) every command but the
// lock screen's own is refused with "locked", and those carry nothing of the chats; the lock
// code opens it and the commands pass again.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "app/command_table.hpp"
#include "app/tick_watch.hpp"
#include "base/clock.hpp"
#include "live/live.hpp"
#include "lock/lock.hpp"
#include "live/ports.hpp"
#include "messages/history_file.hpp"
#include "messages/messenger.hpp"
#include "service/devservice_process.hpp"
#include "support/instance_rig.hpp"

namespace md = melvok_desktop;
using md::testing::Instance;
using nlohmann::json;

namespace {

constexpr const char* kMarkerText = "lock-marker-text-53a1";
constexpr const char* kMarkerTitle = "Lock marker group 8d2e";

const std::set<std::string> kLetThrough = {"lock_try", "lock_view", "lock_wait", "lock_system", "lock_forgot", "clock",
                                           "ui_lang",  "ui_report", "app_build", "window_drag", "test_do",    "test_run"};

class LockGate : public ::testing::Test {
 protected:
  void SetUp() override {
    sam_ = rig_.service().control("POST", "/_test/sim/accounts", {{"displayName", "Sam"}});
    const json ada = rig_.service().control("POST", "/_test/sim/accounts", {{"displayName", "Ada"}});
    direct_ = sim("chats", {{"kind", "direct"}, {"memberIds", {ada["userId"]}}})["id"];
    group_ = sim("chats", {{"kind", "group"}, {"memberIds", {ada["userId"]}}, {"title", kMarkerTitle}})["id"];
    sim("send", {{"chat", direct_}, {"text", kMarkerText}});
  }

  json sim(const std::string& what, const json& body) {
    return rig_.sim(sam_["deviceId"], what, body);
  }

  // Every command outside the twelve is refused; the twelve answer without chat data.
  void all_refused(Instance& pc, const char* when) {
    SCOPED_TRACE(when);
    ASSERT_TRUE(pc.call("lock_view").value()["locked"].get<bool>());
    std::size_t refused = 0;
    for (const md::commands::Command* row : md::app::command_table()) {
      const std::string name(row->name);
      if (kLetThrough.contains(name)) continue;
      EXPECT_EQ(pc.call(name, "{}").error(), "locked") << name;
      ++refused;
    }
    EXPECT_GT(refused, 100u);
    for (const std::string& name : kLetThrough) {
      if (name == "lock_forgot") continue;  // it would sign the computer out
      const std::string body = name == "lock_wait" ? R"({"seen":0})" : "{}";
      const std::string reply = pc.call(name, body).body;
      for (const std::string& secret : {std::string(kMarkerText), std::string(kMarkerTitle), direct_, group_}) {
        EXPECT_EQ(reply.find(secret), std::string::npos) << name << ": " << reply;
      }
    }
  }

  void opens_with_the_code(Instance& pc) {
    EXPECT_EQ(pc.call("lock_try", R"({"code":"0000"})").body, "false");
    EXPECT_EQ(pc.call("lock_try", R"({"code":"4826"})").body, "true");
    EXPECT_FALSE(pc.call("lock_view").value()["locked"].get<bool>());
    EXPECT_TRUE(pc.call("transfer_state", R"({"key":"m1/0"})").ok());
    EXPECT_NE(pc.call("link_poll").error(), "locked");
  }

  md::testing::Rig rig_;
  json sam_;
  std::string direct_, group_;
};

}  // namespace

TEST_F(LockGate, EveryWayOfLockingRefusesAllButTheLockScreen) {
  Instance& pc = rig_.add("pc", {.workers = 4, .live = false});
  ASSERT_TRUE(rig_.link_to_phone(pc, sam_["deviceId"]));
  sim("step", json::object());
  ASSERT_TRUE(pc.services().ports->round());
  {
    // The computer holds the chats: their title and message are there to leak.
    auto messenger = pc.state<md::messages::Messenger>();
    auto held = md::messages::messenger_lock(*messenger);
    auto history = md::messages::history_load(pc.layout(), pc.keys(), messenger->history);
    ASSERT_TRUE(history) << history.error();
    const std::string text = history->dump();
    ASSERT_NE(text.find(kMarkerText), std::string::npos);
    ASSERT_NE(text.find(direct_), std::string::npos);
  }

  ASSERT_TRUE(pc.call("lock_code", R"({"code":"4826"})").ok());
  ASSERT_TRUE(pc.call("lock_set", R"({"on":true,"after":0})").ok());
  ASSERT_EQ(pc.call("lock_now").body, "true");
  all_refused(pc, "locked now");
  opens_with_the_code(pc);

  pc.restart();
  all_refused(pc, "after a restart");
  opens_with_the_code(pc);

  // Away with the delay "at once": the lock closes after ten seconds, not nine.
  auto lock = pc.state<md::lock::Lock>();
  auto live = pc.state<md::live::Live>();
  const std::int64_t wall = md::clock().wall_ms();
  const std::int64_t mono = md::clock().steady_ms();
  {
    std::lock_guard guard(lock->mutex);
    lock->fields.away_since = mono;
  }
  md::TickWatch idle(wall, mono + 8'000);
  EXPECT_FALSE(idle.tick(wall + 1'000, mono + 9'000, false, false, *lock, *live));
  EXPECT_FALSE(pc.call("lock_view").value()["locked"].get<bool>());
  EXPECT_TRUE(idle.tick(wall + 2'000, mono + 10'000, false, false, *lock, *live));
  all_refused(pc, "after the window was away");
  opens_with_the_code(pc);

  // A sleep of 21 seconds locks, the window focused and the delay long.
  ASSERT_TRUE(pc.call("lock_set", R"({"after":3600})").ok());
  md::TickWatch slept(wall, mono);
  EXPECT_TRUE(slept.tick(wall + 22'000, mono + 1'000, true, false, *lock, *live));
  all_refused(pc, "after a sleep");
  opens_with_the_code(pc);
}
