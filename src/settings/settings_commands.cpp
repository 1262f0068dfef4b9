/*
 * Answers the commands that read and change the saved settings and the running interface language.
 * Setters check their arguments, then hand a small edit to settings_update, which finds the data
 * folder, applies the edit to the record and turns a failure into an error answer. A successful
 * change answers null, so `settings_get` is the way to see the stored record. `ui_lang` stands
 * apart: it changes process state and saves nothing.
 */
#include "settings/settings_commands.hpp"

#include <array>

#include "settings/ui_language.hpp"
#include "ground/ground.hpp"

namespace melvok_desktop::settings {
namespace {

using namespace commands;
using namespace commands::item;

constexpr std::array<std::string_view, 7> kLooks = {"noir",     "amber",    "melvok",   "graphite",
                                                    "sapphire", "amethyst", "rhodolite"};

// An id outside this list is still accepted by cmd_look_set when ground_ref_parse takes it.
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

Answer cmd_settings_get(Ctx& cx) {
  auto layout = cx.layout();
  if (!layout) return fail(layout.error());
  const std::string text = service::settings_to_json(service::settings_load(layout->root()));
  // With the last argument false the parser returns a discarded value on bad text instead of
  // throwing, so the failure becomes an ordinary error answer.
  Json record = Json::parse(text, nullptr, false);
  if (record.is_discarded()) return fail("the settings could not be written as JSON");
  return record;
}

// An argument left out keeps its stored value: with `readReceipts` alone, `level` stays empty and
// the notice level is not touched.
Answer cmd_settings_set(Ctx& cx, MaybeText notice, MaybeBool read_receipts) {
  std::optional<service::NoticeLevel> level;
  if (notice) level = service::notice_level_from(*notice);
  return settings_update(cx, [&](service::Settings& s) {
    if (level) s.notice = *level;
    if (read_receipts) s.read_receipts = *read_receipts;
  });
}

// An unknown tag gets the same null as a known one and changes nothing. The new tag is stored
// before the relabel job runs, so a job that calls ui_language() reads it.
Answer cmd_ui_lang(Ctx&, std::string lang) {
  if (!ui_language_known(lang)) return Json(nullptr);
  ui_language_set(lang);
  if (tray_up().load()) tray_relabel_run();
  return Json(nullptr);
}

Answer cmd_lang_set(Ctx& cx, std::string lang) {
  if (!lang.empty() && !ui_language_known(lang)) return fail("no such language");
  return settings_update(cx, [&](service::Settings& s) { s.lang = lang; });
}

// The checks all come before the one update, so a call is taken whole or not at all: a valid look
// sent with a blur of 31 saves neither. Empty style, look and ground strings pass and are stored
// as empty.
Answer cmd_look_set(Ctx& cx, MaybeText style, MaybeText look, MaybeSmall text_size, MaybeText ground,
                    MaybeSmall ground_blur, MaybeSmall ground_dim, MaybeBool ground_match) {
  const std::string refused = "no such look";
  if (style && !style->empty() && *style != "dark" && *style != "light") return fail(refused);
  if (look && !look->empty() && !listed(kLooks, *look)) return fail(refused);
  if (ground && !ground->empty() && !listed(kGrounds, *ground) && !ground::ground_ref_parse(*ground)) return fail(refused);
  if (ground_blur && *ground_blur > 30) return fail(refused);
  if (ground_dim && *ground_dim > 70) return fail(refused);
  // Four separate values, not a range: 16 lies between them and is refused.
  if (text_size && *text_size != 13 && *text_size != 14 && *text_size != 15 && *text_size != 17) return fail(refused);
  return settings_update(cx, [&](service::Settings& s) {
    if (style) s.style = *style;
    if (look) s.look = *look;
    if (text_size) s.text_size = *text_size;
    if (ground) s.ground = *ground;
    if (ground_blur) s.ground_blur = *ground_blur;
    if (ground_dim) s.ground_dim = *ground_dim;
    if (ground_match) s.ground_match = *ground_match;
  });
}

// The record stores the switched-off state, so the value is turned round: `on` true saves
// no_link_previews as false.
Answer cmd_link_previews_set(Ctx& cx, bool on) { return settings_flag_set(cx, &service::Settings::no_link_previews, !on); }
Answer cmd_typing_set(Ctx& cx, bool on) { return settings_flag_set(cx, &service::Settings::no_typing, !on); }
Answer cmd_spelling_set(Ctx& cx, bool on) { return settings_flag_set(cx, &service::Settings::no_spelling, !on); }

// clang-format off
const Command kRows[] = {
    {"lang_set", at_once<&cmd_lang_set, Text<"lang">>()},
    {"link_previews_set", at_once<&cmd_link_previews_set, On>()},
    {"look_set", at_once<&cmd_look_set, OptText<"style">, OptText<"look">, OptSmall<"textSize">, OptText<"ground">,
                         OptSmall<"groundBlur">, OptSmall<"groundDim">, OptBool<"groundMatch">>()},
    {"settings_get", at_once<&cmd_settings_get>()},
    {"settings_set", at_once<&cmd_settings_set, OptNotice<"notice">, OptBool<"readReceipts">>()},
    {"spelling_set", at_once<&cmd_spelling_set, On>()},
    {"typing_set", at_once<&cmd_typing_set, On>()},
    {"ui_lang", at_once<&cmd_ui_lang, Text<"lang">>(), WhenLocked::runs},
};
// clang-format on

}  // namespace

Answer settings_update(const Ctx& cx, const std::function<void(service::Settings&)>& change) {
  auto layout = cx.layout();
  if (!layout) return fail(layout.error());
  auto saved = service::settings_change(layout->root(), [&](service::Settings& s) {
    // `change` returns nothing and so cannot refuse; callers check their input before they get
    // here.
    change(s);
    return true;  // the record is written whole even when nothing in it changed
  });
  if (!saved) return fail(saved.error());
  return Json(nullptr);
}

Answer settings_flag_set(const Ctx& cx, bool service::Settings::*field, bool value) {
  return settings_update(cx, [&](service::Settings& s) { s.*field = value; });
}

Rows settings_commands() { return kRows; }

}  // namespace melvok_desktop::settings
