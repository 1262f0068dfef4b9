/*
 * Runs commands through the program's own gate and dispatcher and turns their asynchronous replies
 * into outcomes a test can wait for. The harness first fills the state registry and the services
 * the commands work with; each send then brings the data folder up to date, ties a promise to the
 * reply and dispatches. The fake windows keep their state in a map and log the requests made of
 * them, so a test can read both afterwards. The data folder and clock helpers change settings of
 * the whole process, so they must live around the calls they are meant to affect.
 */
#include "app/app_run.hpp"
#include "support/command_harness.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/dispatch.hpp"
#include "base/clock.hpp"
#include "live/live.hpp"
#include "live/news.hpp"
#include "lock/lock.hpp"
#include "shell/keystore.hpp"

namespace melvok_desktop::testing {

// A body that is not a JSON string is returned as it stands. An outcome that was never answered
// has an empty body and so an empty error; ok() tells it from a success.
std::string Outcome::error() const {
  if (status == 200) return {};
  auto v = nlohmann::json::parse(body, nullptr, false);
  return v.is_string() ? v.get<std::string>() : body;
}

// A body that does not parse gives a discarded value and does not throw.
nlohmann::json Outcome::value() const { return nlohmann::json::parse(body, nullptr, false); }

// The request is logged before the checks, so refused attempts appear in the log, while the
// created list holds only windows that were made.
Status FakeWindows::create(const shell::WindowConfig& config, bool visible) {
  note("create " + config.label + " " + std::to_string(config.width) + " " + std::to_string(config.height) +
       (visible ? " shown" : " hidden"));
  if (!create_ok) return fail("cannot make the window");
  if (windows.contains(config.label)) return fail("a window labelled " + config.label + " exists");
  created.push_back(config);
  FakeWindow w;
  w.visible = visible;
  w.inner = shell::PhysicalSize{config.width, config.height};
  windows[config.label] = w;
  return {};
}

std::optional<shell::PhysicalPosition> FakeWindows::outer_position(const std::string& label) {
  // Checked first because indexing the map with an unknown label would add a window.
  if (!windows.contains(label)) return std::nullopt;
  return windows[label].outer;
}

void FakeWindows::show(const std::string& label) {
  note("show " + label);
  if (windows.contains(label)) windows[label].visible = true;
}

void FakeWindows::hide(const std::string& label) {
  note("hide " + label);
  if (windows.contains(label)) windows[label].visible = false;
}

std::optional<bool> FakeWindows::is_maximized(const std::string& label) {
  if (!windows.contains(label)) return std::nullopt;
  return windows[label].maximized;
}

std::optional<shell::PhysicalSize> FakeWindows::inner_size(const std::string& label) {
  if (!windows.contains(label)) return std::nullopt;
  return windows[label].inner;
}

std::optional<double> FakeWindows::scale_factor(const std::string& label) {
  if (!windows.contains(label)) return std::nullopt;
  return windows[label].scale;
}

void FakeWindows::set_always_on_top(const std::string& label, bool on) {
  note("on_top " + label + " " + (on ? "true" : "false"));
}

void FakeWindows::set_logical_size(const std::string& label, int w, int h) {
  note("size " + label + " " + std::to_string(w) + " " + std::to_string(h));
  if (windows.contains(label)) {
    // Logical sizes become physical ones by the scale, with the fraction dropped: 801 at scale 1.5
    // gives 1201. A window without a scale counts as 1.
    const double s = windows[label].scale.value_or(1.0);
    windows[label].inner = shell::PhysicalSize{static_cast<int>(w * s), static_cast<int>(h * s)};
  }
}

void FakeWindows::set_logical_position(const std::string& label, int x, int y) {
  note("position " + label + " " + std::to_string(x) + " " + std::to_string(y));
  if (windows.contains(label)) {
    const double s = windows[label].scale.value_or(1.0);
    windows[label].outer = shell::PhysicalPosition{static_cast<int>(x * s), static_cast<int>(y * s)};
  }
}

void FakeWindows::destroy(const std::string& label) {
  note("destroy " + label);
  windows.erase(label);
}

// Answers whether the window accepts the request; the mode itself is not stored.
bool FakeWindows::set_fullscreen(const std::string& label, bool on) {
  note("fullscreen " + label + " " + (on ? "true" : "false"));
  return windows.contains(label) && windows[label].fullscreen_accepted;
}

std::optional<shell::MonitorArea> FakeWindows::monitor_of(const std::string& label) {
  note("monitor " + label);
  return monitor;
}

// Turning protection on fails as unsupported and turning it off succeeds. Both are logged.
Status FakeWindows::set_capture_protected(const std::string& label, bool on) {
  note("capture " + label + " " + (on ? "protected" : "allowed"));
  if (on) return fail("unsupported");
  return {};
}

// The services point at this object's own members and the start callback captures it, so a harness
// must stay where it was made.
Harness::Harness(bool all_states, std::size_t workers) : runtime_(std::make_unique<Runtime>(workers)) {
  if (all_states) {
    app_states_register(states);
    states.manage(std::make_shared<News>());
    states.manage(std::make_shared<live::Live>());
    states.manage(std::make_shared<lock::Lock>());
  }
  // Commands are sent from the label main by default, so that window exists from the start.
  windows.windows["main"] = FakeWindow{};
  services.states = &states;
  services.runtime = runtime_.get();
  services.windows = &windows;
  services.keys = system_key_store();
  services.start_program = [this](const std::vector<std::string>& argv) {
    // Recorded even when start_ok makes the start fail.
    started.push_back(argv);
    return start_ok;
  };
}

// The runtime goes first, while the states and windows its tasks may use still exist.
Harness::~Harness() { runtime_.reset(); }

void Harness::layout_follow() {
  // The data folder as the environment names it now: tests point it at folders of their own.
  // Written only when it moved, so running tasks read a value nobody changes under them.
  auto now = DataLayout::resolve().value_or(DataLayout());
  if (now.root() != services.layout.root()) services.layout = std::move(now);
}

std::future<Outcome> Harness::send(const std::string& name, const std::string& body, const std::string& label) {
  // Shared with the reply, which may come after send has returned or after call has stopped
  // waiting. It takes one answer; a second set_value would throw.
  auto promise = std::make_shared<std::promise<Outcome>>();
  auto future = promise->get_future();
  shell::Reply reply([promise](int status, std::string, std::vector<std::uint8_t> bytes) {
    promise->set_value(Outcome{status, std::string(bytes.begin(), bytes.end()), true});
  });
  shell::CommandRequest request;
  request.name = name;
  request.body = body;
  request.label = label;
  layout_follow();
  app::gate_dispatch(services, std::move(request), std::move(reply));
  return future;
}

Outcome Harness::call(const std::string& name, const std::string& body, const std::string& label,
                      std::chrono::milliseconds limit) {
  auto future = send(name, body, label);
  // On a timeout the outcome is unanswered with status 0, so ok() is false. The command is not
  // cancelled.
  if (future.wait_for(limit) != std::future_status::ready) return Outcome{};
  return future.get();
}

bool Harness::dispatch_only(const std::string& name, const std::string& body) {
  shell::CommandRequest request;
  request.name = name;
  request.body = body;
  // This reply has no callback, so only the dispatcher's verdict on the name comes back.
  shell::Reply reply;
  layout_follow();
  return app::invoke_dispatch(services, request, reply);
}

// root is built from temp_, which therefore has to stay declared before it.
TempData::TempData() : root(temp_.path()) { setenv("XDG_DATA_HOME", root.c_str(), 1); }

TempData::~TempData() { unsetenv("XDG_DATA_HOME"); }

std::filesystem::path TempData::dir() const { return root / "com.melvok.desktop"; }

std::string TempData::read_settings() const {
  // A settings file that does not exist reads as an empty string.
  std::ifstream in(dir() / "settings.json", std::ios::binary);
  if (!in) return {};
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces the clock of the whole program. The destructor installs a fresh system clock, not the
// previous one, so after nested lifetimes the inner end already brings back real time.
FastClock::FastClock(std::int64_t divisor) { set_clock(std::make_shared<ManualClock>(1'700'000'000'000, divisor)); }
FastClock::~FastClock() { set_clock(std::make_shared<SystemClock>()); }

}  // namespace melvok_desktop::testing
