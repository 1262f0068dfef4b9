// Forwarding against the development service with real MLS: the computer (Sam's device) holds
// a chat of two with Ada and two groups, one with Ada and one with Bo. Ada sends a file; the
// computer forwards it into both groups, sharing the stored file into each, and each peer
// opens a copy that names the file's new id there, which that peer may read.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <algorithm>
#include <cctype>

#include "chat/message_files.hpp"
#include "chat/records.hpp"
#include "messages/sending/message_forward.hpp"
#include "own_device.hpp"
#include "service/rest.hpp"

using namespace posting_test;

namespace {

class Forwarding : public ::testing::Test {
 protected:
  void SetUp() override {
    const json account = service_.control("POST", "/_test/accounts", {{"displayName", "Sam"}, {"device", {{"name", "Laptop"}}}});
    computer_ = std::make_unique<OwnDevice>(service_, account);
    sam_ = computer_->session().user_id;
    ada_.upload_key_packages(4);
    bo_.upload_key_packages(4);
    direct_ = make_chat(service_, "direct", {sam_, ada_.user()}, {{sam_, "admin"}, {ada_.user(), "admin"}});
    group_ada_ = make_chat(service_, "group", {sam_, ada_.user()}, {{sam_, "admin"}});
    group_bo_ = make_chat(service_, "group", {sam_, bo_.user()}, {{sam_, "admin"}});
    const md::chat::History start{{"conversations",
                                   {{{"id", direct_}, {"kind", "direct"}, {"peerUserId", ada_.user()}},
                                    {{"id", group_ada_}, {"kind", "group"}},
                                    {{"id", group_bo_}, {"kind", "group"}}}}};
    computer_->save(start);
    mc::GroupState direct_rules;
    direct_rules.direct = true;
    direct_rules.admins = {sam_, ada_.user()};
    ok(mc::group_create(computer_->crypto(), direct_, direct_rules), "create direct");
    ok(mc::group_create(computer_->crypto(), group_ada_, admin_rules(sam_)), "create group with Ada");
    ok(mc::group_create(computer_->crypto(), group_bo_, admin_rules(sam_)), "create group with Bo");
    const std::vector<std::pair<std::string, std::vector<std::string>>> adds{
        {direct_, {}}, {group_ada_, {ada_.user()}}, {group_bo_, {bo_.user()}}};
    for (const auto& [chat, people] : adds) {
      ASSERT_TRUE(mm::mls_send(computer_->ctx(), computer_->crypto(), computer_->session(), start, chat, people));
    }
    join(ada_);
    join(bo_);
  }

  // The peer joins every group it was welcomed to.
  void join(Device& peer) {
    for (const json& e : peer.envelopes()) {
      if (e["kind"] == "welcome") ok(mc::group_join(peer.crypto(), unb64(e["payload"])), "join");
    }
    taken_[peer.user()] = peer.envelopes().size();
  }

  // What reached the peer in the chat since the last call: the opened bodies.
  std::vector<json> bodies(Device& peer, const std::string& chat) {
    std::vector<json> out;
    const auto all = peer.envelopes();
    for (std::size_t i = taken_[peer.user()]; i < all.size(); ++i) {
      if (all[i]["conversationId"] != chat) continue;
      auto processed = ok(mc::message_process(peer.crypto(), unb64(all[i]["payload"])), "open");
      auto* app = std::get_if<mc::ProcessedApplication>(&processed);
      if (app != nullptr) {
        out.push_back(json::parse(std::string(app->content.begin(), app->content.end())));
      }
    }
    taken_[peer.user()] = all.size();
    return out;
  }

  // Ada's file message in the chat of two, filed on the computer; its record id there.
  std::string file_from_ada(const std::string& attachment_id, const std::string& name) {
    const json body{{"v", 1},
                    {"type", "file"},
                    {"text", "have a look"},
                    {"file",
                     {{"id", attachment_id}, {"key", "k1"}, {"name", name}, {"mime", "application/pdf"}, {"size", 16}}}};
    EXPECT_TRUE(mm::message_post(ada_.ctx(), ada_.crypto(), direct_, body, "msg"));
    computer_->take();
    const md::chat::History h = computer_->history();
    for (const json& r : md::chat::records_of(md::chat::object_get(h, "messages"))) {
      if (!r.value("outgoing", true) && md::chat::message_files(r).size() == 1 &&
          md::chat::message_files(r)[0]["id"] == attachment_id) {
        return r["id"];
      }
    }
    ADD_FAILURE() << "the file message was not filed";
    return "";
  }

  std::string stored_file(const std::string& chat, const std::string& data, const std::string& id = "") {
    json body{{"conversationId", chat}, {"data", data}};
    if (!id.empty()) body["attachmentId"] = id;
    return service_.control("POST", "/_test/attachments", body)["attachmentId"];
  }

  md::Result<std::int64_t> forward(const std::vector<std::string>& ids, const std::vector<std::string>& targets) {
    return mm::message_forward(computer_->messenger(), computer_->layout(), computer_->keys(), direct_, ids, targets);
  }

  std::size_t posts_to(const std::string& chat) const {
    return service_.requests_to("/api/v1/conversations/" + chat + "/mls/message").size();
  }

  Service service_;
  std::unique_ptr<OwnDevice> computer_;
  std::string sam_;
  Device ada_{service_, "Ada"};
  Device bo_{service_, "Bo"};
  std::string direct_, group_ada_, group_bo_;
  std::map<std::string, std::size_t> taken_;
};

TEST_F(Forwarding, AFileGoesIntoTwoChatsUnderANewIdInEachThatItsMembersMayRead) {
  // The id comes from a peer's record and may hold any character: it stays one path segment.
  const std::string old_id = stored_file(direct_, "the file's bytes", "ada's file/1?x#y");
  const std::string message = file_from_ada(old_id, "plan.pdf");

  auto answer = forward({message}, {group_ada_, group_bo_});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, 0);

  const auto shares = service_.requests_to("/api/v1/attachments/ada%27s%20file%2F1%3Fx%23y/share");
  ASSERT_EQ(shares.size(), 2u);
  EXPECT_EQ(shares[0]["method"], "POST");
  EXPECT_EQ(json::parse(shares[0]["body"].get<std::string>()), (json{{"conversationId", group_ada_}}));
  EXPECT_EQ(json::parse(shares[1]["body"].get<std::string>()), (json{{"conversationId", group_bo_}}));

  auto to_ada = bodies(ada_, group_ada_);
  auto to_bo = bodies(bo_, group_bo_);
  ASSERT_EQ(to_ada.size(), 1u);
  ASSERT_EQ(to_bo.size(), 1u);
  std::vector<std::string> new_ids;
  for (const json& body : {to_ada[0], to_bo[0]}) {
    EXPECT_EQ(body["type"], "file");
    EXPECT_EQ(body["fwd"], true);
    EXPECT_EQ(body["text"], "plan.pdf") << "a one-file copy is named after its file";
    EXPECT_EQ(body["file"]["key"], "k1");
    EXPECT_EQ(body["file"]["name"], "plan.pdf");
    ASSERT_TRUE(body["file"]["id"].is_string());
    EXPECT_NE(body["file"]["id"], old_id);
    new_ids.push_back(body["file"]["id"]);
  }
  EXPECT_NE(new_ids[0], new_ids[1]);

  // Each copy's file is the same stored file, for the members of its chat only.
  auto read = [&](const std::string& id, const Device& as) {
    return service_.control("GET", "/_test/attachments/" + id + "?userId=" + as.user());
  };
  EXPECT_EQ(read(new_ids[0], ada_)["data"], "the file's bytes");
  EXPECT_EQ(read(new_ids[1], bo_)["data"], "the file's bytes");
  EXPECT_THROW(read(new_ids[1], ada_), std::runtime_error);
  EXPECT_THROW(read(old_id, bo_), std::runtime_error);

  // The computer files its own copies, each naming the new id of its chat.
  const md::chat::History h = computer_->history();
  std::map<std::string, std::string> own;
  for (const json& r : md::chat::records_of(md::chat::object_get(h, "messages"))) {
    if (r.value("outgoing", false)) {
      auto files = md::chat::message_files(r);
      ASSERT_EQ(files.size(), 1u);
      own[r["conversationId"]] = files[0]["id"];
    }
  }
  EXPECT_EQ(own, (std::map<std::string, std::string>{{group_ada_, new_ids[0]}, {group_bo_, new_ids[1]}}));
}

TEST_F(Forwarding, AShareRefusedInBothTargetsCountsTwiceAndSendsNothing) {
  // The record names a file the service does not hold.
  const std::string message = file_from_ada("never-uploaded", "gone.pdf");
  const std::size_t before_ada = posts_to(group_ada_);
  const std::size_t before_bo = posts_to(group_bo_);

  auto answer = forward({message}, {group_ada_, group_bo_});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, 2);
  EXPECT_EQ(service_.requests_to("/api/v1/attachments/never-uploaded/share").size(), 2u);
  EXPECT_EQ(posts_to(group_ada_), before_ada);
  EXPECT_EQ(posts_to(group_bo_), before_bo);
}

TEST_F(Forwarding, TextsArriveOldestFirstInEveryTargetAndAnUpperCaseIdIsATarget) {
  for (const std::string text : {"one", "two"}) {
    ASSERT_TRUE(mm::message_post(ada_.ctx(), ada_.crypto(), direct_, json{{"v", 1}, {"type", "text"}, {"text", text}}, "msg"));
    // Each is filed on its own, a little apart: two records filed in one millisecond would
    // share their time, and equal times keep the selection's order.
    computer_->take();
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  std::vector<std::string> ids;  // oldest first
  const md::chat::History h = computer_->history();
  for (const json& r : md::chat::records_of(md::chat::object_get(h, "messages"))) ids.push_back(r["id"]);
  ASSERT_EQ(ids.size(), 2u);

  std::string shouted = group_bo_;
  std::transform(shouted.begin(), shouted.end(), shouted.begin(), [](unsigned char c) { return std::toupper(c); });
  // The upper-case id is taken as a chat id and tried; the service knows the chat under its
  // own spelling only, so both of its copies fail and count.
  auto answer = forward({ids[1], ids[0]}, {group_ada_, shouted, "not a chat"});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, 2);
  std::vector<std::string> texts;
  for (const json& body : bodies(ada_, group_ada_)) texts.push_back(body["text"]);
  EXPECT_EQ(texts, (std::vector<std::string>{"one", "two"}));
}

TEST_F(Forwarding, TheServiceSharesOnlyForAMemberOfBothChats) {
  const std::string file = stored_file(direct_, "bytes");
  const auto computer_call = [&](const std::string& path, const json& body) {
    auto answer = md::service::api_call(computer_->layout().root(), computer_->keys(), "POST", path, &body);
    if (!answer) throw std::runtime_error(answer.error());
    return std::pair<int, json>(answer->status, answer->body);
  };
  struct Case {
    std::string name;
    std::function<std::pair<int, json>()> ask;
    int status;
  };
  const json to_bo{{"conversationId", group_bo_}};
  const std::vector<Case> cases{
      {"a member of the file's chat who is not in the target",
       [&] { return ada_.call("POST", "/attachments/" + file + "/share", &to_bo); }, 404},
      {"a member of the target who is not in the file's chat",
       [&] { return bo_.call("POST", "/attachments/" + file + "/share", &to_bo); }, 404},
      {"an unknown file", [&] { return computer_call("/attachments/nothing-here/share", to_bo); }, 404},
      {"an unknown target",
       [&] { return computer_call("/attachments/" + file + "/share", json{{"conversationId", "nowhere"}}); }, 404},
      {"no target named", [&] { return computer_call("/attachments/" + file + "/share", json::object()); }, 400},
      {"a member of both", [&] { return computer_call("/attachments/" + file + "/share", to_bo); }, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [status, body] = c.ask();
    EXPECT_EQ(status, c.status) << body.dump();
    if (status == 200) {
      ASSERT_TRUE(body["attachmentId"].is_string());
      EXPECT_EQ(service_.control("GET", "/_test/attachments/" + body["attachmentId"].get<std::string>() +
                                            "?userId=" + bo_.user())["data"],
                "bytes");
    }
  }
}

}  // namespace
