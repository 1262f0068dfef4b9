#include "app/setup.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "app/data_dir.hpp"
#include "app/instance.hpp"
#include "app/keystore.hpp"
#include "app/program_ports.hpp"
#include "app/states.hpp"
#include "app/tick_watch.hpp"
#include "base/clock.hpp"
#include "base/threads.hpp"
#include "base/utf8.hpp"
#include "live/live.hpp"
#include "live/news.hpp"
#include "live/start.hpp"
#include "lock/lock.hpp"
#include "service/key_store.hpp"
#include "service/session.hpp"
#include "service/settings.hpp"
#include "shell/app.hpp"

namespace melvok_desktop {
namespace {

constexpr std::int64_t kWeekMs = 604'800'000;

// Splits at Unicode white space (runs count as one); bytes that are not UTF-8 stay in the
// pieces as they are.
std::vector<std::string> split_white(std::string_view text) {
  std::vector<std::string> out;
  std::string current;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    const auto c = utf8::next(text, i);
    if (c && utf8::white_space(*c)) {
      if (!current.empty()) out.push_back(std::move(current));
      current.clear();
      continue;
    }
    if (!c) ++i;
    current.append(text.substr(at, i - at));
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

std::optional<std::int64_t> decimal(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty() || s == "-") return std::nullopt;
  std::int64_t v = 0;
  const auto* end = s.data() + s.size();
  auto [ptr, ec] = std::from_chars(s.data(), end, v, 10);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return v;
}

bool exists_or_unknown(const std::filesystem::path& p) {
  std::error_code ec;
  const bool there = std::filesystem::exists(p, ec);
  return ec ? true : there;
}

service::KeyStore key_store() {
  return service::KeyStore{key_store_context(), &secret_get, &secret_set, &secret_delete};
}

bool tray_library_available() {
  static const bool available = [] {
    for (const char* name : {"libayatana-appindicator3.so.1", "libappindicator3.so.1", "libayatana-appindicator3.so",
                             "libappindicator3.so"}) {
      if (void* h = dlopen(name, RTLD_LAZY | RTLD_LOCAL)) {
        dlclose(h);
        return true;
      }
    }
    return false;
  }();
  return available;
}

// One look at the session bus for a StatusNotifierWatcher.
bool tray_watcher_present() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return false;
  bool found = false;
  for (const char* name : {"org.kde.StatusNotifierWatcher", "org.freedesktop.StatusNotifierWatcher"}) {
    GVariant* answer = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                   "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                   G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (answer != nullptr) {
      gboolean owned = FALSE;
      g_variant_get(answer, "(b)", &owned);
      g_variant_unref(answer);
      found = found || owned;
    }
  }
  g_object_unref(bus);
  return found;
}

bool session_present(const std::string& context) {
  auto got = secret_get(context, kEntrySession);
  return got && got->has_value();
}

bool lock_code_present(const std::string& context) {
  auto got = secret_get(context, kEntryLockCode);
  return got && got->has_value() && (*got)->size() == 48;
}

}  // namespace

std::int64_t server_clock_offset(std::string_view text, std::int64_t now_ms) {
  const auto pieces = split_white(text);
  if (pieces.size() != 2) return 0;
  const auto offset = decimal(pieces[0]);
  const auto saved = decimal(pieces[1]);
  if (!offset || !saved) return 0;
  if (*offset < -kWeekMs || *offset > kWeekMs) return 0;
  if (*saved > now_ms) return 0;
  std::int64_t age = 0;
  if (__builtin_sub_overflow(now_ms, *saved, &age) || age > kWeekMs) return 0;
  return *offset;
}

bool local_data_lost(const std::filesystem::path& dir, const std::string& context) {
  auto key = secret_get(context, kEntryStorageKey);
  auto session = secret_get(context, kEntrySession);
  if (!key || !session || !key->has_value() || !session->has_value()) return false;
  return !exists_or_unknown(dir / "history.sealed") || !exists_or_unknown(dir / "core" / "melvok-crypto.db");
}

lock::LockFields lock_first_value(bool lock_on, std::uint64_t lock_after, bool code_present) {
  lock::LockFields f;
  f.on = lock_on && code_present;
  f.locked = f.on;
  f.code_set = code_present;
  const bool offered = lock_after == 0 || lock_after == 60 || lock_after == 900 || lock_after == 3600;
  f.after = offered ? static_cast<std::int64_t>(lock_after) : 0;
  f.version = 1;
  return f;
}

bool hidden_arg(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--hidden") return true;
  }
  return false;
}

Status setup_hook(shell::App& app) {
  // 1-3: data directory and the service clock's offset.
  auto dir = data_dir();
  if (!dir) return fail(dir.error());
  {
    std::ifstream in(*dir / "server_clock", std::ios::binary);
    std::int64_t offset = 0;
    if (in) {
      std::ostringstream text;
      text << in.rdbuf();
      offset = server_clock_offset(text.str(), SystemClock().wall_ms());
    }
    set_service_clock_offset(offset);
    set_clock_saved_at(0);
  }
  set_clock_dir(*dir);

  // 4-5: the single-instance guard.
  auto guard = std::make_shared<InstanceLock>();
  {
    std::error_code ec;
    std::filesystem::create_directories(*dir, ec);
    if (!ec) {
      const int fd = ::open((*dir / "running.lock").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
      if (fd >= 0) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
          guard->fd = fd;
        } else {
          const bool held = errno == EWOULDBLOCK;
          ::close(fd);
          if (held) {
            auto again = data_dir();
            if (!again) return fail(again.error());
            instance_hand_over(*again, scheme_arg(app.args()));
            std::fprintf(stderr, "Melvok is already open on this computer.\n");
            std::fflush(stderr);
            std::_Exit(0);
          }
        }
      }
    }
  }
  app.states().manage_once(guard);

  // 6: leftovers of dragged-out files.
  {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(*dir / "dragout", ec)) {
      std::error_code rm;
      std::filesystem::remove_all(e.path(), rm);
    }
  }

  // 7-8: hand-overs from later starts, and this start's own link.
  (void)instance_listener_start(app, *dir);
  if (auto link = scheme_arg(app.args())) opened_link_put(app, *link);

  // 9: a device whose local files were lost starts afresh.
  const std::string context = key_store_context();
  if (local_data_lost(*dir, context)) {
    auto keys = key_store();
    auto session = service::session_load(keys);
    if (auto wiped = service::local_data_wipe(*dir, context, &secret_delete); !wiped) {
      std::fprintf(stderr, "setup: local data could not be wiped: %s\n", wiped.error().c_str());
    }
    if (session && session->has_value()) service::session_sign_out_detached(**session);
  }

  // 10: the main window's configuration.
  if (app.context().windows.empty()) return fail("no window in the configuration");
  const shell::WindowConfig main_config = app.context().windows.front();

  // 11-12: slots and tray. Building the tray icon comes with the desktop integration; until
  // then no tray is up and the window always shows.
  bool tray_up = false;
  if (!tray_library_available()) {
    std::fprintf(stderr, "tray: no libayatana-appindicator3 here\n");
  } else if (!tray_watcher_present()) {
    std::fprintf(stderr, "tray: this desktop shows none yet (no StatusNotifierWatcher)\n");
  }

  // 13-15: the main window.
  const bool hidden = hidden_arg(app.args()) && tray_up && session_present(context);
  if (auto made = app.window_create(main_config, !hidden); !made) return made;

  // 16: the app lock's first value.
  const auto settings = service::settings_load(*dir);
  auto lock = std::make_shared<lock::Lock>();
  lock->fields = lock_first_value(settings.lock_on, settings.lock_after, lock_code_present(context));
  app.states().manage_once(lock);

  // 18: the one-second watch.
  shell::App* handle = &app;
  thread_detached([handle] { tick_watch(*handle); });

  // 19: the scratch folder.
  {
    std::error_code ec;
    std::filesystem::remove_all(*dir / "tmp", ec);
  }

  // 20: the live line is started once per process.
  auto live = app.state<live::Live>();
  auto live_dir = data_dir();
  if (!live_dir) return fail(live_dir.error());
  live::live_start_once(live, *live_dir, key_store(), program_ports());

  // 21: the live state task (the round loop).
  live::round_loop_spawn(live, app.state<News>(), program_ports());
  return {};
}

}  // namespace melvok_desktop
