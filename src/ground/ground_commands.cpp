#include <cctype>

#include "ground/ground.hpp"
#include "live/text.hpp"
#include "service/settings.hpp"

namespace melvok_desktop::ground {
namespace {

using namespace commands;
using namespace commands::item;

bool ref_part_ok(std::string_view part) {
  if (part.empty() || part.size() > 32) return false;
  for (char c : part) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

Answer cmd_ground_photo_drop(Ctx& cx, MaybeText conversation) {
  auto layout = cx.layout();
  if (!layout) return fail(layout.error());
  if (auto path = ground_dir(*layout, conversation)) {
    std::error_code ec;
    std::filesystem::remove(*path, ec);  // a photo that is not there, or stays, is not reported
  }
  return Json(nullptr);
}

// clang-format off
const Command kRows[] = {
    {"ground_photo_drop", at_once<&cmd_ground_photo_drop, OptText<"conversation">>()},

    // A chat's own background is checked and kept by the wallpaper code.
    {"chat_ground_set", unbuilt_at_once<Conversation, OptText<"ground">, OptSmall<"groundBlur">, OptSmall<"groundDim">>()},
    {"ground_packs", unbuilt_task<>()},
    {"ground_packs_wide", unbuilt_task<>()},
    {"ground_photo", unbuilt_task<OptText<"conversation">>()},
    {"ground_photo_pick", unbuilt_task<>()},
    {"ground_photo_set", unbuilt_task<Text<"jpeg">, OptText<"conversation">>()},
    {"ground_served", unbuilt_task<Text<"key">, Bool<"light">, OptBool<"wide">>()},
};
// clang-format on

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

std::optional<std::filesystem::path> ground_dir(const DataLayout& layout, const std::optional<std::string>& conversation) {
  if (!conversation) return layout.wallpapers() / "all";
  if (!live::uuid_check(*conversation)) return std::nullopt;
  std::string lower = *conversation;
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return layout.wallpapers() / lower;
}

void ground_photo_remove(const DataLayout& layout, const std::string& conversation) {
  if (auto path = ground_dir(layout, conversation)) {
    std::error_code ec;
    std::filesystem::remove(*path, ec);
  }
  (void)service::ground_forget(layout.root(), conversation);
}

Rows ground_commands() { return kRows; }

}  // namespace melvok_desktop::ground
