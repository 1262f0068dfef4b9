// link_look on a computer linked to a simulated phone (Sam's, with Ada's phone as the other
// person): the card of a loopback page through a fetcher whose policy admits only that server,
// compared with the reply shapes the page reads; the limits seen through the command; and the
// answers of null (previews off, a conversation closed to sending, no link, the process's own
// fetcher facing a loopback address) with no fetch made.
#include <gtest/gtest.h>

#include <fstream>

#include "messages/messenger.hpp"
#include "preview/fetch_rig.hpp"
#include "preview/preview_commands.hpp"
#include "service/devservice_process.hpp"
#include "support/instance_rig.hpp"

namespace md = melvok_desktop;
namespace pv = melvok_desktop::preview;
using nlohmann::json;
using namespace melvok_test;

namespace {

json fixture() {
  std::ifstream in(std::string(MELVOK_SOURCE_DIR) + "/tests/fixtures/page/link_look.json");
  return json::parse(in);
}

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(64, '\x01');

class LinkLook : public ::testing::Test {
 protected:
  void SetUp() override {
    const json sam = rig_.service().control("POST", "/_test/sim/accounts", {{"displayName", "Sam"}});
    const json ada = rig_.service().control("POST", "/_test/sim/accounts", {{"displayName", "Ada"}});
    direct_ = rig_.service().control("POST", "/_test/sim/" + sam["deviceId"].get<std::string>() + "/chats",
                                     {{"kind", "direct"}, {"memberIds", {ada["userId"]}}})["id"];
    pc_ = &rig_.add_linked("pc", sam["deviceId"]);
    names_.set("news.test", {"127.0.0.1"});
  }

  std::string link(const std::string& path) const { return "http://news.test:" + std::to_string(server_.port()) + path; }

  // The answer's JSON text, with the server's port written as 8080.
  std::string look(const std::string& text, const std::string& conversation = "") {
    const pv::Fetcher fetcher(names_.resolver(), only_server(server_), &loopback_only_guard);
    auto messenger = pc_->state<md::messages::Messenger>();
    const auto answer = pv::link_look(fetcher, *messenger, pc_->layout(), pc_->keys(),
                                      conversation.empty() ? direct_ : conversation, text);
    if (!answer) return "error " + answer.error();
    std::string out = answer->dump();
    const std::string port = ":" + std::to_string(server_.port()) + "/";
    for (std::size_t at; (at = out.find(port)) != std::string::npos;) out.replace(at, port.size(), ":8080/");
    return out;
  }

  md::testing::Rig rig_;
  md::testing::Instance* pc_ = nullptr;
  std::string direct_;
  FakeNames names_;
  LoopbackHttp server_;
};

TEST_F(LinkLook, CardsOfPages) {
  const json shapes = fixture();
  server_.page("/a", "text/html; charset=utf-8",
               "<head><meta property=\"og:title\" content=\"News of the day\">"
               "<meta property=\"og:description\" content=\"What happened\">"
               "<meta property=\"og:site_name\" content=\"The Paper\">"
               "<meta property=\"og:image\" content=\"/p.png\"></head>");
  server_.page("/p.png", "image/png", kPng);
  server_.page("/bare", "text/html", "<title>Only a title</title>");
  EXPECT_EQ(look("read this: " + link("/a") + ", please"), shapes["card"].get<std::string>());
  EXPECT_EQ(look(link("/bare")), shapes["bare"].get<std::string>());

  // A page of 3 MiB without the end of its head is read up to 1 MiB.
  server_.page("/long", "text/html",
               "<head><meta property=\"og:title\" content=\"Long\"><meta name=\"description\" content=\"" +
                   std::string(3 * 1048576, 'x'));
  const json long_page = json::parse(look(link("/long")));
  EXPECT_EQ(long_page["title"], "Long");
  EXPECT_TRUE(long_page["desc"].is_null()) << "the description's tag was cut off with the page";

  // A picture of 7 MiB is dropped, the rest of the card stands.
  server_.page("/huge", "text/html", "<meta property=og:title content=Huge><meta property=og:image content=/huge.png>");
  server_.page("/huge.png", "image/png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(7 * 1048576, '\0'));
  const json huge = json::parse(look(link("/huge")));
  EXPECT_EQ(huge["title"], "Huge");
  EXPECT_TRUE(huge["image"].is_null());

  // Five redirects reach the page; a sixth ends in null.
  for (int i = 0; i < 6; ++i) server_.redirect("/r" + std::to_string(i), "/r" + std::to_string(i + 1));
  server_.page("/r6", "text/html", "<title>At last</title>");
  EXPECT_EQ(json::parse(look(link("/r1")))["title"], "At last");
  EXPECT_EQ(look(link("/r0")), shapes["none"].get<std::string>());
}

TEST_F(LinkLook, NullWithoutAFetch) {
  server_.page("/a", "text/html", "<title>A page</title>");
  EXPECT_EQ(look("no link in here"), "null");
  EXPECT_EQ(look(link("/a"), "no-such-chat"), "null") << "a conversation this device cannot send into";
  EXPECT_EQ(look("http://10.0.0.1/ and " + link("/a")), "null") << "only the first link is read";
  EXPECT_EQ(server_.connections(), 0u);

  // The process's own fetcher, through the dispatcher, refuses the loopback server.
  const json args{{"conversation", direct_}, {"text", "see " + server_.base() + "/a"}};
  auto through = pc_->call("link_look", args.dump());
  ASSERT_TRUE(through.ok()) << through.error();
  EXPECT_EQ(through.body, "null");
  EXPECT_EQ(server_.connections(), 0u);
  EXPECT_FALSE(pc_->call("link_look", json{{"conversation", direct_}}.dump()).ok()) << "the text is missing";

  ASSERT_TRUE(pc_->call("link_previews_set", json{{"on", false}}.dump()).ok());
  EXPECT_EQ(look(link("/a")), "null");
  EXPECT_EQ(server_.connections(), 0u);
  EXPECT_EQ(names_.asked("news.test"), 0u) << "not even the name was looked up";
  ASSERT_TRUE(pc_->call("link_previews_set", json{{"on", true}}.dump()).ok());
  EXPECT_EQ(json::parse(look(link("/a")))["title"], "A page");
}

}  // namespace
