#pragma once
// Chat backgrounds ("grounds"): the served-wallpaper references and where a chat's own
// background photo is kept.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/data_layout.hpp"
#include "commands/command.hpp"

namespace melvok_desktop::ground {

commands::Rows ground_commands();

// A served-wallpaper reference "s:<pack>/<item>": pack and item of 1 to 32 characters of
// a-z, 0-9 and "_".
std::optional<std::pair<std::string, std::string>> ground_ref_parse(std::string_view text);

// The sealed background photo of one chat (a well-formed id) or of all chats (none).
std::optional<std::filesystem::path> ground_dir(const DataLayout& layout, const std::optional<std::string>& conversation);

// A chat that went away takes its own background with it: the photo file of `ground_dir` is
// deleted and the chat's entry leaves the settings' `ground_chats` (saved only when it was
// there). Failures are passed over.
void ground_photo_remove(const DataLayout& layout, const std::string& conversation);

}  // namespace melvok_desktop::ground
