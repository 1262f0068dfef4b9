#include "desktop/spelling.hpp"

#include "shell/web_view_setup.hpp"

namespace melvok_desktop::desktop {

using commands::Json;

commands::Answer cmd_spelling_can(commands::Ctx&) {
  Json out = Json::object();
  out["can"] = !shell::spell_languages(shell::dictionary_folders(), shell::spell_locale()).empty();
  out["own"] = Json::array();
  return out;
}

commands::Answer cmd_spelling_check(commands::Ctx&, std::string) { return Json(nullptr); }

commands::Answer cmd_spelling_suggest(commands::Ctx&, std::string) { return Json::array(); }

}  // namespace melvok_desktop::desktop
