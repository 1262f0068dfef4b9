#pragma once
// The page's spelling commands. Words are checked by the web view's own spell checker; the
// backend only tells the page whether there are dictionaries for it.
#include <string>

#include "commands/command.hpp"

namespace melvok_desktop::desktop {

// {can: whether the web view got spelling languages, own: the languages checked here (none)}.
commands::Answer cmd_spelling_can(commands::Ctx& cx);
// Null: no text is checked here.
commands::Answer cmd_spelling_check(commands::Ctx& cx, std::string text);
// An empty list: no word is looked up here.
commands::Answer cmd_spelling_suggest(commands::Ctx& cx, std::string word);

}  // namespace melvok_desktop::desktop
