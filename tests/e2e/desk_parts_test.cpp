// The desktop parts a session gets when a test asks for them, each looked at the way the
// calls' end-to-end tests will look at the program: a tray watcher on the session bus with an
// indicator's menu read and clicked over dbusmenu, a sound daemon of the session's own with
// tone sources and null sinks, and an X display of its own where a key chord sent with xdotool
// reaches the client that grabbed it. The client on the other side is the small desk probe.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "e2e/desktop.hpp"
#include "e2e/sound_desk.hpp"
#include "e2e/tray_bus.hpp"
#include "rtc/media/pulse_backend.hpp"

using namespace std::chrono_literals;
using melvok_test::MenuNode;
using melvok_test::PrivateSession;

namespace {

const std::string kProbe = std::string(MELVOK_BINARY_DIR) + "/tests/e2e/melvok_e2e_desk_probe";

// The probe as a child: commands into its stdin, its lines read from its stdout.
class Probe {
 public:
  Probe(const PrivateSession& session, std::vector<std::string> args) : log_(session.root() / "probe.log") {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    args.insert(args.begin(), kProbe);
    pid_ = melvok_test::spawn(args, session.environment(), log_, in[0], out[1]);
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~Probe() {
    close_input();
    ::close(out_);
    melvok_test::end_child(pid_);
  }
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;

  void say(const std::string& command) { (void)!::write(in_, (command + "\n").data(), command.size() + 1); }
  void close_input() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }

  // The next line it prints, waiting up to `limit`.
  std::optional<std::string> line(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (const auto nl = pending_.find('\n'); nl != std::string::npos) {
        std::string out = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        return out;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left <= 0ms) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[256];
      const ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      pending_.append(buf, static_cast<std::size_t>(n));
    }
  }

  std::string log_tail() const { return melvok_test::file_tail(log_); }

 private:
  std::filesystem::path log_;
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string pending_;
};

std::vector<std::string> names(const std::vector<melvok_test::PulseDevice>& devices) {
  std::vector<std::string> out;
  for (const auto& d : devices) out.push_back(d.name);
  return out;
}

TEST(DeskParts, TrayItemOfTheSessionIsListedReadClickedAndGoesPassiveThenAway) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "end-to-end tests run under scripts/desktop-env (no DISPLAY)";
  PrivateSession session({.tray = true});
  melvok_test::TrayBus bus(session.bus_address());
  ASSERT_TRUE(bus.watcher_present());
  ASSERT_EQ(bus.items(), std::vector<std::string>{});

  Probe probe(session, {"indicator", "melvok-probe"});
  ASSERT_EQ(probe.line(10s), "ready") << probe.log_tail();
  const auto entry = bus.wait_item("melvok-probe", 10s);
  ASSERT_TRUE(entry) << "the watcher never listed the probe's item; it holds "
                     << ::testing::PrintToString(bus.items()) << "\n"
                     << melvok_test::file_tail(session.log());
  const auto item = bus.item(*entry);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->status, "Active");
  EXPECT_EQ(item->title, "Probe title");
  ASSERT_FALSE(item->menu.empty());

  const std::string service = melvok_test::tray_entry(*entry).service;
  const auto menu = bus.menu(service, item->menu);
  ASSERT_TRUE(menu);
  EXPECT_EQ(melvok_test::menu_labels(*menu), (std::vector<std::string>{"Probe heading", "Answer", "Decline"}));
  const MenuNode* heading = melvok_test::menu_find(*menu, "Probe heading");
  const MenuNode* decline = melvok_test::menu_find(*menu, "Decline");
  ASSERT_TRUE(heading && decline);
  EXPECT_FALSE(heading->enabled);
  EXPECT_TRUE(decline->enabled);
  EXPECT_EQ(decline->type, "standard");

  std::string why;
  ASSERT_TRUE(bus.click(service, item->menu, decline->id, &why)) << why;
  EXPECT_EQ(probe.line(10s), "clicked Decline") << probe.log_tail();

  probe.say("passive");
  EXPECT_EQ(probe.line(10s), "status passive");
  EXPECT_TRUE(melvok_test::wait_until(
      [&] {
        const auto now = bus.item(*entry);
        return now && now->status == "Passive";
      },
      10s));

  // Once the program is gone, so is its item: from the watcher's list and from the bus.
  probe.close_input();
  EXPECT_TRUE(melvok_test::wait_until([&] { return bus.items() == std::vector<std::string>{}; }, 10s))
      << ::testing::PrintToString(bus.items());
  EXPECT_FALSE(bus.item(*entry));
}

TEST(DeskParts, SessionHasNoWatcherUnlessAsked) {
  PrivateSession session;
  melvok_test::TrayBus bus(session.bus_address());
  EXPECT_FALSE(bus.watcher_present());
  EXPECT_EQ(bus.items(), std::nullopt);
  EXPECT_EQ(bus.wait_item("melvok-probe", 200ms), std::nullopt);
}

TEST(DeskParts, SoundOfTheSessionListsItsTonesAndSinksInIndexOrder) {
  PrivateSession session({.sound = true});
  melvok_test::SoundDesk& sound = *session.sound();
  EXPECT_EQ(sound.sources(), std::vector<melvok_test::PulseDevice>{});
  EXPECT_EQ(sound.sinks(), std::vector<melvok_test::PulseDevice>{});

  sound.add_sine_source("tone_440", 440);
  sound.add_sine_source("tone_880", 880);
  sound.add_null_sink("out_a");
  sound.add_null_sink("out_b");
  EXPECT_THROW(sound.add_null_sink("out c sink_properties=x"), std::invalid_argument);

  const auto sources = sound.sources();
  EXPECT_EQ(names(sources), (std::vector<std::string>{"tone_440", "tone_880", "out_a.monitor", "out_b.monitor"}));
  EXPECT_EQ(names(sound.sinks()), (std::vector<std::string>{"out_a", "out_b"}));
  for (std::size_t i = 1; i < sources.size(); ++i) EXPECT_LT(sources[i - 1].index, sources[i].index);
  EXPECT_EQ(sources[0].driver, "module-sine-source.c");

  // A program of the session reaches this daemon through its environment alone.
  std::string listed;
  const auto ran = melvok_test::run_to_end({"pactl", "list", "short", "sinks"}, session.environment(), &listed, 10s);
  ASSERT_TRUE(ran && *ran == 0) << listed;
  EXPECT_EQ(names(melvok_test::pulse_devices(listed)), (std::vector<std::string>{"out_a", "out_b"}));

  // And the program's own sound backend finds the same devices there.
  melvok_desktop::rtc::media::PulseBackend backend(sound.server());
  std::vector<std::string> recording;
  for (const auto& d : backend.recording()) recording.push_back(d.id);
  EXPECT_EQ(recording, (std::vector<std::string>{"tone_440", "tone_880", "out_a.monitor", "out_b.monitor"}));
}

TEST(DeskParts, ChordSentToTheSessionDisplayReachesTheClientThatGrabbedIt) {
  PrivateSession session({.display = true});
  ASSERT_FALSE(session.display().empty());
  ASSERT_NE(session.display(), std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "");

  Probe probe(session, {"grab"});
  ASSERT_EQ(probe.line(10s), "grabbed") << probe.log_tail();
  std::string why;
  ASSERT_TRUE(melvok_test::send_keys(session.display(), {"ctrl+m"}, &why)) << why;
  ASSERT_TRUE(melvok_test::send_keys(session.display(), {"ctrl+shift+m"}, &why)) << why;
  EXPECT_EQ(probe.line(10s), "pressed ctrl+shift+m") << probe.log_tail();
  EXPECT_EQ(probe.line(300ms), std::nullopt) << "only the grabbed chord reaches the probe";
}

}  // namespace
