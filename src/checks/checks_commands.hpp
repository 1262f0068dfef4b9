#pragma once
// The command rows of the page's check runs and of the crypto core's self-check.
#include "commands/command.hpp"

namespace melvok_desktop::checks {

commands::Rows checks_commands();

}  // namespace melvok_desktop::checks
