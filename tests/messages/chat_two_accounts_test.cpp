// Two accounts, each a program backend of its own in this process (own data folder, keyring
// context and states, commands through the real dispatcher), each linked through its own
// simulated phone: what one computer writes shows in the other's chat view, the reader's
// `chat_seen` turns the writer's row "read", and the reader's reaction shows under the
// writer's row.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "live/ports.hpp"
#include "service/devservice_process.hpp"
#include "service/settings.hpp"
#include "support/instance_rig.hpp"
#include "support/two_phones.hpp"

namespace md = melvok_desktop;
using nlohmann::json;

namespace {

class TwoAccounts : public md::testing::TwoPhones {
 protected:
  TwoAccounts() : TwoPhones("Sam", "Ada") {}

  json open(md::testing::Instance& pc) {
    auto outcome = pc.call("chat_open", json{{"conversation", direct_}}.dump());
    EXPECT_TRUE(outcome.ok()) << pc.name() << ": " << outcome.error();
    return outcome.ok() ? outcome.value() : json::object();
  }

  // The row of `id` in the instance's view, after rounds until `wanted` holds of it (a few
  // rounds at most: the other side's posts are on the service by the time this is asked).
  json row_when(md::testing::Instance& pc, const std::string& id, const std::function<bool(const json&)>& wanted) {
    json last;
    for (int i = 0; i < 6; ++i) {
      const json view = open(pc);
      for (const json& row : view["lines"]) {
        if (row["id"] == id) last = row;
      }
      if (!last.is_null() && wanted(last)) return last;
      rounds(pc, 1);
    }
    ADD_FAILURE() << pc.name() << ": row " << id << " never got there: " << last.dump();
    return last;
  }

  static void service_settings_receipts(md::testing::Instance& pc) {
    md::service::Settings s = md::service::settings_load(pc.layout().root());
    s.read_receipts = true;
    ASSERT_TRUE(md::service::settings_save(pc.layout().root(), s));
  }

  json& sam_ = first_;
  json& ada_ = second_;
};

}  // namespace

TEST_F(TwoAccounts, TextReadReceiptAndReactionCrossBetweenTwoComputers) {
  md::testing::Instance& a = linked("sams-pc", sam_);
  md::testing::Instance& b = linked("adas-pc", ada_);
  // Sam's computer takes the commit that brought Ada's computer into the chat's group.
  rounds(a, 2);

  auto sent = a.call("chat_send", json{{"conversation", direct_}, {"text", "from Sam's computer"}}.dump());
  ASSERT_TRUE(sent.ok()) << sent.error();
  std::string id;
  const json view = open(a);
  for (const json& row : view["lines"]) {
    if (row["outgoing"] == true && row["text"] == "from Sam's computer") id = row["id"];
  }
  ASSERT_FALSE(id.empty()) << "the sender's own row is in its view: " << view.dump();

  const json seen_by_b = row_when(b, id, [](const json& r) { return r["text"] == "from Sam's computer"; });
  EXPECT_FALSE(seen_by_b["outgoing"]);
  EXPECT_EQ(seen_by_b["sender"], sam_["userId"]);
  EXPECT_EQ(seen_by_b["status"], "") << "an incoming row carries no status word";

  // Both computers keep read receipts on: Ada's sends them, Sam's shows them.
  service_settings_receipts(a);
  service_settings_receipts(b);
  auto seen = b.call("chat_seen", json{{"conversation", direct_}}.dump());
  ASSERT_TRUE(seen.ok()) << seen.error();
  const json read = row_when(a, id, [](const json& r) { return r["status"] == "read"; });
  EXPECT_EQ(read["status"], "read");

  auto reacted = b.call("message_react", json{{"conversation", direct_}, {"message", id}, {"emoji", "👍"}}.dump());
  ASSERT_TRUE(reacted.ok()) << reacted.error();
  const json with_reaction = row_when(a, id, [](const json& r) { return !r["reactions"].empty(); });
  ASSERT_EQ(with_reaction["reactions"].size(), 1u) << with_reaction.dump();
  const json& group = with_reaction["reactions"][0];
  EXPECT_EQ(group["emoji"], "👍");
  EXPECT_EQ(group["n"], 1);
  EXPECT_EQ(group["by"], ada_["userId"]);
  EXPECT_FALSE(group["mine"]);
  EXPECT_FALSE(group["by_me"]);

  // Ada's own view shows her reaction as hers.
  const json own = row_when(b, id, [](const json& r) { return !r["reactions"].empty(); });
  EXPECT_TRUE(own["reactions"][0]["mine"]);
}
