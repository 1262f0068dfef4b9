// A chat's own background choice, kept in the settings' `ground_chats`.
#include <algorithm>

#include "ground/ground.hpp"
#include "live/text.hpp"
#include "service/settings.hpp"

namespace melvok_desktop::ground {

const std::vector<std::string_view> kGroundKeys = {
    "melvok", "plain", "dots",   "grid",  "rhythm", "mint",  "sand",  "sky",    "dusk",  "signal", "topo",
    "waves",  "mist",  "doodle", "garden", "sketch", "fog",   "night", "meadow", "snow",  "dunes",  "lake",
    "stars",  "canopy", "palms", "peaks", "pines",  "shore", "fern",  "clouds", "photo"};

// An absent `ground` adjusts only the blur and dim of a choice the chat already has; an empty one
// removes the choice and the chat's photo; other text must be a served reference or a built-in
// key.
Status ground_name_parse(const Result<DataLayout>& layout, const std::string& conversation,
                         const std::optional<std::string>& ground, std::optional<std::uint8_t> blur,
                         std::optional<std::uint8_t> dim) {
  if (!live::uuid_check(conversation)) return fail("no_such_chat");
  if (ground && !ground->empty() && !ground_ref_parse(*ground) &&
      std::find(kGroundKeys.begin(), kGroundKeys.end(), *ground) == kGroundKeys.end()) {
    return fail("no such look");
  }
  // Both bounds are inclusive: a blur of 30 or a dim of 70 passes, 31 or 71 is refused.
  if ((blur && *blur > 30) || (dim && *dim > 70)) return fail("no such look");
  if (!layout) return fail(layout.error());
  if (ground && ground->empty()) {
    ground_photo_remove(*layout, conversation);
    return {};
  }

  // The callback answers only a bool, so the refusal word leaves it through this variable, which
  // is read before the result of the save.
  std::optional<std::string> refused;
  auto saved = service::settings_change(layout->root(), [&](service::Settings& settings) {
    auto entry = settings.ground_chats.find(conversation);
    if (!ground) {
      if (entry == settings.ground_chats.end()) {
        refused = "no such look";
        return false;
      }
    } else if (entry == settings.ground_chats.end()) {
      // The cap stops new entries only: with 2000 chats stored, a chat among them can still change
      // its look.
      if (settings.ground_chats.size() >= kGroundChatsMax) {
        refused = "too_many";
        return false;
      }
      entry = settings.ground_chats.emplace(conversation, service::ChatGround{}).first;
    }
    service::ChatGround& chosen = entry->second;
    if (ground) chosen.key = *ground;
    // A value that was not sent keeps what the entry already holds.
    if (blur) chosen.blur = blur;
    if (dim) chosen.dim = dim;
    return true;
  });
  if (refused) return fail(*refused);
  if (!saved) return fail(saved.error());
  return {};
}

}  // namespace melvok_desktop::ground
