#pragma once
// The command rows of the app lock and the duress view.
#include "commands/command.hpp"
#include "lock/lock.hpp"
#include "lock/lock_view.hpp"

namespace melvok_desktop::lock {

commands::Rows lock_commands();

}  // namespace melvok_desktop::lock
