#include "files/window_hook.hpp"

#include <algorithm>
#include <system_error>

#include "base/clock.hpp"
#include "desktop/notices.hpp"
#include "lock/lock.hpp"
#include "service/settings.hpp"
#include "settings/ui_language.hpp"
#include "shell/window_events.hpp"

namespace melvok_desktop::files {
namespace {

// The shortest time away after which the lock comes, whatever its delay says.

// Whether `path` lies inside `folder` (the folder itself included), component by component.
bool inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto p = path.lexically_normal();
  auto f = folder.lexically_normal();
  if (!f.empty() && !f.has_filename()) f = f.parent_path();  // "dragout/" as "dragout"
  auto pi = p.begin();
  for (auto fi = f.begin(); fi != f.end(); ++fi, ++pi) {
    if (pi == p.end() || *pi != *fi) return false;
  }
  return true;
}

std::filesystem::path canonical_or_given(const std::filesystem::path& path) {
  std::error_code ec;
  auto resolved = std::filesystem::canonical(path, ec);
  return ec ? path : resolved;
}

// Losing the focus starts the time away; getting it back locks when the program was away for
// at least its delay (never less than ten seconds) and a lock is on, then forgets the time.
void focus_take(lock::Lock& lock, bool gained) {
  std::lock_guard guard(lock.mutex);
  auto& f = lock.fields;
  const std::int64_t now = clock().steady_ms();
  if (!gained) {
    if (!f.away_since) f.away_since = now;
    return;
  }
  if (f.code_set && f.away_locks(now)) {
    f.locked = true;
    lock.bump_locked_held();
  }
  f.away_since.reset();
}

// A close of the main window: true keeps it (hidden) while the tray icon is up, unless the
// person asked closing to close or is quitting. The first time, a notice says it still runs.
bool close_take(const WindowHookParts& parts) {
  if (shell::quitting().load()) return false;
  const auto layout = parts.layout();
  if (!layout) return false;
  if (service::settings_load(layout->root()).no_stay || !tray_up().load()) return false;
  service::Settings settings = service::settings_load(layout->root());
  if (!settings.stay_told) {
    settings.stay_told = true;
    (void)service::settings_save(layout->root(), settings);  // a failure still shows the notice
    const auto text = [&](std::string_view english) {
      return parts.native_text ? parts.native_text(english) : std::string(english);
    };
    desktop::html_escape(text("Melvok is still running"),
                         text("Messages and calls keep coming. To quit, use the Melvok icon in the tray."), "stay");
  }
  return true;
}

}  // namespace

std::vector<std::filesystem::path> dropped_paths_filter(const Result<DataLayout>& layout,
                                                        const std::vector<std::string>& paths) {
  std::vector<std::filesystem::path> out;
  if (!layout || layout->empty()) {
    out.assign(paths.begin(), paths.end());
    return out;
  }
  const std::filesystem::path folder = layout->dragout();
  const std::filesystem::path folder_resolved = canonical_or_given(folder);
  for (const auto& given : paths) {
    const std::filesystem::path path(given);
    if (inside(path, folder) || inside(canonical_or_given(path), folder_resolved)) continue;
    out.push_back(path);
  }
  return out;
}

void drag_event_take(Picks& picks, Drops& drops, const Result<DataLayout>& layout, const shell::WindowEvent& event) {
  using Kind = shell::WindowEventKind;
  switch (event.kind) {
    case Kind::drag_over:
      if (!dropped_paths_filter(layout, event.paths).empty()) drops_push(drops, DropNews{"over", {}, 0, {}});
      return;
    case Kind::drag_left:
      drops_push(drops, DropNews{"left", {}, 0, {}});
      return;
    case Kind::drop: {
      const auto kept = dropped_paths_filter(layout, event.paths);
      if (kept.empty()) {
        drops_push(drops, DropNews{"left", {}, 0, {}});
        return;
      }
      DropNews news{"drop", {}, kept.size() - 1, {}};
      if (auto picked = pick_add(picks, kept.front())) {
        news.picked = std::move(*picked);
      } else {
        news.why = picked.error();
      }
      drops_push(drops, std::move(news));
      return;
    }
    default:
      return;
  }
}

shell::WindowEventHook window_events_hook(WindowHookParts parts) {
  return [parts = std::move(parts)](shell::App& app, const std::string& label, const shell::WindowEvent& event) {
    using Kind = shell::WindowEventKind;
    switch (event.kind) {
      case Kind::focus_in:
      case Kind::focus_out:
        if (auto lock = app.states().try_state<lock::Lock>()) focus_take(*lock, event.kind == Kind::focus_in);
        return false;
      case Kind::drag_over:
      case Kind::drag_left:
      case Kind::drop: {
        if (label != "main") return false;
        auto picks = app.states().try_state<Picks>();
        auto drops = app.states().try_state<Drops>();
        if (picks && drops) drag_event_take(*picks, *drops, parts.layout(), event);
        return false;
      }
      case Kind::close_requested:
        return label == "main" && close_take(parts);
      default:
        return false;
    }
  };
}

}  // namespace melvok_desktop::files
