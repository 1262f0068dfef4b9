#include "app/setup.hpp"

#include <cstdio>
#include <filesystem>

#include "base/atomic_write.hpp"
#include "base/runtime.hpp"
#include "base/secrets.hpp"
#include "base/threads.hpp"
#include "app/native_texts.hpp"
#include "app/tick_watch.hpp"
#include "calls/call_media_commands.hpp"
#include "calls/tray_quit.hpp"
#include "desktop/main_tray.hpp"
#include "link/link_commands.hpp"
#include "live/clock_file.hpp"
#include "live/live.hpp"
#include "live/news.hpp"
#include "live/start.hpp"
#include "live/task.hpp"
#include "live/ports.hpp"
#include "files/dragout.hpp"
#include "lock/lock_start.hpp"
#include "melvok-crypto/lib/store/store.hpp"
#include "messages/messenger.hpp"
#include "messages/tasks/reconcile.hpp"
#include "messages/tasks/timer_task.hpp"
#include "service/session.hpp"
#include "shell/app.hpp"
#include "shell/instance.hpp"
#include "shell/keystore.hpp"
#include "shell/tray_probe.hpp"
#include "shell/web_folders.hpp"
#include "settings/ui_language.hpp"

namespace melvok_desktop {
namespace {

bool session_present(const service::KeyStore& keys) {
  if (!keys.get) return false;
  auto got = keys.get(keys.context, kEntrySession);
  return got && got->has_value();
}

// A later start hands its link to the copy already running and ends here.
Status single_instance_guard(shell::App& app, const DataLayout& layout) {
  auto guard = std::make_shared<shell::InstanceLock>();
  if (shell::instance_guard_take(layout, *guard) == shell::Guard::other) {
    shell::instance_hand_over(layout, shell::scheme_arg(app.args()));
    std::fprintf(stderr, "Melvok is already open on this computer.\n");
    std::fflush(stderr);
    std::_Exit(0);
  }
  app.states().manage_once(guard);
  return {};
}

// Links that later starts hand over, and this start's own link.
void hand_overs_take(shell::App& app, const DataLayout& layout) {
  (void)link::hand_over_listen(app, layout);
  if (auto text = shell::scheme_arg(app.args())) link::opened_link_put(*app.state<link::OpenedLinks>(), *text);
}

// The main window, hidden only when asked to, a tray may come up to bring it back, and the
// computer is linked. Gives whether it starts hidden.
Result<bool> main_window_make(shell::App& app, bool tray_possible, const service::KeyStore& keys) {
  if (app.context().windows.empty()) return fail("no window in the configuration");
  const shell::WindowConfig main_config = app.context().windows.front();
  const bool hidden = hidden_arg(app.args()) && tray_possible && session_present(keys);
  if (auto made = app.window_create(main_config, !hidden); !made) return fail(made.error());
  return hidden;
}

// The main tray icon, its menu's choices going to the tray's quit (which ends a running call)
// and texts in the page's language. A main window started hidden shows when no icon came up to
// bring it back.
void main_tray_setup(shell::App& app, bool hidden) {
  desktop::MainTrayParts tray_parts;
  tray_parts.text = native_text;
  if (auto calls_state = app.states().try_state<calls::Calls>()) {
    tray_parts.chosen = [calls = *calls_state](shell::App& a, std::string_view id) {
      calls::tray_quit_handle(a, calls, id);
    };
  }
  desktop::main_tray_parts_set(std::move(tray_parts));
  shell::App* handle = &app;
  desktop::main_tray_start(app, hidden_arg(app.args()) ? 10.0 : 0.0, [handle, hidden] {
    if (hidden) shell::main_window_show(*handle);
  });
}

void tick_watch_start(shell::App& app) {
  shell::App* handle = &app;
  thread_detached([handle] { tick_watch(*handle); });
}

// The live line once per process, and the round loop over it.
void live_start(shell::App& app, const SetupParts& parts) {
  auto live = app.state<live::Live>();
  live::live_start_once(live, parts.layout.root(), parts.keys, parts.ports);
  live::round_loop_spawn(live, app.state<News>(), parts.ports);
}

}  // namespace

messages::TaskParts sync_task_parts(shell::StateRegistry& states, const DataLayout& layout,
                                    const service::KeyStore& keys, const std::shared_ptr<const Ports>& ports) {
  messages::TaskParts parts;
  parts.layout = layout;
  parts.keys = keys;
  parts.messenger = states.state<messages::Messenger>();
  parts.live = states.state<live::Live>();
  parts.news = states.state<News>();
  if (ports) parts.calls = ports->calls;
  return parts;
}

namespace {

// The sync's timer (with the outgoing task beside it) for the life of the process, and the
// reconcile pass half a minute after the start.
void sync_tasks_start(shell::App& app, const SetupParts& parts) {
  static auto* kept = new std::vector<std::shared_ptr<live::TaskHandle>>();
  messages::TaskParts task_parts = sync_task_parts(app.states(), parts.layout, parts.keys, parts.ports);
  for (auto& handle : messages::timer_task_start(runtime(), task_parts)) kept->push_back(std::move(handle));
  messages::reconcile_later(std::move(task_parts), true, messages::kReconcileFirst);
}

}  // namespace

void setup_leftovers_remove(const DataLayout& layout) {
  atomic_write_sweep(layout.root());
  melvok_crypto::store_sweep_partials(layout.core());
  files::dragout_sweep(layout);
}

void setup_lost_device_reset(const DataLayout& layout, const service::KeyStore& keys) {
  if (local_data_lost(layout, keys)) lost_device_reset(layout, keys);
}

void setup_scratch_clear(const DataLayout& layout) {
  std::error_code ec;
  std::filesystem::remove_all(layout.tmp(), ec);
}

bool hidden_arg(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--hidden") return true;
  }
  return false;
}

Status setup_hook(shell::App& app, const SetupParts& parts) {
  const DataLayout& layout = parts.layout;
  if (layout.empty()) return fail("could not find the home folder");
  live::clock_file_load(layout);
  if (auto guarded = single_instance_guard(app, layout); !guarded) return guarded;
  setup_leftovers_remove(layout);
  shell::web_folders_private();
  hand_overs_take(app, layout);
  setup_lost_device_reset(layout, parts.keys);
  auto hidden = main_window_make(app, shell::tray_library_available(), parts.keys);
  if (!hidden) return fail(hidden.error());
  main_tray_setup(app, *hidden);
  app.states().manage_once(lock::lock_first(layout, parts.keys));
  calls::call_devices_restore(layout);
  tick_watch_start(app);
  setup_scratch_clear(layout);
  live_start(app, parts);
  sync_tasks_start(app, parts);
  return {};
}

}  // namespace melvok_desktop
