// The main window shows the packed page under its policy, and the bridge only answers
// requests that carry the key.
#include <gtest/gtest.h>

#include <cairo.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <thread>

#include "shell/page_rig.hpp"
#include "shell/page.hpp"

using melvok_test::PageRig;

namespace {

bool has_display() { return std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr; }

}  // namespace

class Page : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(has_display()) << "desktop tests run under scripts/desktop-env";
    ASSERT_TRUE(rig.open()) << "the main window did not load its page";
    // The page marks itself ready once main.js has run and drawn its first screen.
    ASSERT_TRUE(rig.spin_until([&] { return rig.call("return document.body.dataset.ready") == "\"1\""; },
                               std::chrono::seconds(10)));
  }
  PageRig rig;
};

TEST_F(Page, ShowsTheStartScreenAndIsNotBlank) {
  // A computer not linked yet starts on the link screen.
  ASSERT_TRUE(rig.spin_until([&] { return rig.call("return !!document.querySelector('h1')") == "true"; },
                             std::chrono::seconds(10)));
  EXPECT_EQ(rig.call("return document.querySelector('h1').textContent"), "\"Link this computer to your phone\"");
  struct Shot {
    bool done = false;
    cairo_surface_t* surface = nullptr;
  } shot;
  webkit_web_view_get_snapshot(
      rig.app().webview("main"), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* s = static_cast<Shot*>(data);
        s->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        s->done = true;
      },
      &shot);
  ASSERT_TRUE(rig.spin_until([&] { return shot.done; }, std::chrono::seconds(20)));
  ASSERT_NE(shot.surface, nullptr);
  cairo_surface_flush(shot.surface);
  const int w = cairo_image_surface_get_width(shot.surface), h = cairo_image_surface_get_height(shot.surface);
  const int stride = cairo_image_surface_get_stride(shot.surface);
  const unsigned char* data = cairo_image_surface_get_data(shot.surface);
  ASSERT_GT(w, 100);
  ASSERT_GT(h, 100);
  // A blank page is one colour; the start screen has a background, a card, text and a mark.
  std::set<std::uint32_t> colours;
  for (int y = 0; y < h; y += 3) {
    for (int x = 0; x < w; x += 3) colours.insert(*reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4));
  }
  cairo_surface_write_to_png(shot.surface, (std::string(MELVOK_BINARY_DIR) + "/start-screen.png").c_str());
  cairo_surface_destroy(shot.surface);
  EXPECT_GT(colours.size(), 20u);
}

TEST_F(Page, IndexComesWithThePolicyAndInlineScriptsDoNotRun) {
  // The policy the page runs under, as the web view reports it when it refuses something.
  EXPECT_EQ(rig.call("return await new Promise((done) => {"
                     "document.addEventListener('securitypolicyviolation', (e) => done(e.originalPolicy), {once: true});"
                     "const s = document.createElement('script'); s.textContent = 'window.__inlineRan = 1';"
                     "document.body.appendChild(s); });"),
            "\"" + std::string(melvok_desktop::shell::kPagePolicy) + "\"");
  // The page cannot even read its own files by fetch: only the bridge is reachable.
  EXPECT_EQ(rig.call("try { await fetch('index.html'); return 'read'; } catch (e) { return 'blocked'; }"),
            "\"blocked\"");
  EXPECT_EQ(rig.call("const s = document.createElement('script'); s.textContent = 'window.__inlineRan = 1';"
                     "document.body.appendChild(s); await new Promise(r => setTimeout(r, 50));"
                     "return window.__inlineRan === undefined;"),
            "true");
  // No network: any outside address is refused by the policy.
  EXPECT_EQ(rig.call("try { await fetch('https://127.0.0.1:9/'); return 'reached'; } catch (e) { return 'blocked'; }"),
            "\"blocked\"");
  // A path not in the table is not served.
  EXPECT_EQ(rig.call("return await new Promise((done) => { const s = document.createElement('script');"
                     "s.src = 'nothing-here.js'; s.onload = () => done('loaded'); s.onerror = () => done('failed');"
                     "document.head.appendChild(s); });"),
            "\"failed\"");
}

TEST_F(Page, BridgeRefusesRequestsWithoutTheKey) {
  EXPECT_EQ(rig.call("const r = await fetch('ipc://localhost/app_version', {method: 'POST', body: '{}'});"
                     "return r.status;"),
            "403");
  EXPECT_EQ(rig.call("const r = await fetch('ipc://localhost/app_version', {method: 'POST', body: '{}',"
                     "headers: {'x-melvok-key': 'AAAAAAAAAAAAAAAAAAAA'}}); return r.status;"),
            "403");
  // The bridge's own invoke carries the key and reaches the command handler.
  const auto answer = rig.call("try { return {ok: await window.__MELVOK__.invoke('link_start', {})}; }"
                               "catch (e) { return {err: e}; }");
  EXPECT_EQ(answer.find("bridge_failed"), std::string::npos) << answer;
  EXPECT_NE(answer.find("\"err\""), std::string::npos) << answer;
  // The key is not reachable from the page's globals.
  EXPECT_EQ(rig.call("return JSON.stringify(window.__MELVOK__).includes('" + rig.key() + "')"), "false");
}

TEST_F(Page, NavigationToAnotherOriginIsRefused) {
  rig.call("window.location.href = 'https://example.invalid/'; return 1;");
  rig.spin_until([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(rig.call("return location.origin"), "\"app://localhost\"");
  EXPECT_EQ(rig.call("return window.open('app://localhost/index.html') === null"), "true");
}

TEST_F(Page, SettingsAndLanguageSwitchWorkFromThePage) {
  // Theme: picked in the settings dialog, stored by the backend, drawn by the page.
  EXPECT_EQ(rig.call("window.Melvok.settings.open();"
                     "const s = document.getElementById('set-style'); s.value = 'dark';"
                     "s.dispatchEvent(new Event('change'));"
                     "for (let i = 0; i < 100 && document.documentElement.dataset.style !== 'dark'; i++)"
                     "  await new Promise(r => setTimeout(r, 20));"
                     "return [document.querySelector('dialog.settings').open,"
                     "        getComputedStyle(document.documentElement).colorScheme,"
                     "        (await window.__MELVOK__.invoke('settings_get', {})).style];"),
            "[true,\"dark\",\"dark\"]");
  // Language: German is stored, the page reloads with its dictionary.
  rig.call("const l = document.getElementById('set-lang'); l.value = 'de'; l.dispatchEvent(new Event('change')); return 1;");
  EXPECT_TRUE(rig.spin_until(
      [&] {
        return rig.call("const h = document.querySelector('h1'); return h ? h.textContent : ''").find("Computer") !=
               std::string::npos;
      },
      std::chrono::seconds(15)));
  EXPECT_EQ(rig.call("return document.documentElement.lang"), "\"de\"");
  EXPECT_EQ(rig.call("return (await window.__MELVOK__.invoke('settings_get', {})).lang"), "\"de\"");
}

TEST(PageAnswer, AnAnswerAfterTheApplicationIsGoneIsDropped) {
  ASSERT_TRUE(has_display()) << "desktop tests run under scripts/desktop-env";
  // A command still running on a worker when its window's application object goes away.
  auto held = std::make_shared<std::optional<melvok_desktop::shell::Reply>>();
  {
    PageRig rig([held](melvok_desktop::shell::App&, melvok_desktop::shell::CommandRequest request,
                       melvok_desktop::shell::Reply reply) {
      if (request.name == "slow_one") {
        *held = std::move(reply);
      } else {
        reply.error("not_here");
      }
    });
    ASSERT_TRUE(rig.open());
    rig.call("window.__MELVOK__.invoke('slow_one', {}).catch(() => {}); return 1;");
    ASSERT_TRUE(rig.spin_until([&] { return held->has_value(); }, std::chrono::seconds(10)));
  }
  // The answer comes from another thread and finds nobody to post it to.
  std::thread([held] { (*held)->value(""); }).join();
  SUCCEED();
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Each test process keeps its settings and the web view's storage to itself, so tests
  // that change them can run beside the others.
  char root[] = "/tmp/melvok-page-XXXXXX";
  if (mkdtemp(root) != nullptr) {
    setenv("XDG_DATA_HOME", (std::string(root) + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (std::string(root) + "/cache").c_str(), 1);
  }
  if (has_display()) gtk_init(nullptr, nullptr);
  const int rc = RUN_ALL_TESTS();
  std::filesystem::remove_all(root);
  return rc;
}
