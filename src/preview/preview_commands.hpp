#pragma once
// The command rows of link previews.
#include "commands/command.hpp"

namespace melvok_desktop::preview {

commands::Rows preview_commands();

}  // namespace melvok_desktop::preview
