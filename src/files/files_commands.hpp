#pragma once
// The command rows of attachments and files: picks, drops, several files, transfers, media.
#include "commands/command.hpp"
#include "files/picks.hpp"
#include "shell/states.hpp"

namespace melvok_desktop::files {

commands::Rows files_commands();
void files_states_register(shell::StateRegistry& states);

}  // namespace melvok_desktop::files
