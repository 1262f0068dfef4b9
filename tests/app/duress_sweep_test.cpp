// The duress view seen through every command of the table. A computer linked to a simulated
// phone holds a chat of two with Ada (V, chosen for the view) and a group (H, kept from it)
// whose title and messages carry a marker word. With the view open, no built command answers
// anything that carries the marker or H's id, and H's new messages give no desktop notice, no
// `news_wait` row, no unseen count and no typing sign, while V's do. The lock code closes the
// view and H's news come again.
//
// The sweep reads the table: an arm built later is called here without a change to this test.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/command_table.hpp"
#include "chat/chat_list.hpp"
#include "chat/records.hpp"
#include "commands/args.hpp"
#include "desktop/desktop_commands.hpp"
#include "desktop/notification_server.hpp"
#include "files/picks.hpp"
#include "live/live.hpp"
#include "messages/history_file.hpp"
#include "messages/messenger.hpp"
#include "service/devservice_process.hpp"
#include "service/session.hpp"
#include "support/instance_rig.hpp"
#include "support/waiting.hpp"

namespace md = melvok_desktop;
using md::commands::ItemKind;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Only H's title and H's messages carry it.
constexpr std::string_view kMarker = "Quillfeather";

// The commands that sign out, quit or lock the program: called after every other one.
const std::vector<std::string> kLast = {"lock_now", "update_install", "sign_out", "forget", "lock_forgot"};

// Opens the duress view on `pc` showing only `visible`, as the person does: a lock code, a
// duress code and the chosen chats, the program locked, then the duress code typed.
void duress_view_open(md::testing::Instance& pc, const std::vector<std::string>& visible) {
  ASSERT_TRUE(pc.call("lock_code", R"({"code":"4826"})").ok());
  ASSERT_TRUE(pc.call("lock_set", R"({"on":true,"after":3600})").ok());
  ASSERT_TRUE(pc.call("duress_set", R"({"code":"1470"})").ok());
  ASSERT_TRUE(pc.call("duress_visible_set", json{{"chats", visible}}.dump()).ok());
  ASSERT_EQ(pc.call("lock_now").body, "true");
  ASSERT_EQ(pc.call("lock_try", R"({"code":"1470"})").body, "true");
  ASSERT_TRUE(md::chat::duress_active.load());
}

// What the reduced view may show: V, one of its messages and its other person.
struct Shown {
  std::string chat, message, person;
};

// The value of one argument, chosen by its key and kind from what the view shows. Optional
// items are left out unless their key names something shown.
std::optional<json> argument(const md::commands::ItemInfo& item, const Shown& v) {
  const std::string_view key = item.key;
  auto text_for = [&]() -> std::optional<std::string> {
    static const std::set<std::string_view> chats = {"conversation", "chat", "chatId", "group"};
    static const std::set<std::string_view> messages = {"message", "reply", "quote", "messageId"};
    static const std::set<std::string_view> people = {"user", "peer", "person", "userId"};
    if (chats.contains(key)) return v.chat;
    if (messages.contains(key)) return v.message;
    if (people.contains(key)) return v.person;
    if (key == "text") return std::string("a sweep message");
    if (key == "lang") return std::string("en");
    if (key == "state") return std::string("typing");
    if (key == "url" || key == "uri") return std::string("https://example.com/");
    if (key == "code") return std::string("0000");
    return std::nullopt;
  };
  switch (item.kind) {
    case ItemKind::state:
      return std::nullopt;
    case ItemKind::text:
      return text_for().value_or(v.chat);
    case ItemKind::opt_text:
      if (auto t = text_for()) return *t;
      return std::nullopt;
    case ItemKind::boolean:
      return false;
    case ItemKind::whole:
    case ItemKind::signed_whole:
      return 0;
    case ItemKind::texts:
      if (key == "users" || key == "people") return json::array({v.person});
      if (key == "messages" || key == "ids") return json::array({v.message});
      if (key == "paths") return json::array();
      return json::array({v.chat});
    case ItemKind::record:
      return json::object();
    case ItemKind::opt_boolean:
    case ItemKind::opt_whole:
    case ItemKind::opt_small:
    case ItemKind::opt_record:
    case ItemKind::opt_notice:
      return std::nullopt;
  }
  return std::nullopt;
}

json arguments_for(const md::commands::Command& row, const Shown& v) {
  json args = json::object();
  for (const auto& item : row.arm.items) {
    if (auto value = argument(item, v)) args[std::string(item.key)] = *value;
  }
  return args;
}

class DuressSweep : public ::testing::Test {
 protected:
  void SetUp() override {
    sam_ = rig_.service().control("POST", "/_test/sim/accounts", {{"displayName", "Sam"}});
    ada_ = rig_.service().control("POST", "/_test/sim/accounts", {{"displayName", "Ada"}});
    bo_ = rig_.service().control("POST", "/_test/sim/accounts", {{"displayName", "Bo"}});
    v_ = sim(sam_, "chats", {{"kind", "direct"}, {"memberIds", {ada_["userId"]}}})["id"];
    h_ = sim(sam_, "chats", {{"kind", "group"}, {"memberIds", {bo_["userId"]}}, {"title", std::string(kMarker) + " club"}})["id"];
  }
  void TearDown() override { md::chat::duress_leave(); }

  json sim(const json& who, const std::string& what, const json& body) {
    return rig_.sim(who["deviceId"], what, body);
  }

  md::chat::History history(md::testing::Instance& pc) {
    auto messenger = pc.state<md::messages::Messenger>();
    auto held = md::messages::messenger_lock(*messenger);
    auto loaded = md::messages::history_load(pc.layout(), pc.keys(), messenger->history);
    return loaded ? *loaded : json::object();
  }

  // The texts of the messages filed in `chat`.
  std::vector<std::string> texts_in(md::testing::Instance& pc, const std::string& chat) {
    std::vector<std::string> out;
    const auto h = history(pc);
    for (const json& r : md::chat::records_of(md::chat::object_get(h, "messages"))) {
      if (r.value("conversationId", "") == chat && r.contains("text") && r["text"].is_string()) out.push_back(r["text"]);
    }
    return out;
  }

  bool filed(md::testing::Instance& pc, const std::string& chat, const std::string& text) {
    const auto all = texts_in(pc, chat);
    return std::find(all.begin(), all.end(), text) != all.end();
  }

  // Whether a reply shows anything of H.
  bool shows_h(std::string_view body) const {
    return body.find(kMarker) != std::string_view::npos || body.find(h_) != std::string_view::npos;
  }

  md::testing::Rig rig_;
  json sam_, ada_, bo_;
  std::string v_, h_;
};

}  // namespace

TEST_F(DuressSweep, NoCommandAndNoFeedShowsTheHiddenChat) {
  md::testing::NotificationServer& notices = md::testing::NotificationServer::get();
  md::testing::Instance& pc = rig_.add("pc");
  ASSERT_TRUE(rig_.link_to_phone(pc, sam_["deviceId"]));
  auto session = md::service::session_load(pc.keys());
  ASSERT_TRUE(session && *session);
  const std::string computer = (*session)->device_id;

  // The phone brings the computer into its chats; H gets its title, both chats a message.
  sim(sam_, "step", json::object());
  sim(ada_, "step", json::object());
  sim(bo_, "step", json::object());
  sim(sam_, "send", {{"chat", h_}, {"body", {{"v", 1}, {"type", "meta"}, {"meta", {{"name", std::string(kMarker) + " club"}}}}}});
  sim(ada_, "send", {{"chat", v_}, {"text", "Morning from Ada"}});
  const std::string h_text = std::string(kMarker) + " plans for Sunday";
  sim(bo_, "send", {{"chat", h_}, {"text", h_text}});
  ASSERT_TRUE(melvok_test::wait_until([&] { return filed(pc, v_, "Morning from Ada") && filed(pc, h_, h_text); }, 60s))
      << history(pc).dump();
  {
    md::chat::History now = history(pc);
    const json* h_record = md::chat::history_chat(now, h_);
    ASSERT_NE(h_record, nullptr);
    EXPECT_NE(h_record->value("title", "").find(kMarker), std::string::npos) << h_record->dump();
  }
  Shown v{v_, "", ada_["userId"]};
  const md::chat::History filed_now = history(pc);
  for (const json& r : md::chat::records_of(md::chat::object_get(filed_now, "messages"))) {
    if (r.value("conversationId", "") == v_ && r.value("text", "") == "Morning from Ada") v.message = r["id"];
  }
  ASSERT_FALSE(v.message.empty());

  // Before the view opens, the news show H: the checks below would see it. (The rounds that
  // filed the messages are over once their rows are in the news.)
  std::string news_before;
  for (int i = 0; i < 5 && !(news_before.find("Morning from Ada") != std::string::npos &&
                             news_before.find(h_text) != std::string::npos);
       ++i) {
    const md::testing::Outcome news = pc.call("news_wait", "{}", 40s);
    ASSERT_TRUE(news.ok()) << news.body;
    news_before += news.body;
  }
  ASSERT_NE(news_before.find(h_text), std::string::npos) << news_before;
  ASSERT_TRUE(pc.call("settings_set", R"({"notice": "full"})").ok());
  ASSERT_TRUE(pc.call("seen").ok());

  duress_view_open(pc, {v_});
  if (HasFatalFailure()) return;

  // A message in each chat, H's first: only V's gives a notice, a news row and an unseen
  // message. Rounds run one at a time, so H's round is over once V's notice is there.
  const std::size_t notices_before = notices.calls().size();
  auto unseen = pc.state<md::desktop::Unseen>();
  const std::int64_t unseen_before = unseen->count.load();
  const std::string h_second = std::string(kMarker) + " second thoughts";
  sim(bo_, "send", {{"chat", h_}, {"text", h_second}});
  ASSERT_TRUE(melvok_test::wait_until([&] { return filed(pc, h_, h_second); }, 60s));
  sim(ada_, "send", {{"chat", v_}, {"text", "Second from Ada"}});
  ASSERT_TRUE(notices.wait_for([&](const auto& calls) {
    return std::any_of(calls.begin() + notices_before, calls.end(),
                       [](const md::testing::NotificationCall& c) { return c.body == "Second from Ada"; });
  }, 60s)) << "V's message gives its notice";
  for (std::size_t i = notices_before; i < notices.calls().size(); ++i) {
    const auto c = notices.calls()[i];
    EXPECT_FALSE(shows_h(c.summary + " " + c.body)) << c.summary << ": " << c.body;
  }
  EXPECT_TRUE(melvok_test::wait_until([&] { return unseen->count.load() == unseen_before + 1; }));
  EXPECT_EQ(unseen->count.load(), unseen_before + 1) << "H's message is not counted";

  bool v_row = false;
  for (int i = 0; i < 5 && !v_row; ++i) {
    const md::testing::Outcome news = pc.call("news_wait", "{}", 40s);
    ASSERT_TRUE(news.ok()) << news.body;
    EXPECT_FALSE(shows_h(news.body)) << news.body;
    v_row = news.body.find("Second from Ada") != std::string::npos;
  }
  EXPECT_TRUE(v_row) << "V's message reaches the news";

  // Typing in each chat: only V's sign is shown.
  for (const auto& [chat, who] : {std::pair{h_, bo_}, std::pair{v_, ada_}}) {
    const json frame{{"type", "typing"}, {"conversationId", chat}, {"userId", who["userId"]}};
    rig_.service().control("POST", "/_test/live/push", {{"deviceId", computer}, {"frame", frame}});
  }
  bool v_typing = false;
  for (int i = 0; i < 50 && !v_typing; ++i) {
    const md::testing::Outcome signs = pc.call("signs_wait", R"({"seen": 0})");
    ASSERT_TRUE(signs.ok()) << signs.body;
    EXPECT_FALSE(shows_h(signs.body)) << signs.body;
    v_typing = signs.body.find(v_) != std::string::npos;
    if (!v_typing) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(v_typing) << "V's typing sign is shown";

  // Every built arm, with the arguments the view can show. They run side by side, as the
  // page's calls do; long waits end at their bounds (the drops' wait, which has none, finds a
  // drop that left the window).
  {
    auto drops = pc.state<md::files::Drops>();
    std::lock_guard guard(drops->mutex);
    drops->queue.push_back(md::files::DropNews{"left", {}, 0, {}});
  }
  std::vector<std::pair<std::string, std::future<md::testing::Outcome>>> sent;
  for (const md::commands::Command* row : md::app::command_table()) {
    if (!row->arm.built) continue;
    const std::string name(row->name);
    if (std::find(kLast.begin(), kLast.end(), name) != kLast.end()) continue;
    sent.emplace_back(name, pc.send(name, arguments_for(*row, v).dump()));
  }
  ASSERT_FALSE(sent.empty()) << "the table holds built arms";
  const auto until = std::chrono::steady_clock::now() + 45s;
  for (auto& [name, reply] : sent) {
    ASSERT_EQ(reply.wait_until(until), std::future_status::ready) << name << " did not answer";
    const md::testing::Outcome out = reply.get();
    EXPECT_TRUE(out.answered) << name;
    EXPECT_FALSE(shows_h(out.body)) << name << " answered " << out.body;
  }
  // The lock code ends the view: H's news reach the page again. The view then opens again
  // for the commands that end the session.
  ASSERT_EQ(pc.call("lock_now").body, "true");
  ASSERT_EQ(pc.call("lock_try", R"({"code":"4826"})").body, "true");
  EXPECT_FALSE(md::chat::duress_active.load());
  const std::string h_third = std::string(kMarker) + " back in view";
  sim(bo_, "send", {{"chat", h_}, {"text", h_third}});
  bool h_row = false;
  for (int i = 0; i < 5 && !h_row; ++i) {
    const md::testing::Outcome news = pc.call("news_wait", "{}", 40s);
    ASSERT_TRUE(news.ok()) << news.body;
    h_row = news.body.find(h_third) != std::string::npos;
  }
  EXPECT_TRUE(h_row) << "H's message reaches the news once the view is closed";
  ASSERT_EQ(pc.call("lock_now").body, "true");
  ASSERT_EQ(pc.call("lock_try", R"({"code":"1470"})").body, "true");

  for (const std::string& name : kLast) {
    const md::commands::Command* row = md::app::command_find(name);
    if (row == nullptr || !row->arm.built) continue;
    const md::testing::Outcome out = pc.call(name, arguments_for(*row, v).dump(), 60s);
    EXPECT_TRUE(out.answered) << name;
    EXPECT_FALSE(shows_h(out.body)) << name << " answered " << out.body;
  }
}
