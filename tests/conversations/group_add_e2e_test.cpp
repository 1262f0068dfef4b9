// A group between two accounts' computers (each a program backend linked through its own
// simulated phone, commands through the real dispatcher) and two people on simulated phones:
// Ann's computer makes the group, every device joins from the Welcome, a message from Bob's
// computer and one from Cy's phone reach the others, Ann adds Dee, and the group page, the
// member count and the service's record agree on every computer.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "live/ports.hpp"
#include "messages/history_file.hpp"
#include "messages/messenger.hpp"
#include "service/devservice_process.hpp"
#include "service/rest.hpp"
#include "support/instance_rig.hpp"

namespace md = melvok_desktop;
namespace mm = melvok_desktop::messages;
using nlohmann::json;

namespace {

using md::testing::rounds;

class FourPeople : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"Ann", "Bob", "Cy", "Dee"}) {
      phones_.push_back(rig_.service().control("POST", "/_test/sim/accounts", {{"displayName", name}}));
    }
  }

  const json& phone(int i) const { return phones_.at(static_cast<std::size_t>(i)); }
  std::string user(int i) const { return phone(i)["userId"]; }

  json sim(int i, const std::string& what, const json& body = json::object()) {
    return rig_.sim(phone(i)["deviceId"], what, body);
  }
  json sim_history(int i) {
    return rig_.service().control("GET", "/_test/sim/" + phone(i)["deviceId"].get<std::string>() + "/history");
  }

  md::testing::Instance& linked(const std::string& name, int i) { return rig_.add_linked(name, phone(i)["deviceId"]); }

  static std::string history_text(md::testing::Instance& pc) {
    auto m = pc.state<mm::Messenger>();
    auto held = mm::messenger_lock(*m);
    auto loaded = mm::history_load(pc.layout(), pc.keys(), m->history);
    EXPECT_TRUE(loaded) << loaded.error();
    return loaded ? loaded->dump() : std::string();
  }

  static json call_ok(md::testing::Instance& pc, const std::string& command, const json& args) {
    auto outcome = pc.call(command, args.dump(), std::chrono::seconds(60));
    EXPECT_TRUE(outcome.ok()) << pc.name() << " " << command << ": " << outcome.body;
    return outcome.ok() ? outcome.value() : json("failed");
  }

  // The members of the group as the page, the member count and the service show them to one
  // computer.
  struct Seen {
    std::set<std::string> page;
    std::int64_t count = -1;
    std::set<std::string> service;
  };
  Seen seen_by(md::testing::Instance& pc, const std::string& id) {
    Seen out;
    const json info = call_ok(pc, "group_info", {{"conversation", id}});
    for (const json& row : info["members"]) out.page.insert(row["id"]);
    const json count = call_ok(pc, "chat_members", {{"conversation", id}});
    if (count.is_number_integer()) out.count = count.get<std::int64_t>();
    auto answer = md::service::api_call(pc.layout().root(), pc.keys(), "GET", "/conversations/" + id);
    EXPECT_TRUE(answer && answer->status == 200);
    if (answer) {
      for (const json& m : answer->body["members"]) {
        if (m["leftAt"].is_null()) out.service.insert(m["userId"]);
      }
    }
    return out;
  }

  md::testing::Rig rig_;
  std::vector<json> phones_;
};

TEST_F(FourPeople, AGroupMadeAndGrownAgreesEverywhere) {
  md::testing::Instance& ann = linked("anns-pc", 0);
  md::testing::Instance& bob = linked("bobs-pc", 1);

  const json made = call_ok(ann, "group_make", {{"users", {user(1), user(2)}}, {"name", "Walkers"}});
  ASSERT_TRUE(made.is_object()) << made;
  const std::string id = made["id"];
  EXPECT_EQ(made["left_out"], json::array());

  // Every device of the three joins from the Welcome.
  rounds(bob, 2);
  for (int i : {0, 1, 2}) EXPECT_GE(sim(i, "step")["joined"].get<int>(), 1) << i;
  // Bob's computer lists the chat from the service's conversations.
  call_ok(bob, "chats_refresh", {{"now", true}});

  ASSERT_TRUE(bob.call("chat_send", json{{"conversation", id}, {"text", "from bobs desk"}}.dump()).ok());
  sim(2, "send", {{"chat", id}, {"text", "from cys phone"}});
  rounds(ann, 2);
  rounds(bob, 2);
  sim(2, "step");
  EXPECT_NE(history_text(ann).find("from bobs desk"), std::string::npos);
  EXPECT_NE(history_text(ann).find("from cys phone"), std::string::npos);
  EXPECT_NE(history_text(bob).find("from cys phone"), std::string::npos);
  EXPECT_NE(sim_history(2).dump().find("from bobs desk"), std::string::npos);

  EXPECT_EQ(call_ok(ann, "group_add", {{"conversation", id}, {"users", {user(3)}}}), nullptr);
  EXPECT_GE(sim(3, "step")["joined"].get<int>(), 1);
  rounds(bob, 2);
  sim(3, "send", {{"chat", id}, {"text", "dee is in"}});
  rounds(ann, 2);
  rounds(bob, 2);
  EXPECT_NE(history_text(ann).find("dee is in"), std::string::npos);
  EXPECT_NE(history_text(bob).find("dee is in"), std::string::npos);

  const std::set<std::string> everyone{user(0), user(1), user(2), user(3)};
  for (md::testing::Instance* pc : {&ann, &bob}) {
    SCOPED_TRACE(pc->name());
    const Seen s = seen_by(*pc, id);
    EXPECT_EQ(s.service, everyone);
    EXPECT_EQ(s.page, everyone);
    EXPECT_EQ(s.count, 4);
  }
}

}  // namespace
