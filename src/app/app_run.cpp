#include "app/app_run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "app/backend.hpp"
#include "app/command_table.hpp"
#include "app/dispatch.hpp"
#include "app/program_ports.hpp"
#include "app/native_texts.hpp"
#include "app/setup.hpp"
#include "live/news.hpp"
#include "base/clock.hpp"
#include "base/threads.hpp"
#include "calls/calls_commands.hpp"
#include "callwin/call_windows.hpp"
#include "desktop/desktop_commands.hpp"
#include "files/dragout.hpp"
#include "files/files_commands.hpp"
#include "files/media_scheme.hpp"
#include "files/window_hook.hpp"
#include "link/link_commands.hpp"
#include "live/live.hpp"
#include "live/ports.hpp"
#include "live/start.hpp"
#include "lock/lock.hpp"
#include "messages/messages_commands.hpp"
#include "rtc/client/client.hpp"
#include "shell/bridge.hpp"
#include "shell/keystore.hpp"
#include "settings/ui_language.hpp"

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
  link::link_states_register(states);
  messages::messages_states_register(states);
  calls::calls_states_register(states);
  desktop::desktop_states_register(states);
  files::files_states_register(states);
}

void app_run(int argc, char** argv) {
  // Every web view of the process inherits this.
  if (std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER") == nullptr &&
      setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0) != 0) {
    std::_Exit(1);
  }
  std::vector<std::string> args(argv, argv + argc);

  // A table that does not match the protocol is a fault of the build itself.
  if (const std::string fault = app::command_table_fault(); !fault.empty()) {
    std::fprintf(stderr, "Melvok could not start: %s\n", fault.c_str());
    std::exit(101);
  }

  // The data folder, found once; an unknown one is reported by the setup hook.
  const auto layout = DataLayout::resolve();

  // Calls and walkie-talkie channels meet in rooms of the room relay.
  rtc::connector_install(rtc::client::make_connector());

  // The context, built on a short-lived thread with a big stack since the application
  // object carries it.
  shell::AppContext context;
  thread_joined([&context] { context = app_context(); }, kBigThreadStack);
  static shell::App app(std::move(context), std::move(args));

  // The bridge key and script.
  const std::string key = shell::bridge_key_draw();
  app.set_bridge(key, shell::bridge_script(key));

  // The states, the media scheme and the window-event hook: the call windows answer their own
  // close requests first, the lock, the drops and the main window's close the rest.
  app::start_states_register(app.states());
  app.register_scheme("media", files::media_scheme_handler(app.states()));
  app.set_window_event_hook(
      [files_hook = files::window_events_hook(files::WindowHookParts{
           native_text})](
          shell::App& a, const std::string& label, const shell::WindowEvent& event) {
        if (auto kept = callwin::call_window_event(a, label, event)) return *kept;
        return files_hook(a, label, event);
      });

  // The gate around the dispatcher, and the setup hook.
  const app::ProgramParts program =
      app::program_parts_make(app.states(), &app, layout ? *layout : DataLayout(), key_store_context());
  const SetupParts parts{program.layout, program.keys, program.ports};
  app.set_command_handler(app::command_gate_handler(program));
  app.set_setup_hook([parts](shell::App& a) { return setup_hook(a, parts); });

  if (auto built = app.build(); !built) {
    std::fprintf(stderr, "Melvok could not start: %s\n", built.error().c_str());
    std::exit(101);
  }
  const int status = app.run();
  // Copies of drags still held go with the program (the next start would take them too).
  if (auto exit_layout = DataLayout::resolve()) files::dragout_sweep(*exit_layout);
  // The live line and the round loop end cleanly before the process does.
  live::live_stop(std::chrono::seconds(2));
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace melvok_desktop
