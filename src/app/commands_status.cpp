// Status readers and the commands of the page's check runs.
#include <unistd.h>

#include <climits>
#include <filesystem>

#include "app/commands_shell.hpp"
#include "live/live.hpp"
#include "live/ports.hpp"
#include "service/rest.hpp"
#include "shell/window_ops.hpp"

extern "C" const char melvok_source_revision[];

namespace melvok_desktop::app {
namespace {

std::optional<std::filesystem::path> own_program_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return path;
}

}  // namespace

ReconcileProgress& reconcile_progress() {
  static ReconcileProgress progress;
  return progress;
}

UpdateProgress& update_progress() {
  static UpdateProgress progress;
  return progress;
}

std::string_view source_revision() { return melvok_source_revision; }

std::optional<std::filesystem::path> bundle_path(const std::filesystem::path& relative) {
  auto program = own_program_path();
  if (!program || !program->has_parent_path()) return std::nullopt;
  const auto folder = program->parent_path();
  if (!folder.has_parent_path() || folder == folder.root_path()) return std::nullopt;
  const auto path = folder.parent_path() / relative;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  return path;
}

Answer cmd_reconcile_progress(Ctx&) {
  auto& p = reconcile_progress();
  std::uint32_t done = 0;
  std::uint32_t total = 0;
  bool running = false;
  {
    std::lock_guard guard(p.mutex);
    done = p.done;
    total = p.total;
    running = p.running;
  }
  Json out = Json::object();
  out["done"] = done;
  out["total"] = total;
  out["running"] = running;
  return out;
}

Answer cmd_update_progress(Ctx&) {
  auto& p = update_progress();
  Json out = Json::object();
  out["stage"] = p.stage.load();
  out["got"] = p.got.load();
  out["of"] = p.of.load();
  return out;
}

Answer cmd_app_build(Ctx&) { return Json(service::app_build()); }

Answer cmd_app_version(Ctx&) {
  Json out = Json::object();
  out["version"] = std::string(service::app_version());
  out["build"] = service::app_build();
  out["commit"] = std::string(source_revision());
  return out;
}

Answer cmd_clock(Ctx&) {
  Json out = Json::object();
  out["tag"] = "en";
  out["h24"] = nullptr;
  return out;
}

Answer cmd_voice_text_ready(Ctx&) { return Json(bundle_path("Helpers/melvok-speech").has_value()); }

Answer cmd_session_left(Ctx&, Sp<live::Live> live) {
  std::string word;
  {
    std::lock_guard guard(live->mutex);
    word.swap(live->end_word);
  }
  if (word.empty()) return Json(nullptr);
  return Json(word);
}

Answer cmd_seen(Ctx& cx, Sp<Unseen> unseen) {
  if (unseen->count.exchange(0) <= 0) return Json(nullptr);
  if (cx.sv.windows != nullptr && cx.sv.windows->own_window("main")) cx.sv.windows->launcher_badge_clear("main");
  // What the tray and the notices do about it reaches here through the program's ports; a
  // missing one does nothing.
  if (cx.sv.ports) {
    if (cx.sv.ports->seen.tray_unread_off) cx.sv.ports->seen.tray_unread_off();
    if (cx.sv.ports->seen.notices_withdraw) cx.sv.ports->seen.notices_withdraw();
  }
  return Json(nullptr);
}

Answer cmd_false(Ctx&) { return Json(false); }

Answer cmd_null(Ctx&) { return Json(nullptr); }

Answer cmd_test_do(Ctx& cx) {
  const std::string& label = cx.request.label;
  if (cx.sv.windows == nullptr || label.empty() || !cx.sv.windows->own_window(label)) {
    return fail("the command did not come from a window of its own");
  }
  return Json(nullptr);
}

Answer cmd_test_tray(Ctx&, std::string) { return Json(nullptr); }

Answer cmd_test_attach(Ctx&, Sp<Picks>, std::string) { return fail("not a check's run"); }

Answer cmd_test_drop(Ctx&, Sp<Picks>, Sp<Drops>, TextList) { return Json(nullptr); }

Answer cmd_test_opened(Ctx&, std::string) { return Json(nullptr); }

}  // namespace melvok_desktop::app
