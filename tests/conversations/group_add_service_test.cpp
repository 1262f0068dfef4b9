// Adding people to a group against the development service: the computer (Sam's) made a
// group of people whose simulated phones hold key packages, and adds more. The service's
// member list, the MLS group and the "members" notices agree; a person without a key package
// is taken off the service's list again after the retries; a refusal, an unknown or closed
// chat and a bad pick ask the service nothing that changes it and leave the History as it was.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "conversations/group_add.hpp"
#include "conversations/group_start.hpp"
#include "messages/own_device.hpp"

namespace md = melvok_desktop;
namespace mc = melvok_crypto;
namespace cv = melvok_desktop::conversations;
using namespace posting_test;

namespace {

std::string word(const md::Status& s) { return s ? "null" : s.error(); }

std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class GroupAdd : public ::testing::Test {
 protected:
  void SetUp() override {
    const json account = service_.control("POST", "/_test/accounts", {{"displayName", "Sam"}, {"device", {{"name", "Laptop"}}}});
    sam_ = std::make_unique<OwnDevice>(service_, account);
    sam_->save({{"conversations", {{{"id", account["selfConversationId"]}, {"kind", "self"}}}}});
  }

  std::string phone_person(const std::string& name) {
    return service_.control("POST", "/_test/sim/accounts", {{"displayName", name}})["userId"];
  }
  // A person whose only device has no key package.
  std::string keyless_person() {
    return service_.control("POST", "/_test/accounts", {{"displayName", "Kim"}, {"device", {{"name", "Phone"}}}})["userId"];
  }

  std::string make(const std::vector<std::string>& users) {
    auto made = cv::group_make(sam_->messenger(), sam_->layout(), sam_->keys(), users, "Crew");
    EXPECT_TRUE(made) << (made ? "" : made.error());
    return made ? (*made)["id"].get<std::string>() : std::string();
  }

  cv::GroupCtx ctx() { return {sam_->messenger(), sam_->layout(), sam_->keys(), [this] { ++rounds_; }}; }

  std::string add(const std::string& id, const std::vector<std::string>& users) {
    cv::GroupCtx g = ctx();
    return word(cv::group_add(g, id, users));
  }

  std::set<std::string> service_members(const std::string& id) {
    auto answer = md::service::api_call(sam_->ctx().data_dir, sam_->ctx().keys, "GET", "/conversations/" + id);
    EXPECT_TRUE(answer && answer->status == 200) << id;
    std::set<std::string> out;
    if (answer) {
      for (const json& v : answer->body["memberIds"]) out.insert(v.get<std::string>());
    }
    return out;
  }
  std::set<std::string> mls_users(const std::string& id) {
    std::set<std::string> out;
    for (const auto& m : ok(mc::group_members(sam_->crypto(), id), "members")) out.insert(m.user_id);
    return out;
  }
  // The "members" notices filed for the chat, in order: {op, users}.
  std::vector<json> notices(const std::string& id) {
    std::vector<json> out;
    const md::chat::History h = sam_->history();
    for (const json& m : h.value("messages", json::array())) {
      if (m.value("conversationId", "") == id && m.value("status", "") == "members") {
        out.push_back(json::parse(m["text"].get<std::string>()));
      }
    }
    return out;
  }
  std::vector<json> bodies_to(const std::string& path) {
    std::vector<json> out;
    for (const json& r : service_.requests_to("/api/v1" + path)) {
      if (r["method"] == "POST") out.push_back(json::parse(r["body"].get<std::string>()));
    }
    return out;
  }
  const std::string& me() { return sam_->session().user_id; }

  Service service_;
  std::unique_ptr<OwnDevice> sam_;
  int rounds_ = 0;
};

TEST_F(GroupAdd, PicksKeepRepeatsAndTheOwnIdAndTheAddedPersonsDevicesJoin) {
  const std::string pat = phone_person("Pat");
  const std::string quin = phone_person("Quin");
  const std::string id = make({pat});
  ASSERT_FALSE(id.empty());

  EXPECT_EQ(add(id, {quin, "not an id", quin, me()}), "null");
  // The body holds the UUID texts as given: the repeat and the own id are sent.
  const auto bodies = bodies_to("/conversations/" + id + "/members");
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0], (json{{"memberIds", {quin, quin, me()}}}));
  EXPECT_EQ(service_members(id), (std::set<std::string>{me(), pat, quin}));
  EXPECT_EQ(mls_users(id), (std::set<std::string>{me(), pat, quin}));
  EXPECT_EQ(rounds_, 0);

  const auto told = notices(id);
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0]["op"], "create");
  EXPECT_EQ(told[1], (json{{"op", "add"}, {"users", {quin, quin, me()}}}));
}

TEST_F(GroupAdd, WhoeverStaysOutsideAfterTheRetriesIsTakenOffTheServicesList) {
  const std::string pat = phone_person("Pat");
  const std::string quin = phone_person("Quin");
  const std::string kim = keyless_person();
  const std::string id = make({pat});
  ASSERT_FALSE(id.empty());

  EXPECT_EQ(add(id, {quin, kim}), "left_out");
  // Three attempts, a sync round after each that left somebody out.
  EXPECT_GE(rounds_, 2);
  EXPECT_EQ(mls_users(id), (std::set<std::string>{me(), pat, quin}));
  EXPECT_EQ(service_members(id), (std::set<std::string>{me(), pat, quin}));
  EXPECT_EQ(service_.requests_to("/api/v1/conversations/" + id + "/members/" + kim).size(), 1u);

  // Those who got in are announced once, then the one left out is removed.
  const auto told = notices(id);
  ASSERT_EQ(told.size(), 3u);
  EXPECT_EQ(told[1], (json{{"op", "add"}, {"users", {quin}}}));
  EXPECT_EQ(told[2], (json{{"op", "remove"}, {"users", {kim}}}));
}

TEST_F(GroupAdd, RefusalsAndRefusedChatsLeaveTheHistoryAsItWas) {
  const std::string pat = phone_person("Pat");
  const std::string quin = phone_person("Quin");
  const std::string id = make({pat});
  ASSERT_FALSE(id.empty());
  service_.control("POST", "/_test/conversations/" + id + "/permissions",
                   {{"permissions", json::object()}, {"capMax", 2}});

  std::vector<std::string> many;
  for (int i = 0; i < 769; ++i) {
    char tail[13];
    std::snprintf(tail, sizeof tail, "%012d", i);
    many.push_back(std::string("11111111-0000-4000-8000-") + tail);
  }
  const std::vector<std::string> most(many.begin(), many.begin() + 768);
  const std::string unknown_chat = "22222222-0000-4000-8000-000000000009";
  std::string malformed = id;
  malformed.back() = 'g';

  struct Case {
    std::string chat;
    std::vector<std::string> users;
    std::string word;
    bool asks;  // whether the service's member list is asked
  };
  const std::vector<Case> table = {
      {id, {"x", "", "not-a-uuid"}, "pick_people", false},
      {id, many, "pick_people", false},
      {id, most, "member_not_found", true},  // 768 go on; the service knows none of them
      {id, {quin}, "group_full 2", true},
      {unknown_chat, {quin}, "not_in_chat_yet", false},
      {malformed, {quin}, "not_in_chat_yet", false},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.word + " " + std::to_string(c.users.size()));
    const std::string before = file_bytes(sam_->layout().history());
    const std::size_t asked = bodies_to("/conversations/" + c.chat + "/members").size();
    EXPECT_EQ(add(c.chat, c.users), c.word);
    EXPECT_EQ(bodies_to("/conversations/" + c.chat + "/members").size(), asked + (c.asks ? 1 : 0));
    EXPECT_EQ(file_bytes(sam_->layout().history()), before);
  }
  EXPECT_EQ(mls_users(id), (std::set<std::string>{me(), pat}));

  // A closed chat refuses before any request.
  md::chat::History h = sam_->history();
  for (json& chat : h["conversations"]) {
    if (chat["id"] == id) chat["closedAt"] = 5;
  }
  sam_->save(h);
  const std::size_t asked = bodies_to("/conversations/" + id + "/members").size();
  EXPECT_EQ(add(id, {quin}), "chat_closed");
  EXPECT_EQ(bodies_to("/conversations/" + id + "/members").size(), asked);
  EXPECT_EQ(rounds_, 0);
}

TEST(GroupAddPerms, TheSwitchIsToldOnlyWhenTheAddCrossedTheLine) {
  const json admins{{"send", "admins"}};
  const json everybody{{"send", "all"}};
  struct Case {
    json answer;
    std::size_t before;
    bool admins_only_before;
    bool told;
  };
  const std::vector<Case> table = {
      {{{"big", {{"over", 256}}}, {"permissions", admins}}, 256, false, true},
      {{{"big", {{"over", 256}}}, {"permissions", admins}}, 300, false, false},  // past the line already
      {{{"big", {{"over", 256}}}, {"permissions", admins}}, 256, true, false},   // the cache says so already
      {{{"big", json::object()}, {"permissions", admins}}, 256, false, true},    // 256 when `over` is missing
      {{{"big", {{"over", -3}}}, {"permissions", admins}}, 257, false, false},   // and when it is negative
      {{{"big", {{"over", "10"}}}, {"permissions", admins}}, 100, false, true},
      {{{"big", {{"over", 10}}}, {"permissions", admins}}, 10, false, true},
      {{{"big", {{"over", 10}}}, {"permissions", admins}}, 11, false, false},
      {{{"big", {{"over", 256}}}, {"permissions", everybody}}, 3, false, false},
      {{{"big", {{"over", 256}}}}, 3, false, false},
      {{{"permissions", admins}}, 3, false, false},  // no big-group rule applied
      {{{"big", true}, {"permissions", admins}}, 3, false, false},
      {json::array(), 3, false, false},
  };
  for (const Case& c : table) {
    EXPECT_EQ(cv::perms_switched(c.answer, c.before, c.admins_only_before), c.told) << c.answer << " " << c.before;
  }
}

}  // namespace
