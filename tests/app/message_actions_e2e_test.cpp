// The message actions end to end: a computer linked to Sam's simulated phone shares a chat
// of two with Ada's simulated phone. Through its real commands it reacts, edits on the
// service's clock, deletes for everyone and only here, pins and unpins, and reads who has
// seen its message; Ada's device opens and files what it is sent.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/clock.hpp"
#include "chat/pins.hpp"
#include "chat/records.hpp"
#include "messages/history_file.hpp"
#include "messages/messenger.hpp"
#include "messages/sending/record_readers.hpp"
#include "service/devservice_process.hpp"
#include "support/instance_rig.hpp"

namespace md = melvok_desktop;
using nlohmann::json;

namespace {

// The wall clock held still where the test puts it; intervals and waits stay real.
class HeldWall final : public md::Clock {
 public:
  explicit HeldWall(std::int64_t wall) : wall_(wall) {}
  std::int64_t wall_ms() const override { return wall_.load(); }
  std::int64_t steady_ms() const override { return real_.steady_ms(); }
  void set(std::int64_t wall) { wall_ = wall; }

 private:
  std::atomic<std::int64_t> wall_;
  md::SystemClock real_;
};

class MessageActions : public ::testing::Test {
 protected:
  void SetUp() override {
    sam_ = rig_.service().control("POST", "/_test/sim/accounts", {{"displayName", "Sam"}});
    ada_ = rig_.service().control("POST", "/_test/sim/accounts", {{"displayName", "Ada"}});
    direct_ = sim(sam_, "chats", {{"kind", "direct"}, {"memberIds", {ada_["userId"]}}})["id"];
    pc_ = &rig_.add("pc", {.workers = 4, .live = false});
    ASSERT_TRUE(rig_.link_to_phone(*pc_, sam_["deviceId"]));
    sim(sam_, "step", json::object());
    round();
    step_ada();
  }

  void TearDown() override {
    md::set_service_clock_offset(0);
    md::set_clock(std::make_shared<md::SystemClock>());
  }

  json sim(const json& who, const std::string& what, const json& body) {
    return rig_.sim(who["deviceId"], what, body);
  }
  void step_ada() { sim(ada_, "step", json::object()); }
  json ada_history() {
    return rig_.service().control("GET", "/_test/sim/" + ada_["deviceId"].get<std::string>() + "/history");
  }

  void round() {
    auto outcome = pc_->services().ports->round();
    if (!outcome) ADD_FAILURE() << "round: " << outcome.error();
  }

  md::chat::History history() {
    auto messenger = pc_->state<md::messages::Messenger>();
    auto held = md::messages::messenger_lock(*messenger);
    auto loaded = md::messages::history_load(pc_->layout(), pc_->keys(), messenger->history);
    EXPECT_TRUE(loaded) << loaded.error();
    return loaded ? *loaded : md::chat::History::object();
  }

  // The record of the chat whose text is `text` in a history.
  static json record_with(const json& h, const std::string& chat, const std::string& text) {
    for (const json& r : md::chat::records_of(md::chat::object_get(h, "messages"))) {
      if (md::chat::text_or(r, "conversationId") == chat && md::chat::text_or(r, "text") == text) return r;
    }
    return nullptr;
  }
  static json record_by_id(const json& h, const std::string& id) {
    for (const json& r : md::chat::records_of(md::chat::object_get(h, "messages"))) {
      if (md::chat::text_or(r, "id") == id) return r;
    }
    return nullptr;
  }

  // Ada writes; the computer's round files it; its id on the computer.
  std::string from_ada(const json& send) {
    sim(ada_, "send", send);
    round();
    const json found = record_with(history(), direct_, send.value("text", send.value("/body/text"_json_pointer, "")));
    EXPECT_FALSE(found.is_null()) << "Ada's message was not filed";
    return found.is_null() ? "" : found["id"].get<std::string>();
  }

  // The computer sends a text through its command; its own record's id.
  std::string send(const std::string& text) {
    auto sent = pc_->call("chat_send", json{{"conversation", direct_}, {"text", text}}.dump());
    EXPECT_TRUE(sent.ok()) << sent.body;
    const json found = record_with(history(), direct_, text);
    EXPECT_FALSE(found.is_null());
    return found.is_null() ? "" : found["id"].get<std::string>();
  }

  md::testing::Outcome act(const std::string& command, json args) {
    args["conversation"] = direct_;
    return pc_->call(command, args.dump());
  }

  // Ada's reactions on a message, oldest first by her device's filing.
  std::vector<std::string> ada_sees_reactions(const std::string& message) {
    std::vector<std::string> out;
    const json h = ada_history();
    for (const json& r : md::chat::records_of(md::chat::object_get(h, "reactions"))) {
      if (md::chat::text_or(r, "messageId") == message) out.push_back(r["emoji"]);
    }
    return out;
  }

  md::testing::Rig rig_;
  md::testing::Instance* pc_ = nullptr;
  json sam_, ada_;
  std::string direct_;
};

const std::string kUp = "\xF0\x9F\x91\x8D", kHeart = "\xE2\x9D\xA4\xEF\xB8\x8F", kLaugh = "\xF0\x9F\x98\x82",
                  kFire = "\xF0\x9F\x94\xA5";

}  // namespace

TEST_F(MessageActions, ReactionsKeepTheNewestThreeOnBothSides) {
  const std::string hello = from_ada({{"chat", direct_}, {"text", "hello from Ada"}});
  ASSERT_FALSE(hello.empty());
  for (const std::string& e : {kUp, kHeart, kLaugh, kFire}) {
    auto done = act("message_react", {{"message", hello}, {"emoji", e}});
    ASSERT_TRUE(done.ok()) << done.body;
    EXPECT_TRUE(done.value().is_null());
  }
  step_ada();
  EXPECT_EQ(ada_sees_reactions(hello), (std::vector<std::string>{kHeart, kLaugh, kFire})) << "the oldest was dropped";

  // Taking one away again.
  ASSERT_TRUE(act("message_react", {{"message", hello}, {"emoji", kLaugh}}).ok());
  step_ada();
  EXPECT_EQ(ada_sees_reactions(hello), (std::vector<std::string>{kHeart, kFire}));

  auto refused = act("message_react", {{"message", hello}, {"emoji", " "}});
  EXPECT_EQ(refused.error(), "nothing to send");
  refused = act("message_react", {{"message", "no-such"}, {"emoji", kUp}});
  EXPECT_EQ(refused.error(), "gone");
}

TEST_F(MessageActions, EditsInsideTheWindowOnTheServiceClock) {
  auto wall = std::make_shared<HeldWall>(md::SystemClock().wall_ms());
  md::set_clock(wall);
  const std::string mine = send("see you at 5");
  ASSERT_FALSE(mine.empty());
  step_ada();
  const std::int64_t created = md::chat::int_or(record_by_id(history(), mine), "createdAt");

  // The service's clock runs 48 hours less one ms past the message; the computer learns it.
  const std::int64_t offset = created + md::messages::kEditWindowMs - 1 - wall->wall_ms();
  rig_.service().control("POST", "/_test/clock", {{"offsetMs", offset}});
  md::set_service_clock_offset(offset);
  auto edited = act("message_edit", {{"message", mine}, {"text", "  see you at 6 "}});
  ASSERT_TRUE(edited.ok()) << edited.body;
  step_ada();
  EXPECT_EQ(md::chat::text_or(record_with(ada_history(), direct_, "see you at 6"), "text"), "see you at 6");
  EXPECT_EQ(md::chat::text_or(record_by_id(history(), mine), "text"), "see you at 6");

  rig_.service().control("POST", "/_test/clock", {{"offsetMs", offset + 1}});
  md::set_service_clock_offset(offset + 1);
  auto late = act("message_edit", {{"message", mine}, {"text", "see you at 7"}});
  EXPECT_EQ(late.error(), "cannot_edit");
  EXPECT_EQ(md::chat::text_or(record_by_id(history(), mine), "text"), "see you at 6");
}

TEST_F(MessageActions, DeletesForEveryoneAndOnlyHere) {
  const std::string mine = send("wrong chat, sorry");
  ASSERT_FALSE(mine.empty());
  step_ada();
  ASSERT_FALSE(record_with(ada_history(), direct_, "wrong chat, sorry").is_null());

  const std::string theirs = from_ada({{"chat", direct_}, {"text", "not yours to delete"}});
  EXPECT_EQ(act("message_delete", {{"message", theirs}, {"everyone", true}}).error(), "cannot_delete");

  auto gone = act("message_delete", {{"message", mine}, {"everyone", true}});
  ASSERT_TRUE(gone.ok()) << gone.body;
  EXPECT_EQ(md::chat::text_or(record_by_id(history(), mine), "status"), "deleted");
  step_ada();
  EXPECT_EQ(md::chat::text_or(record_by_id(ada_history(), mine), "status"), "deleted") << "Ada's copy is gone";
  EXPECT_TRUE(record_with(ada_history(), direct_, "wrong chat, sorry").is_null());

  // Ada's photo, downloaded here; deleting it here removes the record and the file.
  const json photo{{"v", 1},
                   {"type", "file"},
                   {"text", "the photo"},
                   {"file", {{"id", "att-e2e-1"}, {"key", "k1"}, {"name", "a.jpg"}, {"mime", "image/jpeg"}, {"size", 10}}}};
  const std::string pic = from_ada({{"chat", direct_}, {"body", photo}});
  ASSERT_FALSE(pic.empty());
  std::filesystem::create_directories(pc_->layout().files());
  std::ofstream(pc_->layout().files() / "att-e2e-1") << "sealed bytes";
  auto here = act("message_delete", {{"message", pic}, {"everyone", false}});
  ASSERT_TRUE(here.ok()) << here.body;
  EXPECT_TRUE(record_by_id(history(), pic).is_null());
  EXPECT_FALSE(std::filesystem::exists(pc_->layout().files() / "att-e2e-1")) << "the file was swept";
  step_ada();
  EXPECT_FALSE(record_with(ada_history(), direct_, "the photo").is_null()) << "nothing was sent";
  EXPECT_EQ(act("message_delete", {{"message", pic}, {"everyone", false}}).error(), "gone");
}

TEST_F(MessageActions, PinsFollowOnBothSides) {
  const std::string theirs = from_ada({{"chat", direct_}, {"text", "the address"}});
  ASSERT_FALSE(theirs.empty());
  EXPECT_EQ(act("message_pin", {{"message", theirs}, {"pin", false}}).error(), "unchanged");

  ASSERT_TRUE(act("message_pin", {{"message", theirs}, {"pin", true}}).ok());
  EXPECT_EQ(md::chat::pinned_ids_read(history(), direct_), std::vector<std::string>{theirs});
  step_ada();
  EXPECT_EQ(md::chat::pinned_ids_read(ada_history(), direct_), std::vector<std::string>{theirs});

  ASSERT_TRUE(act("message_pin", {{"message", theirs}, {"pin", false}}).ok());
  EXPECT_TRUE(md::chat::pinned_ids_read(history(), direct_).empty());
  step_ada();
  EXPECT_TRUE(md::chat::pinned_ids_read(ada_history(), direct_).empty());
}

TEST_F(MessageActions, InfoListsTheReaderAfterHerReceipt) {
  const std::string mine = send("did you get it?");
  ASSERT_FALSE(mine.empty());
  auto before = act("message_info", {{"message", mine}});
  ASSERT_TRUE(before.ok()) << before.body;
  EXPECT_EQ(before.value()["read"], json::array());

  step_ada();
  const json receipt{{"v", 1}, {"type", "receipt"}, {"receipt", {{"ids", {mine}}, {"state", "read"}}}};
  sim(ada_, "send", {{"chat", direct_}, {"body", receipt}, {"kind", "receipt"}});
  round();
  auto info = act("message_info", {{"message", mine}});
  ASSERT_TRUE(info.ok()) << info.body;
  const json read = info.value()["read"];
  ASSERT_EQ(read.size(), 1u) << info.body;
  EXPECT_EQ(read[0]["user"], ada_["userId"]);
  EXPECT_EQ(read[0]["name"], "Ada");
  EXPECT_TRUE(read[0]["at"].is_number_integer());
  EXPECT_EQ(info.value()["sees_reads"], true);

  EXPECT_EQ(act("message_info", {{"message", "no-such"}}).error(), "no_such_message");
}
