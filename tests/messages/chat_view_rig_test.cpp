// `chat_open` through the real dispatcher of a computer linked to a simulated phone (Sam's),
// with Ada's simulated phone as the other person: what Ada writes shows in the view, and a
// group that the service turns admins-only is first writable, then, once the refresh that
// the first open started has woken the news, refused; a group Ada ends is closed, and a chat
// the computer has no group for is not joined yet.
#include <gtest/gtest.h>

#include "live/ports.hpp"
#include "service/devservice_process.hpp"
#include "support/instance_rig.hpp"

namespace md = melvok_desktop;
using nlohmann::json;

namespace {

using md::testing::rounds;

class ChatOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    sam_ = rig_.service().control("POST", "/_test/sim/accounts", {{"displayName", "Sam"}});
    ada_ = rig_.service().control("POST", "/_test/sim/accounts", {{"displayName", "Ada"}});
    direct_ = sim("chats", {{"kind", "direct"}, {"memberIds", {ada_["userId"]}}})["id"];
    group_ = sim("chats", {{"kind", "group"}, {"memberIds", {ada_["userId"]}}, {"title", "Crew"}})["id"];
  }

  json sim(const std::string& what, const json& body, const json& device = nullptr) {
    const std::string id = device.is_null() ? sam_["deviceId"].get<std::string>() : device.get<std::string>();
    return rig_.service().control("POST", "/_test/sim/" + id + "/" + what, body);
  }

  // The computer, linked and in the phone's chats.
  md::testing::Instance& linked_computer() { return rig_.add_linked("pc", sam_["deviceId"]); }

  json open(md::testing::Instance& pc, const std::string& chat) {
    auto outcome = pc.call("chat_open", json{{"conversation", chat}}.dump());
    EXPECT_TRUE(outcome.ok()) << chat << ": " << outcome.error();
    return outcome.ok() ? outcome.value() : json::object();
  }

  md::testing::Rig rig_;
  json sam_, ada_;
  std::string direct_, group_;
};

}  // namespace

TEST_F(ChatOpen, AdasTextShowsInTheView) {
  md::testing::Instance& pc = linked_computer();
  sim("send", {{"chat", direct_}, {"text", "hi from Ada"}}, ada_["deviceId"]);
  rounds(pc, 2);
  const json v = open(pc, direct_);
  EXPECT_TRUE(v["can_send"]) << v.dump();
  EXPECT_EQ(v["kind"], "direct");
  EXPECT_EQ(v["peer"], ada_["userId"]);
  ASSERT_FALSE(v["lines"].empty()) << v.dump();
  const json& row = v["lines"].back();
  EXPECT_EQ(row["text"], "hi from Ada");
  EXPECT_EQ(row["sender"], ada_["userId"]);
  EXPECT_FALSE(row["outgoing"]);
}

TEST_F(ChatOpen, GroupRightsFollowTheServiceAfterTheRefreshWakesTheNews) {
  md::testing::Instance& pc = linked_computer();
  const std::string sam = sam_["userId"];
  const std::string ada = ada_["userId"];
  rig_.service().control("POST", "/_test/conversations/" + group_ + "/roles", {{"roles", {{sam, "member"}, {ada, "admin"}}}});
  const json perms = rig_.service().control("POST", "/_test/conversations/" + group_ + "/permissions",
                                            {{"permissions", {{"send", "admins"}}}});
  EXPECT_EQ(perms["permissions"]["send"], "admins");
  EXPECT_EQ(perms["permissions"]["info"], "admins") << "the other permissions stay";

  const std::string group_path = "/api/v1/conversations/" + group_;
  const std::size_t asked_before = rig_.service().requests_to(group_path).size();
  const json first = open(pc, group_);
  EXPECT_TRUE(first["group"]);
  EXPECT_TRUE(first["can_send"]) << "nothing was known of the rights yet: " << first.dump();
  EXPECT_TRUE(first["why_not"].is_null());

  auto news = pc.call("news_wait");
  ASSERT_TRUE(news.ok()) << news.error();
  EXPECT_TRUE(news.value()["changed"]) << news.body;
  EXPECT_EQ(rig_.service().requests_to(group_path).size(), asked_before + 1);

  const json second = open(pc, group_);
  EXPECT_FALSE(second["can_send"]);
  EXPECT_EQ(second["why_not"], "admins_only_send");
  EXPECT_EQ(rig_.service().requests_to(group_path).size(), asked_before + 1) << "a fresh read is not asked again";

  const json unknown = open(pc, "9d1f2e3d-0000-4000-8000-0000000000aa");
  EXPECT_EQ(unknown["why_not"], "not_in_chat_yet");
  EXPECT_EQ(unknown["kind"], "");

  // Ada, an admin, ends the group: the view says it is closed, before the admins-only rule.
  sim("send", {{"chat", group_}, {"body", {{"v", 1}, {"type", "gone"}}}}, ada_["deviceId"]);
  rounds(pc, 2);
  const json closed = open(pc, group_);
  EXPECT_EQ(closed["why_not"], "chat_closed") << closed.dump();
}
