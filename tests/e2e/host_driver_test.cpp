// The end-to-end host's driver itself: what a script gives comes back as its JSON value or
// its error, a snapshot is the web view's picture, and what the page meets of its policy is
// recorded (else a test that finds no violation would prove nothing).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "e2e/desktop.hpp"
#include "e2e/host.hpp"
#include "service/devservice_process.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

class HostDriver : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (std::getenv("DISPLAY") == nullptr) return;
    service_ = new melvok_test::DevService();
    session_ = new melvok_test::PrivateSession();
    host_ = new melvok_test::Host(*session_, *service_);
  }
  static void TearDownTestSuite() {
    delete host_;
    delete session_;
    delete service_;
    host_ = nullptr;
    session_ = nullptr;
    service_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(host_, nullptr) << "end-to-end tests run under scripts/desktop-env (no DISPLAY)";
    // The page is up once its own document has loaded (the view's first, empty document
    // does not count: it has no event record).
    auto up = host_->driver().eval_until(
        "return !!window.__melvokE2e && location.pathname === '/index.html' && document.readyState === 'complete';", 30s);
    ASSERT_TRUE(up.ok && up.value == true) << up.error << "\n" << host_->log_tail();
  }

  static melvok_test::DevService* service_;
  static melvok_test::PrivateSession* session_;
  static melvok_test::Host* host_;
};

melvok_test::DevService* HostDriver::service_ = nullptr;
melvok_test::PrivateSession* HostDriver::session_ = nullptr;
melvok_test::Host* HostDriver::host_ = nullptr;

TEST_F(HostDriver, AnswersAScriptsValueOrItsError) {
  struct Case {
    const char* body;
    bool ok;
    json value;           // when ok
    const char* error;    // a part of the error text when not
  };
  const Case cases[] = {
      {"return 1 + 2;", true, 3, ""},
      {"return {a: [1, 'x', null], b: true};", true, json{{"a", json::array({1, "x", nullptr})}, {"b", true}}, ""},
      {"return undefined;", true, nullptr, ""},
      {"", true, nullptr, ""},
      {"await new Promise((r) => setTimeout(r, 20)); return 'later';", true, "later", ""},
      {"return document.querySelector('script[src=\"main.js\"]') !== null;", true, true, ""},
      {"return '\\u00e9\\u4e2d\\n';", true, "\u00e9\u4e2d\n", ""},
      {"throw new Error('boom here');", false, nullptr, "boom here"},
      {"return Promise.reject(new Error('refused here'));", false, nullptr, "refused here"},
      {"throw {word: 'gone', values: [2]};", false, nullptr, "{\"word\":\"gone\",\"values\":[2]}"},
      {"return 1n;", false, nullptr, ""},
      {"return (;", false, nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto a = host_->driver().eval(c.body);
    EXPECT_EQ(a.ok, c.ok) << a.error << " " << a.value.dump();
    if (c.ok) {
      EXPECT_EQ(a.value, c.value);
    } else {
      EXPECT_NE(a.error.find(c.error), std::string::npos) << a.error;
    }
  }
  // The script runs in the page's own world: what it leaves there the next script finds.
  ASSERT_TRUE(host_->driver().eval("window.melvokHostMark = 41; return null;").ok);
  EXPECT_EQ(host_->driver().eval("return window.melvokHostMark + 1;").value, 42);
}

// A script can name the window it runs in; a window that is not there, or no label, is an
// error, and `shown` tells which windows exist and show.
TEST_F(HostDriver, RunsAScriptInTheWindowItNames) {
  ASSERT_TRUE(host_->driver().eval("window.melvokHostWindow = 'main here'; return null;").ok);
  EXPECT_EQ(host_->driver().eval_in("main", "return window.melvokHostWindow;").value, "main here");
  struct Case {
    const char* label;
    const char* error;
  };
  for (const Case& c : {Case{"call", "no call window"}, Case{"callshare", "no callshare window"},
                        Case{"", "window takes a window's label"}}) {
    auto a = host_->driver().eval_in(c.label, "return 1;");
    EXPECT_FALSE(a.ok) << c.label << ": " << a.value.dump();
    EXPECT_EQ(a.error, c.error) << c.label;
  }
  EXPECT_EQ(host_->driver().shown("main").value, json({{"exists", true}, {"visible", true}}));
  EXPECT_EQ(host_->driver().shown("call").value, json({{"exists", false}, {"visible", false}}));
  EXPECT_EQ(host_->driver().close("callmini").error, "no callmini window");
}

TEST_F(HostDriver, SnapshotIsTheWebViewsPicture) {
  const fs::path png = session_->root() / "shot.png";
  auto a = host_->driver().shot(png);
  ASSERT_TRUE(a.ok) << a.error;
  auto size = host_->driver().eval("return [innerWidth * devicePixelRatio, innerHeight * devicePixelRatio];");
  ASSERT_TRUE(size.ok) << size.error;
  EXPECT_EQ(a.value["width"], size.value[0]);
  EXPECT_EQ(a.value["height"], size.value[1]);
  auto grey = melvok_test::png_grey(png);
  ASSERT_TRUE(grey);
  EXPECT_EQ(json(grey->width), a.value["width"]);
  EXPECT_EQ(json(grey->height), a.value["height"]);
  // A relative path or none is refused.
  EXPECT_FALSE(host_->driver().shot("relative.png").ok);
}

TEST_F(HostDriver, RecordsWhatThePageMeetsOfItsPolicy) {
  // The start screen itself is clean.
  EXPECT_EQ(host_->driver().page_events(), json::array());
  // A picture from outside the page is blocked and recorded, and so is an uncaught error.
  auto a = host_->driver().eval(R"JS(
    const img = document.createElement('img');
    img.src = 'https://example.invalid/picture.png';
    document.body.append(img);
    setTimeout(() => { throw new Error('thrown later'); }, 0);
    await new Promise((r) => setTimeout(r, 200));
    img.remove();
    return null;)JS");
  ASSERT_TRUE(a.ok) << a.error;
  (void)host_->driver().eval_until("return window.__melvokE2e.events().length >= 2;", 10s);
  const json recorded = host_->driver().page_events();
  ASSERT_TRUE(recorded.is_array()) << recorded.dump();
  bool violation = false, error = false;
  for (const auto& e : recorded) {
    if (e.value("kind", "") == "violation" && e.value("blocked", "").find("example.invalid") != std::string::npos) {
      violation = true;
    }
    if (e.value("kind", "") == "error" && e.value("message", "").find("thrown later") != std::string::npos) error = true;
  }
  EXPECT_TRUE(violation) << recorded.dump(1);
  EXPECT_TRUE(error) << recorded.dump(1);
}

}  // namespace
