// The walkie-talkie as the page drives it, between two computers of the real program (as
// call_hosts.hpp sets them up: A is Sam's, B is Ada's, in their direct chat). Each page opens
// the chat and joins from the panel; A holds the talk button, which puts A on air in B's
// `radio_state` and in B's panel; the release takes A off air again. Each page keeps the
// tones it played, in order: A its own turn's start and end, B the other's start and end.
// Whether the web view could sound them is not asserted here: it refuses the page's audio
// files (see the record's `why`).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/call_hosts.hpp"
#include "e2e/host.hpp"

using namespace std::chrono_literals;
using nlohmann::json;
using melvok_test::js_text;

namespace {

class RadioPage : public melvok_test::CallHosts {
 protected:
  RadioPage() : CallHosts("radio") {}

  void SetUp() override {
    start({{}, {{"MELVOK_E2E_TONE_HZ", "440"}}}, {{}, {{"MELVOK_E2E_TONE_HZ", "660"}}});
  }

  // The tones `host`'s page played, in order, each with whether it sounded and why not.
  static json tones(melvok_test::Host& host) {
    auto a = host.driver().eval("return Melvok.radio.played();");
    return a.ok ? a.value : json::array();
  }

  // Presses (down) or lets go of (up) the talk button with the primary pointer button.
  static std::string pointer(const char* type) {
    return std::string("const b = document.querySelector('[data-radio-talk]');\n"
                       "if (!b || b.hidden || b.disabled) return false;\n"
                       "b.dispatchEvent(new PointerEvent('") +
           type + "', {bubbles: true, cancelable: true, button: 0, pointerId: 1, isPrimary: true}));\nreturn true;";
  }
};

TEST_F(RadioPage, HoldingTheTalkButtonPutsAOnAirAtBAndBothPagesStartTheirTonesInOrder) {
  if (HasFatalFailure()) return;
  // Both pages open the chat and join from its panel.
  for (auto* host : {&*a_, &*b_}) {
    auto opened = host->driver().eval("Melvok.chat.open(" + js_text(chat_) + ");\nreturn true;");
    ASSERT_TRUE(opened.ok) << opened.error;
    auto join = host->driver().eval_until(
        "const b = document.querySelector('#radio [data-radio-join]');\n"
        "if (!b || b.hidden) return false;\nb.click();\nreturn true;",
        30s, 200ms);
    ASSERT_TRUE(join.ok && join.value == true) << "no Join in the chat's panel: " << join.error;
  }
  // Both are in the channel's room, as each panel shows it, before anyone talks.
  const std::string ready =
      "const s = await Melvok.bridge.call('radio_state', {});\n"
      "const p = document.querySelector('#radio[data-where=\"open\"] [data-radio-talk]:not([disabled])');\n"
      "return p && s.present >= 1 ? s : null;";
  for (auto* host : {&*a_, &*b_}) {
    auto in = host->driver().eval_until(ready, 60s, 250ms);
    ASSERT_TRUE(in.ok && in.value.is_object()) << "the channel did not open: " << in.error << " " << in.value.dump()
                                               << "\nits log:\n" << host->log_tail();
  }

  auto down = a_->driver().eval(pointer("pointerdown"));
  ASSERT_TRUE(down.ok && down.value == true) << "A's talk button: " << down.error;
  const std::string a_on_air_at_b = "const s = await Melvok.bridge.call('radio_state', {});\n"
                                    "const shown = document.querySelector('#radio.is-hearing');\n"
                                    "return s.on_air.includes(" + js_text(sam_) + ") && shown ? s : null;";
  auto heard = b_->driver().eval_until(a_on_air_at_b, 30s, 200ms);
  ASSERT_TRUE(heard.ok && heard.value.is_object()) << "B never showed A on air: " << heard.error << " "
                                                   << command(*b_, "radio_state").value.dump();
  auto a_shows = a_->driver().eval_until("return !!document.querySelector('#radio.is-on-air');", 10s, 200ms);
  EXPECT_TRUE(a_shows.ok && a_shows.value == true) << "A's panel does not show A on air";

  auto up = a_->driver().eval(pointer("pointerup"));
  ASSERT_TRUE(up.ok && up.value == true) << up.error;
  const std::string a_off_at_b = "const s = await Melvok.bridge.call('radio_state', {});\n"
                                 "return !s.on_air.includes(" + js_text(sam_) + ") && !document.querySelector('#radio.is-hearing');";
  auto cleared = b_->driver().eval_until(a_off_at_b, 30s, 200ms);
  EXPECT_TRUE(cleared.ok && cleared.value == true) << command(*b_, "radio_state").value.dump();
  auto a_off = a_->driver().eval_until("return !document.querySelector('#radio.is-on-air');", 10s, 200ms);
  EXPECT_TRUE(a_off.ok && a_off.value == true);

  // The tones, in order, as each page asked for them (read once the last one has settled).
  auto names = [](const json& played) {
    std::vector<std::string> out;
    for (const auto& p : played) out.push_back(p.value("name", ""));
    return out;
  };
  const std::string settled = "const p = Melvok.radio.played(); return p.length >= 2 && p.every((x) => x.ok !== null) ? p : null;";
  for (auto* host : {&*a_, &*b_}) (void)host->driver().eval_until(settled, 10s, 200ms);
  const json at_a = tones(*a_);
  const json at_b = tones(*b_);
  EXPECT_EQ(names(at_a), (std::vector<std::string>{"ptt_start", "ptt_end"})) << at_a.dump();
  EXPECT_EQ(names(at_b), (std::vector<std::string>{"ptt_rx", "ptt_end"})) << at_b.dump();
  for (auto* host : {&*a_, &*b_}) {
    auto leave = host->driver().eval(
        "const b = document.querySelector('#radio [data-radio-leave]'); if (!b || b.hidden) return false; b.click(); return true;");
    EXPECT_TRUE(leave.ok && leave.value == true);
  }
  for (auto* host : {&*a_, &*b_}) {
    auto gone = host->driver().eval_until("return (await Melvok.bridge.call('radio_state', {})).phase === 'none';", 20s, 250ms);
    EXPECT_TRUE(gone.ok && gone.value == true);
  }
}

}  // namespace
