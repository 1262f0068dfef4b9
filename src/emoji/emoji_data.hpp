#pragma once
// The three emoji texts packed into the program (made at build time by tools/emoji).
#include <string_view>

#include "commands/command.hpp"

namespace melvok_desktop::emoji {

commands::Rows emoji_commands();

// {"v":2,"sets":[{"id","groups":[{"id","items":[{"key","base"}]}]}]}
std::string_view emoji_sets_text();
// {"v":1,"groups":[{"id","items":["<emoji>", ...]}]}
std::string_view emoji_standard_text();
// One line per standard emoji: the emoji, a tab, its name and search words joined by "|".
std::string_view emoji_words_text();

// The answers of `emoji_table` and `emoji_panel` made from given texts.
commands::Json emoji_table_of(std::string_view sets_text);
commands::Json emoji_panel_of(std::string_view sets_text, std::string_view standard_text, std::string_view words_text);

}  // namespace melvok_desktop::emoji
