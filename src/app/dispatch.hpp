#pragma once
// The command handler the shell hands every command of the page to: the lock gate around
// the dispatcher.
#include "shell/command.hpp"

namespace melvok_desktop::app {

shell::CommandHandler command_gate_handler();

}  // namespace melvok_desktop::app
