#pragma once
// The command rows of the news and signs feeds, the typing sign, sending and message actions.
#include "commands/command.hpp"
#include "shell/states.hpp"

namespace melvok_desktop::messages {

commands::Rows messages_commands();
void messages_states_register(shell::StateRegistry& states);

// The list `presence_watch` keeps: well-formed ids in the page's order, no repeats, at most 64.
commands::TextList presence_watch_list(const commands::TextList& users);

}  // namespace melvok_desktop::messages
