// The first rounds of a computer linked to a simulated phone, through the instance rig: the
// phone adds the computer to its chats, the rounds take the Welcomes, the reconcile pass asks
// again for a chat whose Welcome never came and the phone adds the computer there too, and
// then what the phone and Ada write reaches the computer's rounds.
#include <gtest/gtest.h>

#include <set>

#include "app/setup.hpp"
#include "messages/history_file.hpp"
#include "messages/messenger.hpp"
#include "messages/tasks/reconcile.hpp"
#include "service/devservice_process.hpp"
#include "service/rest.hpp"
#include "service/session.hpp"
#include "support/instance_rig.hpp"

namespace md = melvok_desktop;
using nlohmann::json;

namespace {

class FirstRounds : public ::testing::Test {
 protected:
  void SetUp() override {
    sam_ = rig_.service().control("POST", "/_test/sim/accounts", {{"displayName", "Sam"}});
    ada_ = rig_.service().control("POST", "/_test/sim/accounts", {{"displayName", "Ada"}});
    direct_ = sim("chats", {{"kind", "direct"}, {"memberIds", {ada_["userId"]}}})["id"];
    group_ = sim("chats", {{"kind", "group"}, {"memberIds", {ada_["userId"]}}, {"title", "Test group"}})["id"];
    sim("send", {{"chat", direct_}, {"text", "hello before the link"}});
  }

  json sim(const std::string& what, const json& body, const json& device = nullptr) {
    const std::string id = device.is_null() ? sam_["deviceId"].get<std::string>() : device.get<std::string>();
    return rig_.sim(id, what, body);
  }

  md::live::RoundOutcome round(md::testing::Instance& pc) {
    auto outcome = pc.services().ports->round();
    if (!outcome) ADD_FAILURE() << "round: " << outcome.error();
    return outcome ? *outcome : md::live::RoundOutcome{};
  }

  std::vector<json> queue_of(const std::string& device) {
    auto got = rig_.service().control("GET", "/_test/envelopes?deviceId=" + device)["envelopes"];
    return std::vector<json>(got.begin(), got.end());
  }

  md::testing::Rig rig_;
  json sam_, ada_;
  std::string direct_, group_;
};

}  // namespace

TEST_F(FirstRounds, WelcomesReconcileAndTheFirstMessages) {
  md::testing::Instance& pc = rig_.add("pc", {.workers = 4, .live = false});
  auto linked = rig_.link_to_phone(pc, sam_["deviceId"]);
  ASSERT_TRUE(linked);
  auto session = md::service::session_load(pc.keys());
  ASSERT_TRUE(session && *session);
  const std::string computer = (*session)->device_id;

  // The phone's next step brings the computer into its chats, the self chat first.
  const json step = sim("step", json::object());
  EXPECT_GE(step["committed"].get<int>(), 3) << step.dump();
  auto queued = queue_of(computer);
  ASSERT_GE(queued.size(), 3u);
  const std::string self = sam_.value("selfConversationId", queued[0]["conversationId"].get<std::string>());
  EXPECT_EQ(queued[0]["kind"], "welcome");

  // The group's Welcome is lost on the way: the computer never sees it.
  std::vector<std::string> lost;
  for (const json& e : queued) {
    if (e["kind"] == "welcome" && e["conversationId"] == group_) lost.push_back(e["id"]);
  }
  ASSERT_EQ(lost.size(), 1u);
  json ack{{"ids", lost}};
  ASSERT_EQ(md::service::api_call(pc.layout().root(), pc.keys(), "POST", "/envelopes/ack", &ack)->status, 204);

  auto first = round(pc);
  const std::set<std::string> joined(first.joined.begin(), first.joined.end());
  EXPECT_TRUE(joined.contains(direct_));
  EXPECT_FALSE(joined.contains(group_));

  // The reconcile pass: the chats known now drop out, the group is asked for again.
  auto messenger = pc.state<md::messages::Messenger>();
  const auto parts = md::sync_task_parts(pc.states(), pc.layout(), pc.keys(), pc.services().ports);
  auto left = md::messages::reconcile_pass(parts, false);
  ASSERT_TRUE(left) << left.error();
  EXPECT_EQ(*left, 0u) << "asked chats leave the list";
  {
    std::lock_guard lock(messenger->reconcile.mutex);
    EXPECT_GT(messenger->reconcile.total, 0u);
    EXPECT_EQ(messenger->reconcile.done, messenger->reconcile.total);
    EXPECT_FALSE(messenger->reconcile.running);
  }
  {
    auto held = md::messages::messenger_lock(*messenger);
    auto history = md::messages::history_load(pc.layout(), pc.keys(), messenger->history);
    ASSERT_TRUE(history);
    EXPECT_TRUE(!history->contains("reconcileTodo") || (*history)["reconcileTodo"].empty());
  }

  // The phone answers the rejoin at its next step; the next round joins the group.
  sim("step", json::object());
  auto second = round(pc);
  EXPECT_NE(std::find(second.joined.begin(), second.joined.end(), group_), second.joined.end());

  // What the phone and Ada write now reaches the computer.
  sim("send", {{"chat", group_}, {"text", "hello group"}});
  sim("send", {{"chat", direct_}, {"text", "hi from Ada"}}, ada_["deviceId"]);
  std::vector<md::Arrived> arrived;
  for (int i = 0; i < 4 && arrived.size() < 2; ++i) {
    auto r = round(pc);
    arrived.insert(arrived.end(), r.arrived.begin(), r.arrived.end());
  }
  ASSERT_EQ(arrived.size(), 2u);
  EXPECT_EQ(arrived[0].text, "hello group");
  EXPECT_TRUE(arrived[0].mine) << "the phone is this account";
  EXPECT_EQ(arrived[1].text, "hi from Ada");
  EXPECT_FALSE(arrived[1].mine);
  EXPECT_EQ(arrived[1].about.sender.empty(), false);
  (void)self;
}
