// The walkie-talkie as the page drives it, between two computers of the real program (as
// call_hosts.hpp sets them up: A is Sam's, B is Ada's, in their direct chat). Each page opens
// the chat and joins from the panel; A holds the talk button, which puts A on air in B's
// `radio_state` and in B's panel; the release takes A off air again. Each page sounds the
// tones it meant to, in order (A its own turn's start and end, B the other's start and end),
// and each session's own sound daemon hears them: its one sink, recorded all along, holds
// one burst of sound a tone.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/call_hosts.hpp"
#include "e2e/host.hpp"
#include "e2e/sound_desk.hpp"

using namespace std::chrono_literals;
using nlohmann::json;
using melvok_test::js_text;

namespace {

// Records the monitor of a session's sink "out" into a file while it lives (parec, raw 48 kHz
// 16-bit mono). A player of silence keeps the sink running all along: a sink that only wakes
// for a tone hands its monitor the tone's last milliseconds alone.
class SinkRecording {
 public:
  explicit SinkRecording(melvok_test::PrivateSession& session)
      : file_(session.root() / "out.raw"), log_(session.root() / "parec.log") {
    const std::vector<std::string> raw{"--raw", "--format=s16le", "--rate=48000", "--channels=1", "--latency-msec=20"};
    auto with = [&raw](std::vector<std::string> args, const char* device) {
      args.insert(args.end(), raw.begin(), raw.end());
      args.insert(args.end(), {"-d", device});
      return args;
    };
    const int zero = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
    const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (zero < 0 || fd < 0) throw std::runtime_error("cannot write " + file_.string());
    silence_ = melvok_test::spawn(with({"pacat", "--playback"}, "out"), session.environment(), log_, zero);
    pid_ = melvok_test::spawn(with({"parec"}, "out.monitor"), session.environment(), log_, -1, fd);
    ::close(zero);
    ::close(fd);
  }

  // Whether the recording has begun (the file grows).
  bool running() const {
    std::error_code ec;
    return std::filesystem::file_size(file_, ec) > 0 && !ec;
  }

  ~SinkRecording() { stop(); }
  SinkRecording(const SinkRecording&) = delete;
  SinkRecording& operator=(const SinkRecording&) = delete;

  // Ends the recording; the lengths in milliseconds of the bursts of sound it holds, in
  // order (10 ms frames whose peak passes -30 dBFS, runs closer than 60 ms joined).
  std::vector<int> stop() {
    for (pid_t* p : {&pid_, &silence_}) {
      if (*p > 0) melvok_test::end_child(*p);
      *p = -1;
    }
    std::ifstream in(file_, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    constexpr std::size_t kFrame = 480;
    std::vector<int> bursts;
    std::optional<std::size_t> start, last;
    const std::size_t frames = bytes.size() / 2 / kFrame;
    for (std::size_t f = 0; f < frames; ++f) {
      int peak = 0;
      for (std::size_t i = 0; i < kFrame; ++i) {
        const std::size_t at = (f * kFrame + i) * 2;
        const auto v = static_cast<std::int16_t>(static_cast<unsigned char>(bytes[at]) |
                                                 (static_cast<unsigned char>(bytes[at + 1]) << 8));
        peak = std::max(peak, std::abs(static_cast<int>(v)));
      }
      if (peak < 1036) continue;  // -30 dBFS
      if (last && f - *last > 6) {
        bursts.push_back(static_cast<int>((*last + 1 - *start) * 10));
        start.reset();
      }
      if (!start) start = f;
      last = f;
    }
    if (start) bursts.push_back(static_cast<int>((*last + 1 - *start) * 10));
    return bursts;
  }
  std::string log() const { return melvok_test::file_tail(log_); }

 private:
  std::filesystem::path file_, log_;
  pid_t pid_ = -1;
  pid_t silence_ = -1;
};

class RadioPage : public melvok_test::CallHosts {
 protected:
  RadioPage() : CallHosts("radio") {}

  // Each session has a sound daemon of its own whose one sink, "out", the web views play into.
  void SetUp() override {
    start({{.sound = true}, {{"MELVOK_E2E_TONE_HZ", "440"}}}, {{.sound = true}, {{"MELVOK_E2E_TONE_HZ", "660"}}});
    if (HasFatalFailure()) return;
    for (auto* session : {&*session_a_, &*session_b_}) {
      session->sound()->add_null_sink("out");
      session->sound()->pactl({"set-default-sink", "out"});
    }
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

TEST_F(RadioPage, HoldingTheTalkButtonPutsAOnAirAtBAndBothPagesSoundTheirTonesInOrder) {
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

  SinkRecording heard_at_a(*session_a_), heard_at_b(*session_b_);
  for (auto* rec : {&heard_at_a, &heard_at_b}) {
    const json recording = until([&] { return json(rec->running()); }, [](const json& on) { return on == true; }, 10s);
    ASSERT_EQ(recording, true) << "the sink's recording did not begin\n" << rec->log();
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

  std::this_thread::sleep_for(600ms);  // a turn long enough for its start and end tones to be heard apart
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
  for (const json* played : {&at_a, &at_b}) {
    for (const auto& p : *played) EXPECT_EQ(p.value("ok", json()), true) << "did not sound: " << p.dump();
  }
  // Each tone lasts at most 300 ms; each sink heard the two of its page apart.
  std::this_thread::sleep_for(1000ms);
  for (auto* rec : {&heard_at_a, &heard_at_b}) {
    const std::vector<int> bursts = rec->stop();
    EXPECT_EQ(bursts.size(), 2u) << ::testing::PrintToString(bursts) << "\n" << rec->log();
    for (int ms : bursts) {
      EXPECT_GE(ms, 50) << ::testing::PrintToString(bursts);
      EXPECT_LE(ms, 400) << ::testing::PrintToString(bursts);
    }
  }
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
