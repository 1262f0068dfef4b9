#pragma once
// The command rows of people, contacts, identity and the account.
#include "commands/command.hpp"

namespace melvok_desktop::people {

commands::Rows people_commands();

}  // namespace melvok_desktop::people
