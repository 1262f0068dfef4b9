// A closed group across a member's own devices: two accounts' computers (each a program
// backend linked through its own simulated phone, commands through the real dispatcher) share
// a group; when A closes it, B's round leaves a gone line, B removes the line, and the removal
// reaches B's phone, which remembers it.
#include <gtest/gtest.h>

#include <string>

#include "chat/records.hpp"
#include "messages/history_file.hpp"
#include "messages/messenger.hpp"
#include "service/devservice_process.hpp"
#include "support/instance_rig.hpp"

namespace md = melvok_desktop;
namespace mm = melvok_desktop::messages;
using json = nlohmann::json;

namespace {

using md::testing::rounds;

class GoneAcrossDevices : public ::testing::Test {
 protected:
  json sim(const json& phone, const std::string& what, const json& body) { return rig_.sim(phone["deviceId"], what, body); }
  json phone_history(const json& phone) {
    return rig_.service().control("GET", "/_test/sim/" + phone["deviceId"].get<std::string>() + "/history", json());
  }

  md::testing::Instance& linked(const std::string& name, const json& phone) {
    return rig_.add_linked(name, phone["deviceId"]);
  }

  static md::chat::History history(md::testing::Instance& pc) {
    auto m = pc.state<mm::Messenger>();
    auto held = mm::messenger_lock(*m);
    auto loaded = mm::history_load(pc.layout(), pc.keys(), m->history);
    EXPECT_TRUE(loaded) << loaded.error();
    return loaded ? *loaded : md::chat::History::object();
  }

  static json chat_of(const json& h, const std::string& id) {
    const json* record = md::chat::chat_record(h, id);
    return record ? *record : json();
  }

  static json call(md::testing::Instance& pc, const std::string& command, const json& args) {
    auto outcome = pc.call(command, args.dump());
    EXPECT_TRUE(outcome.ok()) << pc.name() << " " << command << ": " << outcome.body;
    return outcome.ok() ? outcome.value() : json("failed");
  }

  md::testing::Rig rig_;
};

TEST_F(GoneAcrossDevices, AClosedGroupsLineRemovedOnTheComputerIsRememberedOnThePhone) {
  const json ann = rig_.service().control("POST", "/_test/sim/accounts", {{"displayName", "Ann"}});
  const json bob = rig_.service().control("POST", "/_test/sim/accounts", {{"displayName", "Bob"}});
  md::testing::Instance& a = linked("a", ann);
  md::testing::Instance& b = linked("b", bob);

  const json made = call(a, "group_make", {{"users", {bob["userId"]}}, {"name", "Pair"}});
  ASSERT_TRUE(made.is_object()) << made.dump();
  const std::string id = made["id"].get<std::string>();
  // B's computer joins from the Welcome and lists the group from the service.
  rounds(b, 2);
  call(b, "chats_refresh", {{"now", true}});
  ASSERT_EQ(chat_of(history(b), id).value("kind", ""), "group") << history(b).dump();

  EXPECT_TRUE(call(a, "group_close", {{"conversation", id}}).is_null());
  EXPECT_TRUE(chat_of(history(a), id).is_null());
  rounds(b, 2);
  const json line = chat_of(history(b), id);
  ASSERT_TRUE(line.contains("goneAt") && !line["goneAt"].is_null()) << history(b).dump();
  EXPECT_EQ(line["goneBy"], ann["userId"]);

  EXPECT_TRUE(call(b, "group_gone_remove", {{"conversation", id}}).is_null());
  EXPECT_TRUE(chat_of(history(b), id).is_null());
  EXPECT_EQ(history(b)["goneRemoved"], json::array({id}));

  // The phone takes the removal from its queue and remembers it, so the line never comes back.
  sim(bob, "step", json::object());
  const json on_phone = phone_history(bob);
  EXPECT_EQ(on_phone.value("goneRemoved", json()), json::array({id})) << on_phone.dump();
  EXPECT_TRUE(chat_of(on_phone, id).is_null() || !chat_of(on_phone, id).contains("goneAt")) << on_phone.dump();
}

}  // namespace
