// Interface language, looks and feature switches.
#include <array>
#include <cstdlib>
#include <filesystem>

#include "app/commands_shell.hpp"
#include "app/data_dir.hpp"
#include "app/ui_language.hpp"
#include "service/settings.hpp"
#include "shell/window_ops.hpp"

namespace melvok_desktop::app {
namespace {

constexpr std::array<std::string_view, 7> kLooks = {"noir",     "amber",    "melvok",   "graphite",
                                                    "sapphire", "amethyst", "rhodolite"};

constexpr std::array<std::string_view, 31> kGrounds = {
    "melvok", "plain",  "dots",   "grid",  "rhythm", "mint",  "sand",   "sky",    "dusk",  "signal", "topo",
    "waves",  "mist",   "doodle", "garden", "sketch", "fog",  "night",  "meadow", "snow",  "dunes",  "lake",
    "stars",  "canopy", "palms",  "peaks", "pines",  "shore", "fern",   "clouds", "photo"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view v) {
  for (auto item : list) {
    if (item == v) return true;
  }
  return false;
}

bool ref_part_ok(std::string_view part) {
  if (part.empty() || part.size() > 32) return false;
  for (char c : part) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

Answer flag_set(bool service::Settings::*field, bool value) {
  return settings_update([&](service::Settings& s) { s.*field = value; });
}

}  // namespace

std::optional<std::pair<std::string, std::string>> ground_ref_parse(std::string_view text) {
  if (!text.starts_with("s:")) return std::nullopt;
  const std::string_view rest = text.substr(2);
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view pack = rest.substr(0, slash);
  const std::string_view item = rest.substr(slash + 1);
  if (!ref_part_ok(pack) || !ref_part_ok(item)) return std::nullopt;
  return std::make_pair(std::string(pack), std::string(item));
}

std::optional<std::filesystem::path> autostart_path() {
  std::filesystem::path base;
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  if (config != nullptr && *config != '\0') {
    base = config;
  } else if (home != nullptr && *home != '\0') {
    base = std::filesystem::path(home) / ".config";
  } else {
    return std::nullopt;
  }
  const std::string id = kAppIdentifier;
  const std::string file = id == "com.melvok.desktop" ? "melvok.desktop" : id + ".desktop";
  return base / "autostart" / file;
}

Answer cmd_ui_lang(Ctx&, std::string lang) {
  if (!ui_language_known(lang)) return Json(nullptr);
  ui_language_set(lang);
  if (tray_up().load()) tray_relabel_run();
  return Json(nullptr);
}

Answer cmd_lang_set(Ctx&, std::string lang) {
  if (!lang.empty() && !ui_language_known(lang)) return fail("no such language");
  return settings_update([&](service::Settings& s) { s.lang = lang; });
}

Answer cmd_look_set(Ctx&, MaybeText style, MaybeText look, MaybeSmall text_size, MaybeText ground, MaybeSmall ground_blur,
                    MaybeSmall ground_dim, MaybeBool ground_match) {
  const std::string refused = "no such look";
  if (style && !style->empty() && *style != "dark" && *style != "light") return fail(refused);
  if (look && !look->empty() && !listed(kLooks, *look)) return fail(refused);
  if (ground && !ground->empty() && !listed(kGrounds, *ground) && !ground_ref_parse(*ground)) return fail(refused);
  if (ground_blur && *ground_blur > 30) return fail(refused);
  if (ground_dim && *ground_dim > 70) return fail(refused);
  if (text_size && *text_size != 13 && *text_size != 14 && *text_size != 15 && *text_size != 17) return fail(refused);
  return settings_update([&](service::Settings& s) {
    if (style) s.style = *style;
    if (look) s.look = *look;
    if (text_size) s.text_size = *text_size;
    if (ground) s.ground = *ground;
    if (ground_blur) s.ground_blur = *ground_blur;
    if (ground_dim) s.ground_dim = *ground_dim;
    if (ground_match) s.ground_match = *ground_match;
  });
}

Answer cmd_link_previews_set(Ctx&, bool on) { return flag_set(&service::Settings::no_link_previews, !on); }
Answer cmd_typing_set(Ctx&, bool on) { return flag_set(&service::Settings::no_typing, !on); }
Answer cmd_spelling_set(Ctx&, bool on) { return flag_set(&service::Settings::no_spelling, !on); }
Answer cmd_stay_set(Ctx&, bool on) { return flag_set(&service::Settings::no_stay, !on); }

Answer cmd_radio_settings_set(Ctx&, MaybeBool tones, MaybeBool sound, MaybeBool headset, MaybeBool tap) {
  return settings_update([&](service::Settings& s) {
    if (tones) s.no_radio_tones = !*tones;
    if (sound) s.no_radio_sound = !*sound;
    if (headset) s.no_radio_headset = !*headset;
    if (tap) s.radio_tap = *tap;
  });
}

Answer cmd_screen_hide(Ctx& cx, bool on) {
  if (on) return fail("unsupported");
  auto dir = data_dir();
  if (!dir) return fail(dir.error());
  if (cx.sv.windows != nullptr && cx.sv.windows->exists("main")) {
    if (auto allowed = cx.sv.windows->set_capture_protected("main", false); !allowed) return fail(allowed.error());
  }
  return settings_update([](service::Settings& s) { s.screen_hidden = false; });
}

Answer cmd_stay_get(Ctx&) {
  auto dir = data_dir();
  if (!dir) return fail(dir.error());
  const service::Settings s = service::settings_load(*dir);
  Json out = Json::object();
  if (tray_up().load()) {
    out["stay"] = !s.no_stay;
  } else {
    out["stay"] = nullptr;
  }
  if (auto path = autostart_path()) {
    std::error_code ec;
    out["atLogin"] = std::filesystem::exists(*path, ec);
  } else {
    out["atLogin"] = nullptr;
  }
  return out;
}

}  // namespace melvok_desktop::app
