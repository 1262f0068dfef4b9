#pragma once
// The command rows of places.
#include "commands/command.hpp"

namespace melvok_desktop::place {

commands::Rows place_commands();

}  // namespace melvok_desktop::place
