// Calls between two computers of the real program, as call_hosts.hpp sets them up. Each host's
// calls use the null sound backend, A's microphone playing 440 Hz and B's 660 Hz.
//
// Commands go through each page's bridge as the page's own code sends them; what the calls
// record holds, what the speakers heard and the pictures kept are read through the driver.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/call_hosts.hpp"
#include "e2e/host.hpp"
#include "rtc/frame_crypto.hpp"

using namespace std::chrono_literals;
using nlohmann::json;
namespace rtc = melvok_desktop::rtc;
using melvok_test::js_text;
using melvok_test::publications_of;

namespace {

using Clock = std::chrono::steady_clock;

// The stand-in screen helper's script: the chooser picks a 1366×768 screen, a picture a
// fifth of a second for twelve seconds, then it waits until the program lets it go.
std::string screen_script() {
  std::string s = "PICK 1366 768";
  for (int i = 0; i < 60; ++i) s += ";FRAM 1366 768;SLEEP 200";
  return s + ";WAIT";
}

// Standard Base64 to bytes (the tap's encoding); none for a character outside it.
std::optional<std::vector<std::uint8_t>> base64_bytes(const std::string& text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::vector<std::uint8_t> out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    const int v = value(c);
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
    }
  }
  return out;
}

class CallFlow : public melvok_test::CallHosts {
 protected:
  CallFlow() : CallHosts("call") {}

  void SetUp() override {
    start({{}, {{"MELVOK_E2E_TONE_HZ", "440"}, {"MELVOK_TEST_SCREEN", screen_script()}}},
          {{}, {{"MELVOK_E2E_TONE_HZ", "660"}}});
    if (HasFatalFailure()) return;
    service_->control("POST", "/_test/room/tap/start", {{"max", 4000}});
  }

  // Starts the call at A, rings B, accepts it there: both active and encrypted. The call id.
  std::string call_up() {
    if (ring_b().empty()) return "";
    auto accepted = command(*b_, "call_accept");
    EXPECT_TRUE(accepted.ok) << "call_accept: " << accepted.error;
    auto up = [](json c) { return phase_is(c, "active") && c["call"].value("encrypted", false); };
    json at_a = calls_until(*a_, up, 60s);
    json at_b = calls_until(*b_, up, 60s);
    EXPECT_TRUE(up(at_a)) << "A's call: " << at_a.dump() << "\nA's log:\n" << a_->log_tail();
    EXPECT_TRUE(up(at_b)) << "B's call: " << at_b.dump() << "\nB's log:\n" << b_->log_tail();
    const std::string id = at_a["call"].is_object() ? at_a["call"].value("callId", "") : "";
    EXPECT_EQ(at_b["call"].is_object() ? at_b["call"].value("callId", "") : "", id) << "the two ends are in different calls";
    return id;
  }
};

// Whether the chat's history as `chat_open` gives it holds the record of the call `id`.
std::string history_holds_call(const std::string& chat, const std::string& id) {
  return "const r = await Melvok.bridge.call('chat_open', {conversation: " + js_text(chat) + "});\n"
         "const want = " + js_text("call:" + id) + ";\n"
         "const seen = new Set();\n"
         "const find = (v) => {\n"
         "  if (!v || typeof v !== 'object' || seen.has(v)) return null;\n"
         "  seen.add(v);\n"
         "  if (v.id === want) return v;\n"
         "  for (const k of Object.keys(v)) { const f = find(v[k]); if (f) return f; }\n"
         "  return null;\n"
         "};\n"
         "return find(r);";
}

// A whole call: the ring and the answer, each side hearing the other's tone over the
// encrypted room; A's mute reaching B as a muted publication and silence; A's screen reaching
// B's page as a 1366×768 picture; the end at A ending both, with a record of the call in both
// histories; and nothing the relay forwarded opening without the key.
TEST_F(CallFlow, ACallCarriesBothTonesTheMuteAndTheScreenAndEndsIntoBothHistories) {
  const std::string id = call_up();
  ASSERT_FALSE(id.empty());
  const auto active_at = Clock::now();
  EXPECT_EQ(id.size(), 36u) << id;

  // Each speaker hears the other's microphone.
  json a_hears = sound_until(*a_, tone_near(kToneB), 30s);
  EXPECT_TRUE(tone_near(kToneB)(a_hears)) << "A hears " << a_hears.dump();
  json b_hears = sound_until(*b_, tone_near(kToneA), 30s);
  EXPECT_TRUE(tone_near(kToneA)(b_hears)) << "B hears " << b_hears.dump();

  // A mutes: B sees A's microphone muted, and its speaker goes quiet.
  auto muted = command(*a_, "call_mute", {{"on", true}});
  EXPECT_TRUE(muted.ok) << muted.error;
  auto mic_muted = [this](json c) {
    if (!c["call"].is_object()) return false;
    for (const auto& p : publications_of(c["call"]["remote"], sam_)) {
      if (p.value("source", "") == "microphone") return p.value("muted", false);
    }
    return false;
  };
  json b_sees = calls_until(*b_, mic_muted, 30s);
  EXPECT_TRUE(mic_muted(b_sees)) << "B's view of the call: " << b_sees.dump();
  auto self_muted = [](json c) { return c["call"].is_object() && c["call"].value("muted", false); };
  EXPECT_TRUE(self_muted(calls_until(*a_, self_muted, 10s)));
  auto quiet = [](json s) { return s.value("samples", 0) > 0 && s.value("rms", 1e9) < 100; };
  json b_quiet = sound_until(*b_, quiet, 20s);
  EXPECT_TRUE(quiet(b_quiet)) << "B still hears A after the mute: " << b_quiet.dump();
  // A still hears B: the mute is A's microphone only.
  EXPECT_TRUE(tone_near(kToneB)(sound_until(*a_, tone_near(kToneB), 10s)));

  // A shares its screen through the stand-in helper: B keeps A's screen as a 1366×768 picture
  // and its page loads it by the media scheme.
  auto shared = command(*a_, "call_share", {{"on", true}});
  EXPECT_TRUE(shared.ok) << "call_share: " << shared.error;
  if (shared.ok) {
    const std::string key = sam_ + "/screen";
    auto has_screen = [&key](json c) { return c["pictures"].is_object() && c["pictures"].contains(key); };
    json pictured = calls_until(*b_, has_screen, 60s);
    EXPECT_TRUE(has_screen(pictured)) << "B keeps no picture of A's screen: " << pictured.dump() << "\nA's log:\n"
                                      << a_->log_tail();
    if (has_screen(pictured)) {
      const json& picture = pictured["pictures"][key];
      EXPECT_EQ(picture.value("magic", ""), "BM") << picture.dump();
      EXPECT_EQ(picture.value("fileW", 0), 1366) << picture.dump();
      EXPECT_EQ(picture.value("fileH", 0), 768) << picture.dump();
    }
    // The page loads it as its call view does, as a picture.
    auto loaded = b_->driver().eval("const img = new Image();\n"
                                    "img.src = " + js_text("media://localhost/call/" + sam_ + "/screen") + ";\n"
                                    "await img.decode();\n"
                                    "return {w: img.naturalWidth, h: img.naturalHeight};");
    ASSERT_TRUE(loaded.ok) << "B's page could not load A's screen: " << loaded.error;
    EXPECT_EQ(loaded.value.value("w", 0), 1366) << loaded.value.dump();
    EXPECT_EQ(loaded.value.value("h", 0), 768) << loaded.value.dump();
  }

  // A ends the call: both ends leave it, and each history gets its record.
  if (Clock::now() - active_at < 3s) std::this_thread::sleep_for(3s - (Clock::now() - active_at));
  auto ended = command(*a_, "call_end");
  EXPECT_TRUE(ended.ok) << ended.error;
  auto no_call = [](json c) { return c.contains("call") && c["call"].is_null(); };
  EXPECT_TRUE(no_call(calls_until(*a_, no_call, 30s)));
  json b_after = calls_until(*b_, no_call, 30s);
  EXPECT_TRUE(no_call(b_after)) << "B's call did not end: " << b_after.dump();
  for (auto* host : {&*a_, &*b_}) {
    auto record = host->driver().eval_until(history_holds_call(chat_, id), 60s, 500ms);
    EXPECT_TRUE(record.ok && record.value.is_object()) << "a history holds no record of the call (" << record.error
                                                        << "); its log:\n"
                                                        << host->log_tail();
  }
  // A's record is of its outgoing call, B's of an incoming one; both of a call that was
  // answered and lasted (A's end came well over a second after both were active).
  json a_record = a_->driver().eval(history_holds_call(chat_, id)).value;
  json b_record = b_->driver().eval(history_holds_call(chat_, id)).value;
  EXPECT_EQ(a_record.value("kind", ""), "call") << a_record.dump();
  EXPECT_EQ(a_record.value("outgoing", false), true) << a_record.dump();
  EXPECT_EQ(b_record.value("kind", ""), "call") << b_record.dump();
  EXPECT_EQ(b_record.value("outgoing", true), false) << b_record.dump();
  for (const auto& r : {a_record, b_record}) {
    const std::string text = r.value("text", "");
    EXPECT_EQ(text.find("no answer"), std::string::npos) << "an answered call is recorded as unanswered: " << r.dump();
    EXPECT_EQ(text.find("missed"), std::string::npos) << "an answered call is recorded as missed: " << r.dump();
  }

  // What the relay forwarded is sealed: version 1, and a key other than the call's opens none.
  json tap = service_->control("GET", "/_test/room/tap");
  ASSERT_TRUE(tap["entries"].is_array()) << tap.dump();
  std::map<std::string, int> by_sender;
  for (const auto& e : tap["entries"]) ++by_sender[e.value("from", "") + " " + e.value("sid", "")];
  EXPECT_GT(tap["entries"].size(), 100u) << "the relay forwarded too little for a call with sound both ways: "
                                         << json(by_sender).dump() << " missed " << tap["missed"].dump();
  rtc::KeyProvider other;
  std::vector<bool> keyed(16, false);
  std::size_t audio = 0, video = 0;
  for (const auto& e : tap["entries"]) {
    auto bytes = base64_bytes(e.value("bytes", ""));
    ASSERT_TRUE(bytes && !bytes->empty()) << e.dump();
    const std::size_t sid = (*bytes)[0];
    ASSERT_GT(bytes->size(), 1 + sid + rtc::media_header_size);
    const std::span<const std::uint8_t> media(bytes->data() + 1 + sid, bytes->size() - 1 - sid);
    ASSERT_EQ(media[0], rtc::media_version_sealed) << "a forwarded payload is not sealed";
    const int index = media[3];
    ASSERT_LT(index, 16);
    if (!keyed[static_cast<std::size_t>(index)]) {
      other.set_shared_key(index, std::string(44, 'A'));
      keyed[static_cast<std::size_t>(index)] = true;
    }
    auto opened = rtc::frame_open(other, media);
    ASSERT_FALSE(opened.has_value()) << "a forwarded payload opened with another key";
    EXPECT_EQ(opened.error(), rtc::OpenError::decryption_failed);
    (media[1] == 1 ? video : audio) += 1;
  }
  EXPECT_GT(audio, 0u);
  EXPECT_GT(video, 0u) << "no picture of the screen went through the relay";
}

// Push-to-talk in the direct chat: A's press puts A on air at B, where a press is then
// refused; A's release takes A off air; of two near presses the earlier claim keeps the floor.
TEST_F(CallFlow, PushToTalkPutsOneOnAirAtATimeAndTheEarlierClaimWins) {
  for (auto* host : {&*a_, &*b_}) {
    auto joined = command(*host, "radio_join", {{"conversation", chat_}});
    ASSERT_TRUE(joined.ok) << "radio_join: " << joined.error << "\nits log:\n" << host->log_tail();
  }
  // Both are in the channel's room before anyone presses.
  const std::string present =
      "const s = await Melvok.bridge.call('radio_state', {}); return s.phase !== 'none' && s.present >= 1 ? s : null;";
  for (auto* host : {&*a_, &*b_}) {
    auto in = host->driver().eval_until(present, 60s, 250ms);
    ASSERT_TRUE(in.ok && in.value.is_object()) << "the channel did not open: " << in.error << " " << in.value.dump();
  }

  auto pressed = command(*a_, "radio_press");
  ASSERT_TRUE(pressed.ok) << pressed.error;
  EXPECT_EQ(pressed.value, true);
  const std::string a_on_air = "const s = await Melvok.bridge.call('radio_state', {}); return s.on_air.includes(" +
                               js_text(sam_) + ") ? s : null;";
  auto seen = b_->driver().eval_until(a_on_air, 30s, 200ms);
  ASSERT_TRUE(seen.ok && seen.value.is_object()) << "B never showed A on air: " << seen.error << " "
                                                 << command(*b_, "radio_state").value.dump();
  // While A talks B's speaker carries A's tone.
  json b_hears = sound_until(*b_, tone_near(kToneA), 20s);
  EXPECT_TRUE(tone_near(kToneA)(b_hears)) << "B hears " << b_hears.dump();

  auto refused = command(*b_, "radio_press");
  ASSERT_TRUE(refused.ok) << refused.error;
  EXPECT_EQ(refused.value, false) << "B went on air while A was";

  auto released = command(*a_, "radio_release");
  EXPECT_TRUE(released.ok) << released.error;
  const std::string a_off_air = "const s = await Melvok.bridge.call('radio_state', {}); return !s.on_air.includes(" +
                                js_text(sam_) + ");";
  auto cleared = b_->driver().eval_until(a_off_air, 30s, 200ms);
  EXPECT_TRUE(cleared.ok && cleared.value == true) << command(*b_, "radio_state").value.dump();

  // Two near presses: the earlier claim keeps the floor and the later one goes off air once
  // the earlier reaches it (claims of the same millisecond leave both on air by design). Each
  // side's claim is read at once after its press, before a release can clear it.
  auto press = [this](melvok_test::Host& host, melvok_test::DriverAnswer& answer, std::int64_t& claim) {
    answer = command(host, "radio_press");
    json c = host.driver().calls().value;
    claim = c["radio"].is_object() ? c["radio"].value("ownClaim", std::int64_t{0}) : 0;
  };
  melvok_test::DriverAnswer a_press, b_press;
  std::int64_t a_claim = 0, b_claim = 0;
  std::thread presser([&] { press(*b_, b_press, b_claim); });
  press(*a_, a_press, a_claim);
  presser.join();
  ASSERT_TRUE(a_press.ok && b_press.ok) << a_press.error << " " << b_press.error;
  ASSERT_TRUE(a_press.value == true || b_press.value == true) << "neither near press went on air";
  const bool same_ms = a_claim != 0 && a_claim == b_claim;
  json at_a, at_b;
  bool a_talks = false, b_talks = false, settled = false;
  for (const auto until = Clock::now() + 30s; !settled && Clock::now() < until; std::this_thread::sleep_for(200ms)) {
    at_a = a_->driver().calls().value;
    at_b = b_->driver().calls().value;
    a_talks = at_a["radio"].is_object() && at_a["radio"].value("talking", false);
    b_talks = at_b["radio"].is_object() && at_b["radio"].value("talking", false);
    settled = a_talks != b_talks || (same_ms && a_talks && b_talks);
  }
  ASSERT_TRUE(settled) << "the near presses did not settle: claims " << a_claim << " " << b_claim << "\nA " << at_a.dump()
                       << "\nB " << at_b.dump();
  if (a_press.value == true && b_press.value == true && a_claim != 0 && b_claim != 0 && !same_ms) {
    EXPECT_EQ(a_talks, a_claim < b_claim) << "the later claim kept the floor: claims " << a_claim << " " << b_claim;
  } else if (a_press.value != b_press.value) {
    EXPECT_EQ(a_talks, a_press.value == true) << "A " << at_a.dump() << "\nB " << at_b.dump();
  }
  for (auto* host : {&*a_, &*b_}) EXPECT_TRUE(command(*host, "radio_release").ok);

  for (auto* host : {&*a_, &*b_}) EXPECT_TRUE(command(*host, "radio_leave").ok);
}

// The relay stopping in the middle of a call ends it at both ends, as lost.
TEST_F(CallFlow, AStoppedRelayEndsTheCallAtBothEndsAsLost) {
  ASSERT_FALSE(call_up().empty());
  service_->control("POST", "/_test/room/stop");
  auto lost = [](json c) { return c.contains("call") && c["call"].is_null() && c.value("lastEndReason", "") == "lost"; };
  for (auto* host : {&*a_, &*b_}) {
    json after = calls_until(*host, lost, 60s);
    EXPECT_TRUE(lost(after)) << "a call did not end as lost: " << after.dump() << "\nits log:\n" << host->log_tail();
  }
  service_->control("POST", "/_test/room/start");
}

}  // namespace
