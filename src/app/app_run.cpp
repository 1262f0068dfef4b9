#include "app/app_run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "app/dispatch.hpp"
#include "app/setup.hpp"
#include "app/states.hpp"
#include "base/clock.hpp"
#include "base/threads.hpp"
#include "lock/lock.hpp"
#include "calls/calls.hpp"
#include "files/transfers.hpp"
#include "link/link_state.hpp"
#include "link_send/send_state.hpp"
#include "live/live.hpp"
#include "live/news.hpp"
#include "live/start.hpp"
#include "messages/messenger.hpp"
#include "shell/bridge.hpp"

namespace melvok_desktop {
namespace {

// The default window icon: a 32 by 32 rounded tile in the program's colour with a light
// speech mark, drawn here so the program carries no picture file for it.
std::vector<std::uint8_t> window_icon() {
  constexpr int n = 32;
  std::vector<std::uint8_t> px(n * n * 4, 0);
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      const double cx = x + 0.5 - n / 2.0, cy = y + 0.5 - n / 2.0;
      const double r = 6.0, half = n / 2.0 - 1.0;
      const double dx = std::max(0.0, std::abs(cx) - (half - r)), dy = std::max(0.0, std::abs(cy) - (half - r));
      const double outside = std::sqrt(dx * dx + dy * dy) - r;
      const double alpha = std::clamp(0.5 - outside, 0.0, 1.0);
      auto* p = &px[static_cast<std::size_t>((y * n + x) * 4)];
      const double t = static_cast<double>(y) / n;
      p[0] = static_cast<std::uint8_t>(40 + 30 * t);
      p[1] = static_cast<std::uint8_t>(110 + 40 * t);
      p[2] = static_cast<std::uint8_t>(220 - 20 * t);
      const double bubble = std::hypot(cx / 9.0, (cy + 1.0) / 7.0);
      if (bubble < 1.0 || (cy > 4 && cy < 10 && cx > -6 && cx < -6 + (10 - cy))) {
        p[0] = p[1] = p[2] = 250;
      }
      p[3] = static_cast<std::uint8_t>(alpha * 255);
    }
  }
  return px;
}

}  // namespace

shell::AppContext app_context() {
  shell::AppContext c;
  c.identifier = "com.melvok.desktop";
  c.product = "Melvok";
  c.program = "melvok";
  c.package = "melvok-desktop";
  c.version = std::string(kVersion) + "+" + std::to_string(kBuild);
  c.description = "Melvok for macOS, Windows and Linux: the part the systems share";
  c.windows.push_back(shell::WindowConfig{"main", "index.html", "Melvok", 960, 680, 720, 600, {}});
  c.icon_rgba = window_icon();
  c.icon_size = 32;
  return c;
}

void app_states_register(shell::StateRegistry& states) {
  states.manage(std::make_shared<link::LinkState>());
  states.manage(std::make_shared<link_send::SendState>());
  states.manage(std::make_shared<messages::Messenger>());
  states.manage(std::make_shared<calls::Calls>());
  states.manage(std::make_shared<Offered>());
  states.manage(std::make_shared<Unseen>());
  states.manage(std::make_shared<files::Transfers>());
  states.manage(std::make_shared<Picks>());
  states.manage(std::make_shared<Drops>());
  states.manage(std::make_shared<OpenedLinks>());
  states.manage(std::make_shared<Playing>());
  states.manage(std::make_shared<Several>());
}

void app_run(int argc, char** argv) {
  // 1: every web view of the process inherits this.
  if (std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER") == nullptr &&
      setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0) != 0) {
    std::_Exit(1);
  }
  std::vector<std::string> args(argv, argv + argc);

  // 7 (made first here since the application object carries it): the context, built on a
  // short-lived thread with a big stack.
  shell::AppContext context;
  thread_joined([&context] { context = app_context(); }, kBigThreadStack);
  static shell::App app(std::move(context), std::move(args));

  // 2: the bridge key and script.
  const std::string key = shell::bridge_key_draw();
  app.set_bridge(key, shell::bridge_script(key));

  // 3-5: the states, the media scheme and the window-event hook.
  app_states_register(app.states());
  app.register_scheme("media", [](shell::SchemeRequest, std::function<void(shell::SchemeResponse)> respond) {
    respond(shell::SchemeResponse{404, "text/plain", {}, {}});
  });
  app.set_window_event_hook([](shell::App& a, const std::string&, const shell::WindowEvent& event) {
    auto lock = a.states().try_state<lock::Lock>();
    if (!lock) return;
    std::lock_guard guard(lock->mutex);
    if (event.kind == shell::WindowEventKind::focus_out && !lock->fields.away_since_ms) {
      lock->fields.away_since_ms = clock().steady_ms();
    } else if (event.kind == shell::WindowEventKind::focus_in) {
      auto& f = lock->fields;
      const std::int64_t now = clock().steady_ms();
      if (f.on && !f.locked && f.away_since_ms && *f.away_since_ms <= now &&
          (now - *f.away_since_ms) / 1000 >= std::max<std::int64_t>(f.after, 10)) {
        f.locked = true;
        lock->bump_locked_held();
      }
      f.away_since_ms.reset();
    }
  });
  app.states().manage(std::make_shared<News>());
  app.states().manage(std::make_shared<live::Live>());

  // 6: the gate around the dispatcher, and the setup hook.
  app.set_command_handler(app::command_gate_handler());
  app.set_setup_hook(&setup_hook);

  // 8-9: build and run.
  if (auto built = app.build(); !built) {
    std::fprintf(stderr, "Melvok could not start: %s\n", built.error().c_str());
    std::exit(101);
  }
  const int status = app.run();
  // The live line and the round loop end cleanly before the process does.
  live::live_stop(std::chrono::seconds(2));
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace melvok_desktop
