// A call seen from the desktop around the program, between the two hosts call_hosts.hpp sets
// up, each session here with an X display of its own (so keys sent there reach that host alone).
//
// B's session has a tray watcher, whose items and menus are read and clicked over D-Bus as a
// panel does; the mute shortcut is pressed on B's display with xdotool; the call windows are
// read off the X display. In the microphone test B's session has a sound daemon of its own
// with two tone sources, which B's calls use through PulseAudio, while A's null sound backend
// measures what A hears.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/call_hosts.hpp"
#include "e2e/desktop.hpp"
#include "e2e/host.hpp"
#include "e2e/sound_desk.hpp"
#include "e2e/tray_bus.hpp"

using namespace std::chrono_literals;
using nlohmann::json;
using melvok_test::Host;
using melvok_test::js_text;
using melvok_test::member;
using melvok_test::publications_of;
using melvok_test::XWindowBox;

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kCallTrayId = "melvok-call";
// The ringing card's size and its place against the main window's top right corner.
constexpr int kCardWidth = 340;
constexpr int kCardHeight = 430;
constexpr int kCardFromRight = 356;
constexpr int kCardFromTop = 40;

// The windows of a host other than the one with id `main`.
std::vector<XWindowBox> others(const std::vector<XWindowBox>& windows, unsigned long main) {
  std::vector<XWindowBox> out;
  for (const auto& w : windows) {
    if (w.id != main) out.push_back(w);
  }
  return out;
}

std::string boxes_text(const std::vector<XWindowBox>& windows) {
  std::string out;
  for (const auto& w : windows) {
    out += " [" + std::to_string(w.id) + " " + std::to_string(w.width) + "x" + std::to_string(w.height) + " at " +
           std::to_string(w.x) + "," + std::to_string(w.y) + "]";
  }
  return out.empty() ? " none" : out;
}

// The row of the call `id` in a calls tab's answer, null when it has none.
json call_row(const json& list, const std::string& id) {
  if (!member(list, "rows").is_array()) return nullptr;
  for (const auto& r : member(list, "rows")) {
    if (r.value("id", "") == "call:" + id) return r;
  }
  return nullptr;
}

class CallDesk : public melvok_test::CallHosts {
 protected:
  CallDesk() : CallHosts("desk") {}

  // Runs a command through the page's bridge, with a failure given as the value
  // {failed: {word, values, text}}.
  json command_outcome(Host& host, const std::string& name, const json& args = json::object()) {
    auto a = host.driver().eval("try { return {value: await Melvok.bridge.call(" + js_text(name) + ", " + args.dump() +
                                ")}; } catch (e) { return {failed: e}; }");
    return a.ok ? a.value : json{{"driver error", a.error}};
  }

  // The answer of the command `name` at `host` until `done` holds for it.
  json answer_until(Host& host, const std::string& name, const std::function<bool(const json&)>& done,
                    std::chrono::milliseconds limit) {
    return until(
        [&] {
          auto a = command(host, name);
          return a.ok ? a.value : json{{"driver error", a.error}};
        },
        done, limit);
  }

  // The page's view of the call (`call_state`) at `host` until `done` holds for it.
  json state_until(Host& host, const std::function<bool(const json&)>& done, std::chrono::milliseconds limit) {
    return answer_until(host, "call_state", done, limit);
  }

  // The calls tab (`calls_list`) at `host` until `done` holds for it.
  json list_until(Host& host, const std::function<bool(const json&)>& done, std::chrono::milliseconds limit) {
    return answer_until(host, "calls_list", done, limit);
  }

  // Both ends active, encrypted, each with the other in the room.
  void expect_both_up() {
    auto up = [](const json& s) {
      return s.value("phase", "") == "active" && s.value("encrypted", false) && s.value("people", 0) == 1;
    };
    for (auto* host : {&*a_, &*b_}) {
      json s = state_until(*host, up, 60s);
      EXPECT_TRUE(up(s)) << "a call_state: " << s.dump() << "\nits log:\n" << host->log_tail();
    }
  }

  std::filesystem::path settings_file(const melvok_test::PrivateSession& session) const {
    return session.data_home() / "com.melvok.desktop" / "settings.json";
  }
};

// A voice call from A rings B: B's ringing card opens at the main window's top right corner
// and B's call tray names the caller and offers Answer and Decline; Answer in the tray's menu
// answers; the mute shortcut on B's display mutes B, which the tray's picture and entry and
// A's room all show; A's camera pictures from its page reach B as 640×360 pictures; after the
// hang-up the tray item goes passive, the call windows close six seconds later, and each
// calls tab holds its side of the call.
TEST_F(CallDesk, TheRingingWindowTheTrayTheShortcutAndTheCameraFollowTheCall) {
  start({{.display = true}, {{"MELVOK_E2E_TONE_HZ", "440"}}},
        {{.tray = true, .display = true}, {{"MELVOK_E2E_TONE_HZ", "660"}}});
  if (HasFatalFailure()) return;
  melvok_test::TrayBus tray(session_b_->bus_address());

  const auto a_main = a_->window(10s);
  const auto b_main = b_->window(10s);
  ASSERT_TRUE(a_main && b_main) << "a host has no main window on its display";
  auto box_of = [](const std::vector<XWindowBox>& windows, unsigned long id) -> std::optional<XWindowBox> {
    for (const auto& w : windows) {
      if (w.id == id) return w;
    }
    return std::nullopt;
  };
  ASSERT_EQ(others(b_->windows(), *b_main), std::vector<XWindowBox>{}) << "B shows a window before the call";

  const std::string id = ring_b();
  ASSERT_FALSE(id.empty());

  // B's ringing card: 340×430, its right edge 16 px inside the main window's, 40 px below its top.
  std::vector<XWindowBox> b_calls;
  ASSERT_TRUE(melvok_test::wait_until(
      [&] {
        b_calls = others(b_->windows(), *b_main);
        return !b_calls.empty();
      },
      15s))
      << "B's call window did not open while it rang; B's windows:" << boxes_text(b_->windows());
  const auto main_box = box_of(b_->windows(), *b_main);
  ASSERT_TRUE(main_box);
  ASSERT_EQ(b_calls.size(), 1u) << boxes_text(b_calls);
  EXPECT_EQ(b_calls[0].width, kCardWidth) << boxes_text(b_calls);
  EXPECT_EQ(b_calls[0].height, kCardHeight) << boxes_text(b_calls);
  EXPECT_EQ(b_calls[0].x, main_box->x + main_box->width - kCardFromRight)
      << "card" << boxes_text(b_calls) << " main" << boxes_text({*main_box});
  EXPECT_EQ(b_calls[0].y, main_box->y + kCardFromTop) << "card" << boxes_text(b_calls) << " main"
                                                      << boxes_text({*main_box});

  // B's call tray: registered on B's watcher, its menu naming the caller.
  const auto entry = tray.wait_item(kCallTrayId, 15s);
  ASSERT_TRUE(entry) << "B's watcher lists no call tray; it holds " << ::testing::PrintToString(tray.items())
                     << "\nB's log:\n"
                     << b_->log_tail();
  const std::string service = melvok_test::tray_entry(*entry).service;
  const auto item = tray.item(*entry);
  ASSERT_TRUE(item && !item->menu.empty());
  EXPECT_EQ(item->status, "Active");
  std::optional<melvok_test::MenuNode> menu;
  ASSERT_TRUE(melvok_test::wait_until(
      [&] {
        menu = tray.menu(service, item->menu);
        return menu && melvok_test::menu_find(*menu, "Answer") != nullptr;
      },
      10s))
      << "the call tray's menu never offered Answer";
  const auto labels = melvok_test::menu_labels(*menu);
  EXPECT_EQ(labels, (std::vector<std::string>{"Sam · Incoming voice call", "Answer", "Decline"}))
      << ::testing::PrintToString(labels);

  // Answer in the tray's menu answers the call.
  std::string why;
  ASSERT_TRUE(tray.click(service, item->menu, melvok_test::menu_find(*menu, "Answer")->id, &why)) << why;
  expect_both_up();
  if (HasFailure()) return;

  // The shortcut mutes B. It is held from the sync that gives the tray its active entries, so
  // the chord goes once those show.
  auto mute_entry = [&](const std::string& label) {
    return [&, label] {
      auto m = tray.menu(service, item->menu);
      return m && melvok_test::menu_find(*m, label) != nullptr;
    };
  };
  ASSERT_TRUE(melvok_test::wait_until(mute_entry("Turn microphone off"), 10s))
      << "the call tray never offered to turn the microphone off";
  const std::string icon_unmuted = tray.item(*entry).value_or(melvok_test::TrayItem{}).icon;
  EXPECT_FALSE(icon_unmuted.empty());
  auto b_muted = [](const json& c) { return member(c, "call").is_object() && member(c, "call").value("muted", false); };
  json b_record;
  for (int press = 0; press < 3 && !b_muted(b_record); ++press) {
    ASSERT_TRUE(melvok_test::send_keys(session_b_->display(), {"ctrl+shift+m"}, &why)) << why;
    b_record = calls_until(*b_, b_muted, 5s);
  }
  ASSERT_TRUE(b_muted(b_record)) << "Ctrl+Shift+M on B's display did not mute B: " << b_record.dump();
  EXPECT_TRUE(state_until(*b_, [](const json& s) { return s.value("muted", false); }, 5s).value("muted", false));
  EXPECT_TRUE(melvok_test::wait_until(mute_entry("Turn microphone on"), 10s))
      << "the call tray's entry does not offer to turn the microphone on";
  EXPECT_TRUE(melvok_test::wait_until(
      [&] {
        const auto now = tray.item(*entry);
        return now && !now->icon.empty() && now->icon != icon_unmuted;
      },
      10s))
      << "the call tray's picture stayed " << icon_unmuted;
  auto mic_muted = [this](const json& c) {
    if (!member(c, "call").is_object()) return false;
    for (const auto& p : publications_of(member(c, "call")["remote"], ada_)) {
      if (p.value("source", "") == "microphone") return p.value("muted", false);
    }
    return false;
  };
  json a_sees = calls_until(*a_, mic_muted, 30s);
  EXPECT_TRUE(mic_muted(a_sees)) << "A's room does not show B's microphone muted: " << a_sees.dump();

  // A's page turns its camera on and sends pictures, a tenth of a second apart.
  auto camera = command(*a_, "call_camera", {{"on", true}});
  ASSERT_TRUE(camera.ok) << "call_camera: " << camera.error;
  EXPECT_EQ(camera.value, true);
  auto sending = a_->driver().eval(
      "if (!window.__deskCamera) {\n"
      "  const pixels = new Uint8Array(640 * 360 * 4);\n"
      "  let k = 0;\n"
      "  window.__deskCamera = setInterval(() => {\n"
      "    pixels.fill((k += 7) & 255);\n"
      "    window.__MELVOK__.invoke('call_frame', pixels, {headers: {'x-w': '640', 'x-h': '360'}}).catch(() => {});\n"
      "  }, 100);\n"
      "}\n"
      "return true;");
  ASSERT_TRUE(sending.ok) << sending.error;
  auto camera_of_a = [this](const json& s) -> json {
    if (!member(s, "screens").is_array()) return nullptr;
    for (const auto& t : member(s, "screens")) {
      // A camera's key is the user part of its publisher's identity.
      if (t.value("id", "") == sam_ && t.value("user", "") == sam_ && !t.value("share", true)) return t;
    }
    return nullptr;
  };
  auto sized = [&](const json& s) {
    const json t = camera_of_a(s);
    return t.is_object() && t.value("w", 0) == 640 && t.value("h", 0) == 360 && t.value("n", 0) > 0;
  };
  json first = state_until(*b_, sized, 60s);
  ASSERT_TRUE(sized(first)) << "B's call_state lists no 640x360 camera of A: " << first.dump() << "\nA's log:\n"
                            << a_->log_tail();
  const int n_first = camera_of_a(first).value("n", 0);
  json later = state_until(*b_, [&](const json& s) { return sized(s) && camera_of_a(s).value("n", 0) > n_first; }, 30s);
  EXPECT_GT(camera_of_a(later).value("n", 0), n_first) << "A's camera pictures stopped reaching B: " << later.dump();
  (void)a_->driver().eval("clearInterval(window.__deskCamera); window.__deskCamera = null; return true;");

  // A hangs up: both ends leave the call.
  const auto a_windows_before = others(a_->windows(), *a_main);
  EXPECT_FALSE(a_windows_before.empty()) << "A showed no call window during its call";
  auto ended = command(*a_, "call_end");
  ASSERT_TRUE(ended.ok) << ended.error;
  auto no_call = [](const json& c) { return c.contains("call") && member(c, "call").is_null(); };
  json b_after = calls_until(*b_, no_call, 30s);
  ASSERT_TRUE(no_call(b_after)) << "B's call did not end: " << b_after.dump();
  const auto b_ended_at = Clock::now();
  EXPECT_TRUE(no_call(calls_until(*a_, no_call, 30s)));

  // B's call item goes passive, or away, while the program stays on the bus.
  EXPECT_TRUE(melvok_test::wait_until(
      [&] {
        const auto now = tray.item(*entry);
        return !now || now->status == "Passive";
      },
      10s))
      << "B's call tray is still " << tray.item(*entry).value_or(melvok_test::TrayItem{}).status;

  // The call windows stay six seconds after the call ended, then close.
  std::optional<Clock::duration> b_closed_after;
  ASSERT_TRUE(melvok_test::wait_until(
      [&] {
        if (!others(b_->windows(), *b_main).empty()) return false;
        b_closed_after = Clock::now() - b_ended_at;
        return true;
      },
      15s))
      << "B's call window did not close within 15 s of the end:" << boxes_text(b_->windows());
  EXPECT_GE(*b_closed_after, 5s) << "B's call window closed "
                                 << std::chrono::duration_cast<std::chrono::milliseconds>(*b_closed_after).count()
                                 << " ms after the end";
  EXPECT_TRUE(melvok_test::wait_until([&] { return others(a_->windows(), *a_main).empty(); }, 10s))
      << "A's call window did not close:" << boxes_text(a_->windows());
  EXPECT_TRUE(box_of(b_->windows(), *b_main)) << "B's main window went with the call window";

  // Each calls tab holds its side of the call, with its length at A.
  auto row_of = [&id](const json& list) { return call_row(list, id); };
  json a_list = list_until(*a_, [&](const json& l) { return row_of(l).is_object(); }, 60s);
  json b_list = list_until(*b_, [&](const json& l) { return row_of(l).is_object(); }, 60s);
  ASSERT_TRUE(row_of(a_list).is_object()) << "A's calls tab: " << a_list.dump();
  ASSERT_TRUE(row_of(b_list).is_object()) << "B's calls tab: " << b_list.dump();
  EXPECT_EQ(row_of(a_list).value("status", ""), "call_out") << a_list.dump();
  EXPECT_GT(row_of(a_list).value("seconds", 0), 0) << a_list.dump();
  EXPECT_EQ(row_of(a_list).value("conversation", ""), chat_);
  EXPECT_EQ(row_of(a_list).value("video", true), false);
  EXPECT_EQ(row_of(b_list).value("status", ""), "call_in") << b_list.dump();
  EXPECT_EQ(row_of(b_list).value("conversation", ""), chat_);
}

// B's calls use its session's PulseAudio, which has a 440 Hz and an 880 Hz source: the device
// lists come in the daemon's order, choosing the second source mid-call makes A hear 880 Hz,
// and an unknown id is refused and changes neither the stored choice nor the process's.
TEST_F(CallDesk, AMicrophoneChosenMidCallIsTheOneTheOtherSideHears) {
  start({{.display = true}, {{"MELVOK_E2E_TONE_HZ", "330"}}}, {{.sound = true, .display = true}, {}},
        [](melvok_test::PrivateSession& session) {
          melvok_test::SoundDesk& sound = *session.sound();
          sound.add_sine_source("tone_440", 440);
          sound.add_sine_source("tone_880", 880);
          sound.add_null_sink("out_a");
          sound.add_null_sink("out_b");
          sound.pactl({"set-default-source", "tone_440"});
          sound.pactl({"set-default-sink", "out_a"});
        });
  if (HasFatalFailure()) return;
  melvok_test::SoundDesk& sound = *session_b_->sound();

  ASSERT_FALSE(ring_b().empty());
  auto accepted = command(*b_, "call_accept");
  ASSERT_TRUE(accepted.ok) << "call_accept: " << accepted.error;
  expect_both_up();
  if (HasFailure()) return;

  // The default source plays first.
  json heard = sound_until(*a_, tone_near(440), 30s);
  EXPECT_TRUE(tone_near(440)(heard)) << "A hears " << heard.dump() << "\nB's log:\n" << b_->log_tail();

  // The lists: every source and sink of the daemon, in its index order.
  auto ids = [](const json& list) {
    std::vector<std::string> out;
    if (list.is_array()) {
      for (const auto& d : list) out.push_back(d.value("id", ""));
    }
    return out;
  };
  auto names = [](const std::vector<melvok_test::PulseDevice>& devices) {
    std::vector<std::string> out;
    for (const auto& d : devices) out.push_back(d.name);
    return out;
  };
  auto listed = command(*b_, "call_devices");
  ASSERT_TRUE(listed.ok) << "call_devices: " << listed.error;
  EXPECT_EQ(ids(listed.value["mics"]), names(sound.sources())) << listed.value.dump();
  EXPECT_EQ(ids(listed.value["speakers"]), names(sound.sinks())) << listed.value.dump();
  EXPECT_EQ(ids(listed.value["mics"]),
            (std::vector<std::string>{"tone_440", "tone_880", "out_a.monitor", "out_b.monitor"}));
  EXPECT_EQ(listed.value["mic"], nullptr) << listed.value.dump();

  // The second source, mid-call: A hears it.
  json switched = command_outcome(*b_, "call_device_set", {{"kind", "mic"}, {"id", "tone_880"}});
  ASSERT_TRUE(switched.contains("value")) << "call_device_set: " << switched.dump();
  heard = sound_until(*a_, tone_near(880), 30s);
  EXPECT_TRUE(tone_near(880)(heard)) << "A hears " << heard.dump() << "\nB's log:\n" << b_->log_tail();
  auto stored_mic = [&] {
    std::ifstream in(settings_file(*session_b_));
    const json s = json::parse(in, nullptr, false);
    return s.is_object() ? s.value("call_mic", std::string("(none)")) : std::string("(unreadable)");
  };
  EXPECT_EQ(stored_mic(), "tone_880");
  auto now = command(*b_, "call_devices");
  ASSERT_TRUE(now.ok) << now.error;
  EXPECT_EQ(now.value["mic"], "tone_880") << now.value.dump();

  // An unknown id: refused, and nothing changes.
  json refused = command_outcome(*b_, "call_device_set", {{"kind", "mic"}, {"id", "no_such_source"}});
  ASSERT_TRUE(refused.contains("failed")) << "an unknown microphone was taken: " << refused.dump();
  EXPECT_EQ(refused["failed"].value("word", ""), "no_such_device") << refused.dump();
  EXPECT_EQ(stored_mic(), "tone_880");
  now = command(*b_, "call_devices");
  ASSERT_TRUE(now.ok) << now.error;
  EXPECT_EQ(now.value["mic"], "tone_880") << now.value.dump();
  heard = sound_until(*a_, tone_near(880), 10s);
  EXPECT_TRUE(tone_near(880)(heard)) << "A hears " << heard.dump();

  EXPECT_TRUE(command(*a_, "call_end").ok);
}

// A call cancelled while B still rings is a missed call in B's calls tab, counted until B
// marks the calls seen, and gone once deleted.
TEST_F(CallDesk, ACancelledRingIsAMissedCallUntilSeen) {
  start({{.display = true}, {{"MELVOK_E2E_TONE_HZ", "440"}}}, {{.display = true}, {{"MELVOK_E2E_TONE_HZ", "660"}}});
  if (HasFatalFailure()) return;
  // The first list on a computer marks everything before it seen: B's page lists once before
  // the call, as it does when it starts.
  auto before = command(*b_, "calls_list");
  ASSERT_TRUE(before.ok) << before.error;
  EXPECT_EQ(before.value.value("missed", -1), 0) << before.value.dump();

  const std::string id = ring_b();
  ASSERT_FALSE(id.empty());
  auto cancelled = command(*a_, "call_end");
  ASSERT_TRUE(cancelled.ok) << cancelled.error;
  auto no_call = [](const json& c) { return c.contains("call") && member(c, "call").is_null(); };
  json b_after = calls_until(*b_, no_call, 30s);
  ASSERT_TRUE(no_call(b_after)) << "B still rings: " << b_after.dump();

  auto row_of = [&id](const json& list) { return call_row(list, id); };
  json list = list_until(*b_, [&](const json& l) { return row_of(l).is_object(); }, 60s);
  ASSERT_TRUE(row_of(list).is_object()) << "B's calls tab: " << list.dump() << "\nB's log:\n" << b_->log_tail();
  EXPECT_EQ(row_of(list).value("status", ""), "call_missed") << list.dump();
  EXPECT_EQ(row_of(list).value("seconds", -1), 0) << list.dump();
  EXPECT_EQ(list.value("missed", -1), 1) << list.dump();

  auto seen = command(*b_, "calls_seen");
  ASSERT_TRUE(seen.ok) << seen.error;
  list = list_until(*b_, [](const json& l) { return l.value("missed", -1) == 0; }, 5s);
  EXPECT_EQ(list.value("missed", -1), 0) << list.dump();
  EXPECT_TRUE(row_of(list).is_object()) << "marking the calls seen took the row away: " << list.dump();

  auto deleted = command(*b_, "calls_delete", {{"ids", {"call:" + id}}});
  ASSERT_TRUE(deleted.ok) << deleted.error;
  EXPECT_EQ(deleted.value, 1);
  auto after = command(*b_, "calls_list");
  ASSERT_TRUE(after.ok) << after.error;
  EXPECT_FALSE(row_of(after.value).is_object()) << after.value.dump();
}

}  // namespace
