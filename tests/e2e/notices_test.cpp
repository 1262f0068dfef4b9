// Desktop notices of the real program on a real notification service: the end-to-end host in
// a session of its own with dunst, linked to Sam's simulated phone. Ada's phone writes while
// the main window is off the screen; dunst shows one notice with the body as text, its
// default action brings the main window back, and `seen` closes the next one. dunst is read and driven through
// `dunstctl`.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "e2e/desktop.hpp"
#include "e2e/host.hpp"
#include "e2e/linked.hpp"
#include "service/devservice_process.hpp"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>

using namespace std::chrono_literals;
using nlohmann::json;

namespace {

using Clock = std::chrono::steady_clock;

class Notices : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "end-to-end tests run under scripts/desktop-env (no DISPLAY)";
    service_.emplace(std::filesystem::path{}, 2, std::vector<std::string>{"--sim"});
    service_->use();
    const json world = melvok_test::sim_world(*service_);
    ASSERT_TRUE(world.is_object()) << "the service with --sim wrote no sim.json";
    phone_ = world["people"]["sam"]["deviceId"].get<std::string>();
    sam_ = world["people"]["sam"]["userId"].get<std::string>();
    ada_ = world["people"]["ada"]["deviceId"].get<std::string>();
    chat_ = world["chats"]["ada"].get<std::string>();

    // A display of the session's own, so that its windows are the test's to move.
    session_.emplace(melvok_test::SessionParts{.display = true, .notices = true});
    host_.emplace(*session_, *service_);
    ASSERT_EQ(melvok_test::link_through_page(*host_, *service_, phone_, "notices"), "");
    const std::string token = melvok_test::program_token(*service_);
    ASSERT_FALSE(token.empty()) << "the linked program uploaded no key packages";
    ASSERT_GE(melvok_test::other_devices_until(*service_, token, chat_, sam_, phone_, 1, 60s), 1)
        << "the phone did not bring the computer into the chat with Ada within 60 s";
    // Notices show the message's text.
    auto set = host_->driver().eval("await Melvok.bridge.call('settings_set', {notice: 'full'}); return true;");
    ASSERT_TRUE(set.ok && set.value == true) << set.error;
  }

  // dunstctl with the session's bus; its output, or none when it failed.
  std::optional<std::string> dunstctl(const std::vector<std::string>& args) {
    std::vector<std::string> all{"dunstctl"};
    all.insert(all.end(), args.begin(), args.end());
    std::string out;
    const auto done = melvok_test::run_to_end(all, session_->environment(), &out, 10s);
    if (!done || !WIFEXITED(*done) || WEXITSTATUS(*done) != 0) return std::nullopt;
    return out;
  }

  int displayed() {
    const auto out = dunstctl({"count", "displayed"});
    return out ? std::atoi(out->c_str()) : -1;
  }

  bool displayed_until(int n, std::chrono::milliseconds limit) {
    for (const auto until = Clock::now() + limit; Clock::now() < until; std::this_thread::sleep_for(100ms)) {
      if (displayed() == n) return true;
    }
    return displayed() == n;
  }

  bool viewable_until(bool want, std::chrono::milliseconds limit) {
    for (const auto until = Clock::now() + limit; Clock::now() < until; std::this_thread::sleep_for(100ms)) {
      if (host_->windows().empty() != want) return true;
    }
    return host_->windows().empty() != want;
  }

  // The main window leaves the screen as if another client took it away: the program is not
  // told to hide it, so only a presentation brings it back.
  void window_unmap(unsigned long window) {
    Display* x = XOpenDisplay(session_->display().c_str());
    ASSERT_NE(x, nullptr);
    XUnmapWindow(x, window);
    XSync(x, False);
    XCloseDisplay(x);
    ASSERT_TRUE(viewable_until(false, 10s));
    // The program looks at its focus once a second.
    std::this_thread::sleep_for(2500ms);
  }

  void phone_send(const std::string& text) {
    const json sent = service_->control("POST", "/_test/sim/" + ada_ + "/send",
                                        {{"chat", chat_}, {"body", {{"v", 1}, {"type", "text"}, {"text", text}}}, {"kind", "msg"}});
    ASSERT_FALSE(sent.value("messageId", "").empty()) << sent.dump();
  }

  // dunst's history (the notices it closed), newest first.
  json history() {
    const auto out = dunstctl({"history"});
    if (!out) return json::array();
    const json all = json::parse(*out, nullptr, false);
    if (!all.is_object() || !all["data"].is_array() || all["data"].empty()) return json::array();
    return all["data"][0];
  }

  static std::string field(const json& entry, const char* name) {
    const json& f = entry.contains(name) ? entry[name] : json();
    return f.is_object() && f["data"].is_string() ? f["data"].get<std::string>() : std::string();
  }

  std::optional<melvok_test::DevService> service_;
  std::optional<melvok_test::PrivateSession> session_;
  std::optional<melvok_test::Host> host_;
  std::string phone_, sam_, ada_, chat_;
};

}  // namespace

TEST_F(Notices, AMessageRaisesOneEscapedNoticeWhoseClickShowsTheWindowAndSeenClosesTheNext) {
  const auto window = host_->window(10s);
  ASSERT_TRUE(window.has_value()) << "the host shows no window";
  window_unmap(*window);
  ASSERT_TRUE(displayed_until(0, 10s));

  const std::string words = "<b>bold</b> & more " + std::to_string(std::random_device{}() % 1000000);
  phone_send(words);
  ASSERT_TRUE(displayed_until(1, 60s)) << "no notice of Ada's message within 60 s; the host's log:\n"
                                       << host_->log_tail();
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(displayed(), 1) << "one message, one notice";

  // Its default action brings the main window back.
  ASSERT_TRUE(dunstctl({"action", "0"}));
  EXPECT_TRUE(viewable_until(true, 10s)) << "the notice's action did not show the main window; the host's log:\n"
                                         << host_->log_tail();

  // The click took that notice off the program's list, so it stays for dunst to close.
  // Off the screen again, a second message raises a notice, and `seen` closes it.
  ASSERT_TRUE(dunstctl({"close-all"}));
  ASSERT_TRUE(displayed_until(0, 10s));
  window_unmap(*window);
  phone_send("second " + words);
  ASSERT_TRUE(displayed_until(1, 60s)) << "no notice of the second message within 60 s";
  auto seen = host_->driver().eval("await Melvok.bridge.call('seen'); return true;");
  ASSERT_TRUE(seen.ok) << seen.error;
  EXPECT_TRUE(displayed_until(0, 10s)) << "seen left the notice shown";

  // What dunst got: the sender as summary, the text with its markup escaped, so "<b>" shows
  // as text.
  const json past = history();
  json got;
  for (const auto& entry : past) {
    const std::string body = field(entry, "body");
    if (body.find("bold") != std::string::npos && body.find("second") == std::string::npos) got = entry;
  }
  ASSERT_TRUE(got.is_object()) << past.dump();
  EXPECT_EQ(field(got, "summary"), "Ada");
  EXPECT_EQ(field(got, "appname"), "Melvok");
  std::string escaped = words;
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"&", "&amp;"}, {"<", "&lt;"}, {">", "&gt;"}}) {
    for (std::size_t at = 0; (at = escaped.find(from, at)) != std::string::npos; at += to.size()) escaped.replace(at, from.size(), to);
  }
  EXPECT_EQ(field(got, "body"), escaped);
}
