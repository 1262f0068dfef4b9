#pragma once
// The command rows of linking, the history hand-over, the session and the links opened
// from outside; the start-up steps of the hand-over from later starts.
#include "base/data_layout.hpp"
#include "commands/command.hpp"
#include "link/opened.hpp"
#include "shell/states.hpp"

namespace melvok_desktop::shell {
class App;
}

namespace melvok_desktop::link {

commands::Rows link_commands();
void link_states_register(shell::StateRegistry& states);

// `opened_wait`'s answer for one filed link.
commands::Json opened_json(std::uint64_t id, const OpenedItem& item);

// Listens for the links that later starts hand over, filing them in the app's `OpenedLinks`;
// false when there is no listener.
bool hand_over_listen(shell::App& app, const DataLayout& layout);

}  // namespace melvok_desktop::link
