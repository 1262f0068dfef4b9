#pragma once
// The command rows of calls: call control, call history, push-to-talk rooms and their settings.
#include "commands/command.hpp"
#include "shell/states.hpp"

namespace melvok_desktop::calls {

commands::Rows calls_commands();
void calls_states_register(shell::StateRegistry& states);

}  // namespace melvok_desktop::calls
