#include "desktop/badge.hpp"

#include <mutex>

#include "settings/ui_language.hpp"

namespace melvok_desktop::desktop {
namespace {

struct TrayMark {
  // Held from the comparison to the hand-over, so the main thread gets the changes in the
  // order they were decided.
  std::mutex mutex;
  bool unread = false;  // what the tray was last given

  std::mutex job_mutex;
  std::function<void(std::int64_t)> job;
};

TrayMark& tray_mark() {
  static TrayMark* const m = new TrayMark;
  return *m;
}

}  // namespace

bool unread_badge_set(shell::App& app, std::int64_t count) {
  const bool unread = count > 0;
  if (!tray_up().load()) return unread;
  TrayMark& m = tray_mark();
  std::lock_guard lock(m.mutex);
  if (m.unread == unread) return unread;
  m.unread = unread;
  app.post_to_main([count] {
    std::function<void(std::int64_t)> job;
    {
      TrayMark& mark = tray_mark();
      std::lock_guard job_lock(mark.job_mutex);
      job = mark.job;
    }
    if (job) job(count);
  });
  return unread;
}

void unread_badge_tray_set(std::function<void(std::int64_t count)> mark) {
  TrayMark& m = tray_mark();
  std::lock_guard lock(m.job_mutex);
  m.job = std::move(mark);
}

void badge_ports_fill(Ports& ports, shell::App& app) {
  ports.seen.tray_unread_off = [&app] { unread_badge_set(app, 0); };
}

}  // namespace melvok_desktop::desktop
