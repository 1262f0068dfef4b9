// The call as the page draws it, between two computers of the real program (call_hosts.hpp):
// what each call window's page shows and what its buttons do, read and pressed through the
// driver in the windows "call", "callmini" and "callshare" and in the main window. Each host
// has an X display of its own; the cameras are WebKit's mock devices of the end-to-end host.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "e2e/call_hosts.hpp"
#include "e2e/host.hpp"

using namespace std::chrono_literals;
using nlohmann::json;
using melvok_test::Host;
using melvok_test::js_text;
using melvok_test::member;
using melvok_test::publications_of;

namespace {

using Clock = std::chrono::steady_clock;

// The stand-in screen helper: the chooser picks a 1366×768 screen, then a picture every
// 200 ms for a minute.
std::string screen_script() {
  std::string s = "PICK 1366 768";
  for (int i = 0; i < 300; ++i) s += ";FRAM 1366 768;SLEEP 200";
  return s + ";WAIT";
}

// Script reading what a tile of the call window shows: null while the window has no tile
// `key`, else {loads (pictures it loaded), w, h (of the next picture it loads, read as it
// loads: while the next is asked for the picture has no size; 0 when none came within 3 s)}.
std::string tile_of(const std::string& key) {
  return "const tile = [...document.querySelectorAll('.call-tile')].find((t) => t.dataset.tile === " + js_text(key) +
         ");\n"
         "if (!tile) return null;\n"
         "const img = tile.querySelector('img');\n"
         "const size = await new Promise((done) => {\n"
         "  const late = setTimeout(() => done({w: 0, h: 0}), 3000);\n"
         "  img.addEventListener('load', () => { clearTimeout(late); done({w: img.naturalWidth, h: img.naturalHeight}); },\n"
         "    {once: true});\n"
         "});\n"
         "return Object.assign({loads: (Melvok.call.loads || {})[" + js_text(key) + "] || 0}, size);";
}

// Script: whether the element `id` is there and shown, with its text.
std::string shown_text(const std::string& id) {
  return "const e = document.getElementById(" + js_text(id) + ");\n"
         "return e && !e.hidden && !e.closest('[hidden]') ? e.textContent : null;";
}

// Script: clicks the element `id`; false when it is not there or hidden.
std::string click(const std::string& id) {
  return "const e = document.getElementById(" + js_text(id) + ");\n"
         "if (!e || e.hidden || e.closest('[hidden]') || e.disabled) return false;\n"
         "e.click();\nreturn true;";
}

class CallPage : public melvok_test::CallHosts {
 protected:
  CallPage() : CallHosts("callpage") {}

  void SetUp() override {
    melvok_test::SessionParts own_display;
    own_display.display = true;
    start({own_display, {{"MELVOK_E2E_TONE_HZ", "440"}, {"MELVOK_TEST_SCREEN", screen_script()}}},
          {own_display, {{"MELVOK_E2E_TONE_HZ", "660"}}});
  }

  // `body`'s value in the window `label` of `host` once it is truthy, up to `limit`; the
  // last answer.
  melvok_test::DriverAnswer in_window(Host& host, const std::string& label, const std::string& body,
                                      std::chrono::milliseconds limit) {
    return host.driver().eval_in_until(label, body, limit, 150ms);
  }

  // Whether the window `label` of `host` exists and is shown, as {exists, visible}.
  static json shown(Host& host, const std::string& label) {
    auto a = host.driver().shown(label);
    return a.ok ? a.value : json{{"driver error", a.error}};
  }

  // Waits until the window `label` of `host` no longer exists; how long that took, or none.
  static std::optional<Clock::duration> gone(Host& host, const std::string& label, std::chrono::milliseconds limit) {
    const auto from = Clock::now();
    for (const auto end = from + limit; Clock::now() < end; std::this_thread::sleep_for(200ms)) {
      if (shown(host, label).value("exists", true) == false) return Clock::now() - from;
    }
    return std::nullopt;
  }

  // No policy violation or script error in the page of the window `label`.
  static void expect_clean(Host& host, const std::string& label) {
    auto a = host.driver().eval_in(label, "return window.__melvokE2e ? window.__melvokE2e.events() : null;");
    ASSERT_TRUE(a.ok) << label << ": " << a.error;
    EXPECT_EQ(a.value, json::array()) << "the " << label << " window's page met a policy violation or a script error";
  }

  // Whether the main window of `host` shows its call bar.
  static bool main_bar_shown(Host& host) {
    auto a = host.driver().eval("const b = document.getElementById('call-bar'); return !!b && !b.hidden;");
    return a.ok && a.value == true;
  }
};

// A calls from its page; B's ringing card is answered with video; each side sees the other's
// camera tile load picture after picture; A's Mute reaches B; the main window's call bar stands
// in while A's call window is hidden and goes once it is back; a share started by `call_share`
// opens A's mini bar and, on B's request, B's share view; A's Hang up leaves each side's call
// window saying how the call ended for six seconds.
TEST_F(CallPage, ACallFromRingToEndThroughTheCallWindows) {
  ASSERT_FALSE(HasFatalFailure());
  auto started = a_->driver().eval("return await Melvok.call.start(" + js_text(chat_) + ", {});");
  ASSERT_TRUE(started.ok && started.value == true) << "the page's call start: " << started.error << " " << started.value;

  // B's ringing card: the caller, a voice call, the three answers, Accept in focus.
  auto card = in_window(*b_,
                        "call",
                        "const f = document.getElementById('call');\n"
                        "const ring = document.getElementById('call-ring');\n"
                        "if (!f || f.dataset.phase !== 'incoming' || ring.hidden) return null;\n"
                        "return {layout: f.dataset.layout, status: document.getElementById('call-status').textContent,\n"
                        "  title: document.getElementById('call-title').textContent,\n"
                        "  buttons: [...ring.querySelectorAll('button')].map((b) => b.id),\n"
                        "  focused: document.activeElement ? document.activeElement.id : '',\n"
                        "  controls: document.getElementById('call-controls').hidden};",
                        90s);
  ASSERT_TRUE(card.ok && card.value.is_object()) << "B showed no ringing card: " << card.error << " " << card.value
                                                 << "\nB's log:\n"
                                                 << b_->log_tail();
  EXPECT_EQ(card.value["layout"], "card");
  EXPECT_EQ(card.value["status"], "Incoming voice call");
  EXPECT_EQ(card.value["title"], "Sam") << "the card does not name the caller";
  EXPECT_EQ(card.value["buttons"], json::array({"call-accept", "call-accept-video", "call-decline"}));
  EXPECT_EQ(card.value["focused"], "call-accept");
  EXPECT_EQ(card.value["controls"], true) << "the running call's buttons show while it rings";

  // B answers with its camera: the window goes full, both ends active and encrypted.
  ASSERT_EQ(b_->driver().eval_in("call", click("call-accept-video")).value, true);
  const std::string active = "const f = document.getElementById('call');\n"
                             "return f && f.dataset.phase === 'active' && f.dataset.layout === 'full' &&\n"
                             "  !document.getElementById('call-encrypted').hidden &&\n"
                             "  /^\\d+:\\d\\d$/.test(document.getElementById('call-status').textContent);";
  for (auto* host : {&*a_, &*b_}) {
    auto up = in_window(*host, "call", active, 60s);
    EXPECT_TRUE(up.ok && up.value == true) << "a call window does not show the running, encrypted call: " << up.error
                                           << "\nits log:\n"
                                           << host->log_tail();
  }

  // B's camera tile at A loads picture after picture.
  auto first = in_window(*a_, "call", "const t = await (async () => {" + tile_of(ada_) + "})(); return t && t.loads > 0 && t.w > 0 ? t : null;", 60s);
  ASSERT_TRUE(first.ok && first.value.is_object())
      << "A shows no tile of B's camera: " << first.error << " " << first.value << "\nA's call state: "
      << command(*a_, "call_state").value << "\nB's camera: "
      << b_->driver()
             .eval_in("call", "return {stats: Melvok.call.stats, pressed: document.getElementById('call-camera')"
                              ".getAttribute('aria-pressed'), notice: document.body.innerText.slice(-300)};")
             .value
      << "\nB's log:\n"
      << b_->log_tail();
  const int loads = first.value.value("loads", 0);
  auto more = in_window(*a_, "call",
                        "const t = await (async () => {" + tile_of(ada_) + "})(); return t && t.loads >= " + std::to_string(loads + 5) +
                            " ? t : null;",
                        20s);
  EXPECT_TRUE(more.ok && more.value.is_object()) << "A's tile of B stopped loading pictures: " << more.value;
  EXPECT_LE(first.value.value("w", 0), 640) << first.value;

  // A mutes by its button: the button says so, and B sees A's microphone muted.
  ASSERT_EQ(a_->driver().eval_in("call", click("call-mute")).value, true);
  auto pressed = in_window(*a_, "call",
                           "const m = document.getElementById('call-mute');\n"
                           "return m.getAttribute('aria-pressed') === 'true' ? m.textContent : null;",
                           10s);
  EXPECT_EQ(pressed.value, "Unmute") << pressed.error;
  auto mic_muted = [this](json c) {
    for (const auto& p : publications_of(member(member(c, "call"), "remote"), sam_)) {
      if (p.value("source", "") == "microphone") return p.value("muted", false);
    }
    return false;
  };
  json b_sees = calls_until(*b_, mic_muted, 30s);
  EXPECT_TRUE(mic_muted(b_sees)) << "B does not see A muted: " << b_sees.dump();

  // A turns its camera on: the mock camera's frames reach B's tile of A.
  ASSERT_EQ(a_->driver().eval_in("call", click("call-camera")).value, true);
  auto camera_on = in_window(*a_, "call",
                             "const c = document.getElementById('call-camera');\n"
                             "const s = Melvok.call.stats;\n"
                             "return c.getAttribute('aria-pressed') === 'true' && s && s.frames > 3 ? s : null;",
                             30s);
  ASSERT_TRUE(camera_on.ok && camera_on.value.is_object()) << "A's camera sends no frames: " << camera_on.error << " "
                                                           << camera_on.value << "\nA's log:\n"
                                                           << a_->log_tail();
  auto b_tile = in_window(*b_, "call", "const t = await (async () => {" + tile_of(sam_) + "})(); return t && t.loads >= 5 ? t : null;", 60s);
  ASSERT_TRUE(b_tile.ok && b_tile.value.is_object()) << "B's window shows no pictures of A's camera: " << b_tile.error
                                                     << " " << b_tile.value << "\nA's log:\n"
                                                     << a_->log_tail();
  const int side = camera_on.value.value("side", 0);
  EXPECT_GT(b_tile.value.value("w", 0), 0);
  EXPECT_LE(std::max(b_tile.value.value("w", 0), b_tile.value.value("h", 0)), side) << b_tile.value << " " << camera_on.value;

  // The main window's call bar: hidden while the call window shows, shown within a few seconds
  // of the call window being closed (which hides it during a call), gone again after Return
  // to call.
  std::this_thread::sleep_for(3s);
  EXPECT_FALSE(main_bar_shown(*a_)) << "A's main window shows its call bar beside a visible call window";
  ASSERT_TRUE(a_->driver().close("call").ok);
  EXPECT_EQ(shown(*a_, "call"), json({{"exists", true}, {"visible", false}})) << "closing the window during a call";
  EXPECT_TRUE(a_->driver().eval_until("const b = document.getElementById('call-bar'); return !!b && !b.hidden;", 10s, 200ms).value ==
              true)
      << "A's main window shows no call bar while its call window is hidden";
  ASSERT_EQ(a_->driver().eval(click("call-bar-show")).value, true);
  EXPECT_EQ(shown(*a_, "call").value("visible", false), true) << "Return to call did not show the call window";
  EXPECT_TRUE(a_->driver().eval_until("const b = document.getElementById('call-bar'); return !!b && b.hidden;", 10s, 200ms).value ==
              true)
      << "A's call bar stays while its call window is back";

  // Sharing: no Share button (this platform cannot share from the page), the command starts
  // it; A's mini bar opens and B's call window offers the shared screen, which opens B's
  // share view with A's screen loading there.
  auto share_button = a_->driver().eval_in("call", "return document.getElementById('call-share').hidden;");
  EXPECT_EQ(share_button.value, true) << "a Share button shows while can_share is false";
  auto shared = command(*a_, "call_share", {{"on", true}});
  ASSERT_TRUE(shared.ok && shared.value == true) << "call_share: " << shared.error << " " << shared.value;
  auto mini = in_window(*a_, "callmini",
                        "const bar = document.getElementById('call-mini');\n"
                        "if (!bar) return null;\n"
                        "const t = document.getElementById('call-mini-time').textContent;\n"
                        "return /^\\d+:\\d\\d$/.test(t) ? [...bar.querySelectorAll('button')].map((b) => b.textContent) : null;",
                        20s);
  EXPECT_EQ(mini.value, json::array({"Stop sharing", "Unmute", "Hang up"})) << "A's mini bar: " << mini.error;
  ASSERT_TRUE(in_window(*b_, "call", shown_text("call-their-screen"), 30s).ok);
  EXPECT_EQ(b_->driver().eval_in("call", click("call-their-screen")).value, true)
      << "B's call window offers no shared screen";
  const std::string screen = sam_ + "/screen";
  auto view = in_window(*b_, "callshare",
                        "const v = document.getElementById('call-share-view');\n"
                        "const t = v && v.querySelector('.call-tile');\n"
                        "if (!t || ((Melvok.call.loads || {})[t.dataset.tile] || 0) < 3) return null;\n"
                        "return Object.assign({tile: t.dataset.tile}, await (async () => {" + tile_of(screen) + "})());",
                        30s);
  if (view.value.is_object()) view.value.erase("loads");
  EXPECT_EQ(view.value, json({{"tile", screen}, {"w", 1366}, {"h", 768}})) << "B's share view: " << view.error;
  if (view.ok) expect_clean(*b_, "callshare");
  expect_clean(*a_, "callmini");

  // Stop sharing from the mini bar: the bar goes, and so does B's share view.
  EXPECT_EQ(a_->driver().eval_in("callmini", click("call-mini-stop")).value, true);
  EXPECT_TRUE(gone(*a_, "callmini", 10s)) << "A's mini bar stayed after the share stopped";
  EXPECT_TRUE(gone(*b_, "callshare", 15s)) << "B's share view stayed after the share stopped";

  // A hangs up: each call window says how the call ended, for six seconds, then goes.
  for (auto* host : {&*a_, &*b_}) expect_clean(*host, "call");
  ASSERT_EQ(a_->driver().eval_in("call", click("call-hang-up")).value, true);
  struct End {
    Host* host;
    const char* sentence;
  };
  for (const End& end : {End{&*a_, "The call has ended."}, End{&*b_, "The other person left the call."}}) {
    // What the window showed, read until the sentence shows (for the message when it does not).
    json seen = json::array();
    melvok_test::DriverAnswer said;
    for (const auto until = Clock::now() + 15s; Clock::now() < until; std::this_thread::sleep_for(150ms)) {
      said = end.host->driver().eval_in("call", shown_text("call-sentence"));
      if (said.ok && !said.value.is_null()) break;
      auto look = end.host->driver().eval_in(
          "call", "const f = document.getElementById('call'); const e = document.getElementById('call-sentence');\n"
                  "return [f.dataset.phase, e.hidden, e.textContent, document.getElementById('call-status').textContent];");
      const json now = {look.ok ? look.value : json(look.error), shown(*end.host, "call"),
                        member(end.host->driver().calls().value, "lastEndReason")};
      if (seen.empty() || seen.back() != now) seen.push_back(now);
    }
    ASSERT_TRUE(said.ok && said.value.is_string()) << (end.host == &*a_ ? "A" : "B") << ": " << said.error
                                                   << "; the window showed " << seen.dump() << "\nits log:\n"
                                                   << end.host->log_tail();
    EXPECT_EQ(said.value, end.sentence);
  }
  const auto said_at = Clock::now();
  std::this_thread::sleep_for(4500ms);
  for (const End& end : {End{&*a_, "The call has ended."}, End{&*b_, "The other person left the call."}}) {
    auto still = end.host->driver().eval_in("call", shown_text("call-sentence"));
    EXPECT_EQ(still.value, end.sentence) << "the end sentence went before six seconds: " << still.error;
  }
  for (auto* host : {&*a_, &*b_}) {
    EXPECT_TRUE(gone(*host, "call", 10s)) << "a call window stayed after the end sentence";
  }
  EXPECT_LT(Clock::now() - said_at, 16s);
}

}  // namespace
