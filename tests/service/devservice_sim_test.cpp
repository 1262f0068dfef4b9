// The development service's simulated devices, driven through /_test/sim/: two simulated
// people talk in a chat of two and a group, a new own device is brought into the self chat
// first, a device made here with the crypto library joins by the Welcome a simulated device
// commits and reads what it sends, and --sim makes the demo world that survives a restart.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "messages/posting_support.hpp"

using namespace posting_test;
using nlohmann::json;

namespace {

// The texts of the records in `chat` sent by `user`, in order.
std::vector<std::string> texts_from(const json& history, const std::string& chat, const std::string& user) {
  // A record without a text still counts, as an empty string, so the size of the result is the
  // number of that user's records in the chat. A history without "messages" gives an empty list.
  std::vector<std::string> out;
  for (const json& m : history.value("messages", json::array())) {
    if (m.value("conversationId", "") == chat && m.value("senderUserId", "") == user) {
      out.push_back(m.value("text", ""));
    }
  }
  return out;
}

// The id of the History's self chat.
std::string self_chat_of(const json& history) {
  // Gives the first chat of kind "self", or an empty string when there is none, so a caller has to
  // rule out the empty answer before comparing with it.
  for (const json& c : history.value("conversations", json::array())) {
    if (c.value("kind", "") == "self") return c.value("id", "");
  }
  return "";
}

// Points into `history` instead of copying, so the history must outlive the pointer; find() is
// used because value() would hand back a temporary copy. The result is null when the list is
// missing or has no such chat, and callers assert on that before reading through it.
const json* chat_record(const json& history, const std::string& chat) {
  auto list = history.find("conversations");
  if (list == history.end() || !list->is_array()) return nullptr;
  for (const json& c : *list) {
    if (c.value("id", "") == chat) return &c;
  }
  return nullptr;
}

// The two ids a simulated account is driven by: histories name the sender by `user`, while the
// simulation's routes are addressed by `device`.
struct SimPerson {
  std::string user;
  std::string device;
};

// GoogleTest builds a new fixture for each test, so each starts with its own service. The helpers
// go through Service::control, which throws std::runtime_error when a request is refused; the
// refusal checks depend on that.
class Sim : public ::testing::Test {
 protected:
  SimPerson person(const std::string& name) {
    auto made = service_.control("POST", "/_test/sim/accounts", {{"displayName", name}});
    return {made["userId"], made["deviceId"]};
  }
  // Lets the device work through what waits for it and returns three counts: messages applied,
  // chats joined by a Welcome, and commits made. Nothing waiting gives three zeros.
  json step(const SimPerson& p) { return service_.control("POST", "/_test/sim/" + p.device + "/step", json::object()); }
  json step(const std::string& device) { return service_.control("POST", "/_test/sim/" + device + "/step", json::object()); }
  // The creating device's own person may be listed in `members` or left out: the tests make a
  // group both ways. The returned id is the one histories and envelopes use for the chat.
  std::string chat(const SimPerson& p, const std::string& kind, const std::vector<std::string>& members,
                   const std::string& title = "") {
    return service_.control("POST", "/_test/sim/" + p.device + "/chats",
                            {{"kind", kind}, {"memberIds", members}, {"title", title}})["id"];
  }
  // `chat` is a chat's id, or the word "self" for the person's self chat.
  void say(const SimPerson& p, const std::string& chat, const std::string& text) {
    service_.control("POST", "/_test/sim/" + p.device + "/send", {{"chat", chat}, {"text", text}});
  }
  json history(const std::string& device) { return service_.control("GET", "/_test/sim/" + device + "/history"); }

  Service service_;
};

}  // namespace

TEST_F(Sim, TwoPeopleTalkInAChatOfTwoAndAGroupAndEachHistoryHoldsTheOthersMessages) {
  const SimPerson sam = person("Sam"), ada = person("Ada");
  const std::string direct = chat(sam, "direct", {ada.user});
  const std::string group = chat(sam, "group", {sam.user, ada.user}, "Walks");
  EXPECT_EQ(step(ada), (json{{"applied", 1}, {"joined", 2}, {"committed", 0}})) << "two Welcomes and the group's meta";

  // The four posts go out before either side steps again, so Ada answers without having read Sam's
  // greeting. One step apiece afterwards must file everything that crossed.
  say(sam, direct, "hello Ada");
  say(ada, direct, "hello Sam");
  say(ada, group, "in the group");
  say(sam, group, "me too");
  step(sam);
  step(ada);

  const json s = history(sam.device), a = history(ada.device);
  EXPECT_EQ(texts_from(s, direct, ada.user), (std::vector<std::string>{"hello Sam"}));
  EXPECT_EQ(texts_from(s, group, ada.user), (std::vector<std::string>{"in the group"}));
  EXPECT_EQ(texts_from(a, direct, sam.user), (std::vector<std::string>{"hello Ada"}));
  EXPECT_EQ(texts_from(a, group, sam.user), (std::vector<std::string>{"me too"}));
  EXPECT_EQ(texts_from(s, direct, sam.user), (std::vector<std::string>{"hello Ada"})) << "own posts filed too";
  for (const json* h : {&s, &a}) {
    const json* g = chat_record(*h, group);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->value("title", ""), "Walks");
    const json* d = chat_record(*h, direct);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->value("kind", ""), "direct");
  }
  // The peer is seen from the history's owner: in Ada's history it is Sam. The pointer needs no
  // check here because the loop above has asserted that both histories hold the chat.
  EXPECT_EQ(chat_record(a, direct)->value("peerUserId", ""), sam.user);
  EXPECT_EQ(step(sam), (json{{"applied", 0}, {"joined", 0}, {"committed", 0}})) << "in line: nothing more to do";

  // Left to step by herself, Ada files what comes without being stepped.
  service_.control("POST", "/_test/sim/" + ada.device + "/auto", {{"on", true}});
  say(sam, direct, "are you there?");
  std::vector<std::string> got;
  // "hello Ada" is already filed, so the second text ends the wait. A hundred rounds of 50 ms give
  // Ada about five seconds before the comparison below fails.
  for (int i = 0; i < 100 && got.size() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    got = texts_from(history(ada.device), direct, sam.user);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"hello Ada", "are you there?"}));

  // Refusals: an unknown device, a chat the device is not in, a malformed body.
  EXPECT_THROW(service_.control("POST", "/_test/sim/0b7e4c36-5f6a-4d6e-9a61-1f2d3c4b5a69/step", json::object()), std::runtime_error);
  // Cy has an account and a device, so what is refused is posting to a chat she is not in, not an
  // unknown device.
  const SimPerson cy = person("Cy");
  EXPECT_THROW(say(cy, group, "let me in"), std::runtime_error);
  EXPECT_THROW(service_.control("POST", "/_test/sim/" + sam.device + "/send", {{"chat", direct}, {"body", "text"}}),
               std::runtime_error);
}

TEST_F(Sim, NewOwnDeviceGetsTheSelfChatWelcomeFirstThenTheOtherChats) {
  const SimPerson sam = person("Sam"), ada = person("Ada");
  const std::string direct = chat(sam, "direct", {ada.user});
  const std::string group = chat(sam, "group", {ada.user}, "Walks");
  // Ada joins both chats before the laptop exists, so she too is a member when it appears; the
  // last check of this test shows that she commits nothing for it.
  step(ada);
  const std::string laptop =
      service_.control("POST", "/_test/sim/devices", {{"userId", sam.user}, {"name", "Laptop"}})["deviceId"];
  // Registering the device sends it nothing: its Welcomes come from a member's device, here at
  // Sam's next step.
  EXPECT_TRUE(service_.control("GET", "/_test/envelopes?deviceId=" + laptop)["envelopes"].empty());

  // One commit for each chat Sam is in: the self chat, the direct chat and the group.
  EXPECT_EQ(step(sam)["committed"], 3);
  const json queue = service_.control("GET", "/_test/envelopes?deviceId=" + laptop)["envelopes"];
  std::vector<std::string> welcomes;
  for (const json& e : queue) {
    if (e["kind"] == "welcome") welcomes.push_back(e["conversationId"]);
  }
  const std::string self = self_chat_of(history(sam.device));
  ASSERT_FALSE(self.empty());
  // The exact count comes first because the lines below read the first element and build a range
  // from the second. The two chats after the self chat may come in either order, hence the set.
  ASSERT_EQ(welcomes.size(), 3u);
  EXPECT_EQ(welcomes[0], self);
  EXPECT_EQ(std::set<std::string>(welcomes.begin() + 1, welcomes.end()), (std::set<std::string>{direct, group}));

  EXPECT_EQ(step(laptop)["joined"], 3);
  say(sam, "self", "a note");
  say(ada, direct, "to both of Sam's devices");
  step(laptop);
  const json h = history(laptop);
  EXPECT_EQ(texts_from(h, self, sam.user), (std::vector<std::string>{"a note"}));
  EXPECT_EQ(texts_from(h, direct, ada.user), (std::vector<std::string>{"to both of Sam's devices"}));
  EXPECT_EQ(step(ada)["committed"], 0) << "Sam's phone brought the laptop in; Ada has nothing to add";
}

TEST_F(Sim, DeviceMadeWithTheCryptoLibraryJoinsByTheSimulatedWelcomeAndBothReadEachOther) {
  const SimPerson sam = person("Sam");
  Device ben(service_, "Ben");
  // Adding a device to an MLS group uses up one of its key packages, so one must be on the service
  // before Sam makes the group.
  ben.upload_key_packages(1);
  const std::string group = chat(sam, "group", {ben.user()}, "Ben and Sam");

  // Fetching does not empty the queue, so the indexes run on through the test: 0 is the Welcome, 1
  // the group's meta and 2 the text sent later. The Welcome has to be taken first, as it gives Ben
  // the group state the other two are decrypted with.
  auto queue = ben.envelopes();
  ASSERT_EQ(queue.size(), 2u);
  EXPECT_EQ(queue[0]["kind"], "welcome");
  EXPECT_EQ(queue[0]["senderDeviceId"], sam.device);
  EXPECT_EQ(ok(mc::group_join(ben.crypto(), unb64(queue[0]["payload"])), "join"), group);
  auto meta = ok(mc::message_process(ben.crypto(), unb64(queue[1]["payload"])), "meta");
  ASSERT_NE(std::get_if<mc::ProcessedApplication>(&meta), nullptr);

  say(sam, group, "hi Ben");
  queue = ben.envelopes();
  ASSERT_EQ(queue.size(), 3u);
  auto processed = ok(mc::message_process(ben.crypto(), unb64(queue[2]["payload"])), "process");
  auto* app = std::get_if<mc::ProcessedApplication>(&processed);
  ASSERT_NE(app, nullptr);
  // The sender is taken from the decrypted message, not from the envelope's fields, so this checks
  // what the encryption itself says about who wrote it.
  EXPECT_EQ(app->sender.user_id, sam.user);
  EXPECT_EQ(app->sender.device_id, sam.device);
  const json body = json::parse(std::string(app->content.begin(), app->content.end()));
  EXPECT_EQ(body["type"], "text");
  EXPECT_EQ(body["text"], "hi Ben");
  EXPECT_TRUE(body["sentAt"].is_number_integer());

  ASSERT_TRUE(melvok_desktop::messages::message_post(ben.ctx(), ben.crypto(), group,
                                                     json{{"v", 1}, {"type", "text"}, {"text", "hi Sam"}}, "msg"));
  EXPECT_EQ(step(sam)["applied"], 1);
  EXPECT_EQ(texts_from(history(sam.device), group, ben.user()), (std::vector<std::string>{"hi Sam"}));
}

TEST(SimDemo, DemoWorldIsWrittenHoldsItsMessagesAndSurvivesARestart) {
  // Declared outside the inner block so that the directory outlives the first service. That
  // service is gone at the end of the block, before the second one opens the same directory.
  melvok_test::TempDir dir;
  json world;
  std::string sam, ada, direct, group, self;
  {
    melvok_test::DevService service(dir.path(), 2, {"--sim"});
    service.use();
    // Read without waiting, so the demo world has to be complete by the time the service's
    // constructor returns.
    std::ifstream in(dir.path() / "sim.json");
    world = json::parse(in);
    sam = world["people"]["sam"]["deviceId"];
    ada = world["people"]["ada"]["deviceId"];
    direct = world["chats"]["ada"];
    group = world["chats"]["group"];
    self = world["chats"]["self"];
    EXPECT_EQ(world["phone"], sam);
    const std::string sam_user = world["people"]["sam"]["userId"], ada_user = world["people"]["ada"]["userId"];
    const json s = service.control("GET", "/_test/sim/" + sam + "/history");
    const json a = service.control("GET", "/_test/sim/" + ada + "/history");
    EXPECT_EQ(texts_from(s, direct, ada_user).size(), 2u);
    EXPECT_EQ(texts_from(a, direct, sam_user).size(), 2u);
    EXPECT_EQ(texts_from(a, group, sam_user).size(), 2u);
    EXPECT_EQ(texts_from(s, group, ada_user).size(), 1u);
    EXPECT_EQ(texts_from(s, self, sam_user).size(), 1u);
    ASSERT_NE(chat_record(a, group), nullptr);
    EXPECT_EQ(chat_record(a, group)->value("title", ""), "Test group");
    // An empty queue shows that Sam's phone has already taken everything the making of the demo
    // world sent it.
    const json device = service.control("GET", "/_test/envelopes?deviceId=" + sam);
    EXPECT_TRUE(device["envelopes"].empty());
  }
  melvok_test::DevService again(dir.path(), 2, {"--sim"});
  again.use();
  std::ifstream in(dir.path() / "sim.json");
  EXPECT_EQ(json::parse(in), world) << "made once";
  const std::string sam_user = world["people"]["sam"]["userId"];
  // The device and chat ids come from the first run, so this post works only if the restarted
  // service still knows both.
  again.control("POST", "/_test/sim/" + sam + "/send", {{"chat", direct}, {"text", "after the restart"}});
  // Ada steps by herself.
  std::vector<std::string> got;
  // The demo world already holds two of Sam's texts in this chat, so the third is the new one. The
  // wait lasts about five seconds at most.
  for (int i = 0; i < 100 && got.size() < 3; ++i) {
    got = texts_from(again.control("GET", "/_test/sim/" + ada + "/history"), direct, sam_user);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got.back(), "after the restart");
}
