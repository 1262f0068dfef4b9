#pragma once
// The command rows of the main window itself: moving it, and the check that a command came
// from a window of the program's own.
#include "commands/command.hpp"

namespace melvok_desktop::window {

commands::Rows window_commands();

}  // namespace melvok_desktop::window
