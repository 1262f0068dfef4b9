// Forwarding through the real dispatcher on a computer linked to a simulated phone: Ada sends
// a file in her chat with Sam; the computer forwards it into a group with Ada and one with
// Bo; each group's member files a copy that names the file's new id there, and may read it.
#include <gtest/gtest.h>

#include "app/setup.hpp"
#include "chat/message_files.hpp"
#include "chat/records.hpp"
#include "messages/history_file.hpp"
#include "messages/messenger.hpp"
#include "service/devservice_process.hpp"
#include "service/session.hpp"
#include "support/instance_rig.hpp"

namespace md = melvok_desktop;
using nlohmann::json;

namespace {

using md::testing::rounds;

// Sam's simulated device is the phone the computer is linked to, and it creates the chats. Each
// test gets its own rig, accounts and chats.
class ForwardLinked : public ::testing::Test {
 protected:
  void SetUp() override {
    sam_ = rig_.service().control("POST", "/_test/sim/accounts", {{"displayName", "Sam"}});
    ada_ = rig_.service().control("POST", "/_test/sim/accounts", {{"displayName", "Ada"}});
    bo_ = rig_.service().control("POST", "/_test/sim/accounts", {{"displayName", "Bo"}});
    direct_ = sim("chats", {{"kind", "direct"}, {"memberIds", {ada_["userId"]}}})["id"];
    group_ada_ = sim("chats", {{"kind", "group"}, {"memberIds", {ada_["userId"]}}, {"title", "With Ada"}})["id"];
    group_bo_ = sim("chats", {{"kind", "group"}, {"memberIds", {bo_["userId"]}}, {"title", "With Bo"}})["id"];
  }

  // Acts as Sam's device unless another is given. The device argument is the id string itself, not
  // the whole account record, which would make get<std::string> throw.
  json sim(const std::string& what, const json& body, const json& device = nullptr) {
    const std::string id = device.is_null() ? sam_["deviceId"].get<std::string>() : device.get<std::string>();
    return rig_.service().control("POST", "/_test/sim/" + id + "/" + what, body);
  }

  // The records of the chat in the simulated device's history.
  std::vector<json> records_of(const json& device, const std::string& chat) {
    // The device is stepped before its history is fetched, so the history read here already
    // includes what that step took in.
    sim("step", json::object(), device["deviceId"]);
    const json h = rig_.service().control("GET", "/_test/sim/" + device["deviceId"].get<std::string>() + "/history");
    std::vector<json> out;
    for (const json& r : md::chat::records_of(md::chat::object_get(h, "messages"))) {
      // A record without a conversationId yields an empty string and is left out instead of
      // throwing.
      if (r.value("conversationId", "") == chat) out.push_back(r);
    }
    return out;
  }

  md::testing::Rig rig_;
  json sam_, ada_, bo_;
  std::string direct_, group_ada_, group_bo_;
};

}  // namespace

TEST_F(ForwardLinked, AFileReachesTwoChatsUnderTheirOwnIdsAndCountsWhatFailed) {
  md::testing::Instance& pc = rig_.add("pc", {.workers = 4, .live = false});
  // The computer is linked before Ada sends anything, so both of her messages arrive at a linked
  // device. The rounds after each stage let the computer work before the test looks at its state.
  ASSERT_TRUE(rig_.link_to_phone(pc, sam_["deviceId"]));
  sim("step", json::object());
  rounds(pc, 2);

  // The bytes are stored under the direct chat, so each group needs its own share of them. "report
  // bytes" is 12 bytes long, which is the size the file entry gives.
  const std::string stored = rig_.service().control("POST", "/_test/attachments",
                                                    {{"conversationId", direct_}, {"data", "report bytes"}})["attachmentId"];
  const json file{{"id", stored}, {"key", "k1"}, {"name", "report.pdf"}, {"mime", "application/pdf"}, {"size", 12}};
  sim("send", {{"chat", direct_}, {"body", {{"v", 1}, {"type", "file"}, {"text", "for you"}, {"file", file}}}},
      ada_["deviceId"]);
  // This id was never stored. The message is still sent and filed like the other one, so the
  // failure shows up only when the computer asks the service to share the file.
  const json missing{{"id", "not-on-the-service"}, {"key", "k2"}, {"name", "old.pdf"}, {"mime", "application/pdf"}};
  sim("send", {{"chat", direct_}, {"body", {{"v", 1}, {"type", "file"}, {"text", ""}, {"file", missing}}}},
      ada_["deviceId"]);
  rounds(pc, 2);

  std::vector<std::string> ids;  // Ada's two file messages on the computer, oldest first
  {
    // The history is read with the messenger lock held. The braces release it before
    // message_forward is called, so the test does not hold it across that command.
    auto messenger = pc.state<md::messages::Messenger>();
    auto held = md::messages::messenger_lock(*messenger);
    auto history = md::messages::history_load(pc.layout(), pc.keys(), messenger->history);
    ASSERT_TRUE(history) << history.error();
    for (const json& r : md::chat::records_of(md::chat::object_get(*history, "messages"))) {
      if (r.value("conversationId", "") == direct_ && !md::chat::message_files(r).empty()) ids.push_back(r["id"]);
    }
  }
  // The call below indexes both ids, so the test must stop here if either is absent. It passes
  // them newest first.
  ASSERT_EQ(ids.size(), 2u);

  // The file the service holds goes into both groups; the one it does not hold fails in both.
  const auto out = pc.call("message_forward", json{{"conversation", direct_},
                                                  {"messages", {ids[1], ids[0]}},
                                                  {"targets", {group_ada_, group_bo_}}}.dump());
  ASSERT_TRUE(out.ok()) << out.error();
  // The result counts failed copies, not messages: two messages into two groups make four copies,
  // and the absent file fails once in each group. The command itself still succeeds.
  EXPECT_EQ(out.value(), 2);

  const auto shares = rig_.service().requests_to("/api/v1/attachments/" + stored + "/share");
  // Sharing is asked once per file and target. Two requests for the absent file as well show that
  // its refusal in one group does not stop the attempt in the other.
  ASSERT_EQ(shares.size(), 2u);
  EXPECT_EQ(rig_.service().requests_to("/api/v1/attachments/not-on-the-service/share").size(), 2u);

  // The reader is the whole account record, because the loop needs its deviceId to fetch the
  // history and its userId to read the file.
  struct Target {
    json reader;
    std::string chat;
  };
  std::vector<std::string> new_ids;
  for (const Target& t : {Target{ada_, group_ada_}, Target{bo_, group_bo_}}) {
    SCOPED_TRACE(t.chat);
    const auto copies = records_of(t.reader, t.chat);
    // One copy, not two: the file that could not be shared leaves no message in the group.
    ASSERT_EQ(copies.size(), 1u);
    // The copy's text is the file's name; Ada's caption "for you" is not carried over.
    EXPECT_EQ(copies[0]["text"], "report.pdf");
    const auto files = md::chat::message_files(copies[0]);
    ASSERT_EQ(files.size(), 1u);
    const std::string id = files[0]["id"];
    EXPECT_NE(id, stored);
    new_ids.push_back(id);
    // The file is read as the group's member, which checks both that the new id leads to the
    // original bytes and that this person may open it.
    EXPECT_EQ(rig_.service().control("GET", "/_test/attachments/" + id + "?userId=" +
                                                t.reader["userId"].get<std::string>())["data"],
              "report bytes");
  }
  // Each group gets an id of its own. The asserts in the loop end the test early on failure, so
  // both entries exist here.
  EXPECT_NE(new_ids[0], new_ids[1]);
}
