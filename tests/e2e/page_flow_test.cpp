// The page in the real program, seen through the end-to-end host: a computer that is not
// linked shows a code; the QR read off the web view's own snapshot is the link text of the
// request the program is waiting on; the development service's simulated phone scans it,
// Enter (typed through the X server) confirms the six digits, and the demo world's chats come
// into the list; a message Ada's simulated phone sends then updates her row. No page of the
// way meets a policy violation or a script error. Two hosts, each its own computer of the
// same account, see each other's messages.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/desktop.hpp"
#include "e2e/host.hpp"
#include "e2e/linked.hpp"
#include "link/link_text.hpp"
#include "melvok-crypto/lib/link.hpp"
#include "service/devservice_process.hpp"

namespace fs = std::filesystem;
namespace md = melvok_desktop;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

using Clock = std::chrono::steady_clock;

// The rows the chat list shows: each option of the list region with its name and its text.
constexpr const char* kRows = R"JS(
const M = window.Melvok;
const list = M && M.app && typeof M.app.region === 'function' ? M.app.region('list') : null;
if (!list) return null;
return Array.from(list.querySelectorAll('[role="option"]')).map((row) => ({
  label: row.getAttribute('aria-label') || '', text: row.textContent || '' }));
)JS";

struct Row {
  std::string label;
  std::string text;
  bool holds(const std::string& words) const {
    return text.find(words) != std::string::npos || label.find(words) != std::string::npos;
  }
};

std::vector<Row> rows_of(const json& value) {
  std::vector<Row> out;
  if (!value.is_array()) return out;
  for (const auto& r : value) {
    if (!r.is_object()) continue;
    out.push_back(Row{r.value("label", ""), r.value("text", "")});
  }
  return out;
}

std::string rows_text(const std::vector<Row>& rows) {
  std::string out;
  for (const auto& r : rows) out += "  [" + r.label + "] " + r.text + "\n";
  return out.empty() ? "  (no rows)\n" : out;
}

// The first row holding every one of `words`, or null.
const Row* row_with(const std::vector<Row>& rows, const std::vector<std::string>& words) {
  for (const auto& r : rows) {
    bool all = true;
    for (const auto& w : words) all = all && r.holds(w);
    if (all) return &r;
  }
  return nullptr;
}

// Reads the rows until `done` says they are what the test waits for, up to `limit`.
template <class Done>
std::vector<Row> rows_until(melvok_test::Driver& driver, Done done, std::chrono::milliseconds limit) {
  std::vector<Row> rows;
  for (const auto until = Clock::now() + limit;;) {
    auto a = driver.eval(kRows);
    if (a.ok) rows = rows_of(a.value);
    if (done(rows) || Clock::now() >= until) return rows;
    std::this_thread::sleep_for(200ms);
  }
}

bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

TEST(HostPage, LinksFromTheSnapshotShowsTheDemoChatsAndFollowsAMessageFromAda) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "end-to-end tests run under scripts/desktop-env (no DISPLAY)";
  melvok_test::DevService service({}, 2, {"--sim"});
  service.use();
  const json world = melvok_test::sim_world(service);
  ASSERT_TRUE(world.is_object()) << "the service with --sim wrote no sim.json";
  const std::string phone = world["people"]["sam"]["deviceId"].get<std::string>();
  const std::string ada = world["people"]["ada"]["deviceId"].get<std::string>();
  const std::string ada_chat = world["chats"]["ada"].get<std::string>();

  melvok_test::PrivateSession session;
  melvok_test::Host host(session, service);
  const fs::path artifacts = melvok_test::artifact_dir();

  // The code, read off the web view's own snapshot.
  auto text = host.qr_text(40s, artifacts / "host_link_last_shot.png");
  ASSERT_TRUE(text) << "no readable QR code in the web view's snapshots within 40 s (last one kept in "
                    << artifacts.string() << "); the host's log:\n"
                    << host.log_tail();
  auto uri = md::link::link_uri_read(*text);
  ASSERT_TRUE(uri) << "the code's text is not a link text: " << *text;

  // It is the link text of the request the program waits on: the program made that request
  // last with the public key the code's commitment binds, and polls that request.
  json made;
  bool polled = false;
  for (const auto until = Clock::now() + 10s; !polled && Clock::now() < until;) {
    made = nullptr;
    for (const auto& r : service.requests()) {
      const std::string path = r.value("path", "");
      if (r.value("method", "") == "POST" && ends_with(path, "/link/requests")) made = r;
      if (r.value("method", "") == "GET" && ends_with(path, "/link/requests/" + uri->id)) polled = true;
    }
    if (!polled) std::this_thread::sleep_for(250ms);
  }
  ASSERT_TRUE(made.is_object()) << "the service got no link request from the program";
  EXPECT_TRUE(polled) << "the program never polled the request " << uri->id << " its code shows";
  const json body = json::parse(made.value("body", ""), nullptr, false);
  ASSERT_TRUE(body.is_object()) << made.dump();
  auto public_key = md::link::base64_read(body.value("publicKey", ""));
  ASSERT_TRUE(public_key) << "the request's public key is not Base64: " << body.dump();
  auto digest = melvok_crypto::link_hash(*public_key);
  ASSERT_TRUE(digest);
  EXPECT_TRUE(*digest == uri->commitment) << "the code does not belong to the program's last request";

  // The phone scans it and shows six digits; the page shows the same ones.
  const json scanned = service.control("POST", "/_test/sim/" + phone + "/scan", {{"qr", *text}});
  const std::string digits = scanned.value("digits", "");
  ASSERT_EQ(digits.size(), 6u) << scanned.dump();
  auto shown = host.driver().eval_until(melvok_test::kLinkReady, 20s);
  ASSERT_TRUE(shown.ok && shown.value.is_object())
      << "the linking screen never came to show the digits (" << shown.error << ")";
  EXPECT_EQ(shown.value.value("digits", ""), digits) << "the page's digits differ from the phone's";
  EXPECT_TRUE(shown.value.value("focused", false)) << "the confirming button does not have the focus";

  // Enter confirms them (the confirming button has the focus), and the demo world's chats
  // come into the list, each with its last line.
  const std::string confirmed = melvok_test::confirm_digits(host);
  ASSERT_EQ(confirmed, "");
  const std::vector<std::vector<std::string>> demo = {
      {"Ada", "Sure, link it and write to me."},
      {"Test group", "Group messages work too."},
      {"Notes to myself: try the desktop app."},
  };
  auto all_demo = [&demo](const std::vector<Row>& rows) {
    for (const auto& words : demo) {
      if (row_with(rows, words) == nullptr) return false;
    }
    return true;
  };
  auto rows = rows_until(host.driver(), all_demo, 90s);
  ASSERT_TRUE(all_demo(rows)) << "the list did not come to show the demo world's chats within 90 s; it shows:\n"
                              << rows_text(rows) << "the host's log:\n"
                              << host.log_tail();
  host.driver().shot(artifacts / "host_list.png");

  // Once the phone has brought the computer into the chat with Ada (the computer's queue
  // then holds its Welcome before anything written later), Ada writes; her row takes the new last line in place of the old one, and no other row
  // changes.
  const std::string token = melvok_test::program_token(service);
  ASSERT_FALSE(token.empty()) << "the linked program uploaded no key packages";
  const std::string sam = world["people"]["sam"]["userId"].get<std::string>();
  bool joined = false;
  for (const auto until = Clock::now() + 60s; !joined && Clock::now() < until;) {
    joined = melvok_test::other_devices(service, token, ada_chat, sam, phone) > 0;
    if (!joined) std::this_thread::sleep_for(250ms);
  }
  ASSERT_TRUE(joined) << "the phone did not bring the computer into the chat with Ada within 60 s";
  // The news the page gets from here on, for a failure's message.
  host.driver().eval(
      "window.melvokE2eNews = []; Melvok.app.news.on((n) => window.melvokE2eNews.push(n)); return null;");
  const std::string words = "Written by Ada at " + std::to_string(std::random_device{}() % 1000000);
  service.control("POST", "/_test/sim/" + ada + "/send", {{"chat", ada_chat}, {"text", words}});
  auto updated = [&words](const std::vector<Row>& rows) { return row_with(rows, {"Ada", words}) != nullptr; };
  rows = rows_until(host.driver(), updated, 60s);
  if (!updated(rows)) {
    // Whether the backend has it tells the page's fault from the program's.
    auto home = host.driver().eval(
        "const h = await Melvok.bridge.call('home', {}); return h.chats.map((c) => [c.title, c.last]);");
    FAIL() << "Ada's row did not take her new message within 60 s; the list shows:\n"
           << rows_text(rows) << "home answers " << (home.ok ? home.value.dump() : home.error) << "\nthe page's news: "
           << host.driver().eval("return window.melvokE2eNews;").value.dump() << "\nthe host's log:\n"
           << host.log_tail();
  }
  EXPECT_EQ(row_with(rows, {"Sure, link it and write to me."}), nullptr)
      << "Ada's old last line is still listed:\n" << rows_text(rows);
  EXPECT_NE(row_with(rows, {"Test group", "Group messages work too."}), nullptr) << rows_text(rows);
  EXPECT_NE(row_with(rows, {"Notes to myself: try the desktop app."}), nullptr) << rows_text(rows);
  std::size_t holding = 0;
  for (const auto& r : rows) holding += r.holds(words) ? 1 : 0;
  EXPECT_EQ(holding, 1u) << "the new message shows in more than one row:\n" << rows_text(rows);

  // Nothing on the way broke the page's policy or threw.
  EXPECT_EQ(host.driver().page_events(), json::array());
  EXPECT_FALSE(host.ended()) << "the host ended:\n" << host.log_tail();
}

// Two computers of one account, each on a host of its own: what one sends to Ada shows in
// the other's list. (The sender's own list is left out: this send comes from no chat view.)
TEST(HostPage, TwoComputersOfOneAccountEachListWhatTheOtherSends) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "end-to-end tests run under scripts/desktop-env (no DISPLAY)";
  melvok_test::DevService service({}, 2, {"--sim"});
  service.use();
  const json world = melvok_test::sim_world(service);
  ASSERT_TRUE(world.is_object());
  const std::string phone = world["people"]["sam"]["deviceId"].get<std::string>();
  const std::string sam = world["people"]["sam"]["userId"].get<std::string>();
  const std::string ada_chat = world["chats"]["ada"].get<std::string>();

  melvok_test::PrivateSession first_session, second_session;
  melvok_test::Host first(first_session, service);
  melvok_test::Host second(second_session, service);
  const std::string first_linked = melvok_test::link_through_page(first, service, phone, "first");
  ASSERT_EQ(first_linked, "");
  const std::string second_linked = melvok_test::link_through_page(second, service, phone, "second");
  ASSERT_EQ(second_linked, "");

  // Both are in the chat with Ada before the first writes.
  const std::string token = melvok_test::program_token(service);
  ASSERT_FALSE(token.empty());
  int in_chat = 0;
  for (const auto until = Clock::now() + 60s; in_chat < 2 && Clock::now() < until;) {
    in_chat = melvok_test::other_devices(service, token, ada_chat, sam, phone);
    if (in_chat < 2) std::this_thread::sleep_for(250ms);
  }
  ASSERT_EQ(in_chat, 2) << "the phone did not bring both computers into the chat with Ada";

  const std::string words = "Sent from the first computer " + std::to_string(std::random_device{}() % 1000000);
  // The first computer sends through its page's bridge, as its chat view does; it may still
  // be taking the chat's Welcome ("not_in_chat_yet"), which passes.
  melvok_test::DriverAnswer sent;
  for (const auto until = Clock::now() + 30s;;) {
    sent = first.driver().eval("return await Melvok.bridge.call('chat_send', {conversation: " + json(ada_chat).dump() +
                               ", text: " + json(words).dump() + "});");
    if (sent.ok || sent.error.find("not_in_chat_yet") == std::string::npos || Clock::now() >= until) break;
    std::this_thread::sleep_for(250ms);
  }
  ASSERT_TRUE(sent.ok) << sent.error;
  auto shows = [&words](const std::vector<Row>& rows) { return row_with(rows, {"Ada", words}) != nullptr; };
  // A loaded machine can keep the second computer a sync round or two behind (a round waits
  // up to 30 s while its line is up).
  auto rows = rows_until(second.driver(), shows, 120s);
  EXPECT_TRUE(shows(rows)) << "the second computer's list did not take the first one's message:\n" << rows_text(rows)
                           << "the second computer's log:\n" << second.log_tail() << "the first's:\n" << first.log_tail();
  EXPECT_EQ(first.driver().page_events(), json::array());
  EXPECT_EQ(second.driver().page_events(), json::array());
}
