#pragma once
// The command rows of stickers.
#include "commands/command.hpp"

namespace melvok_desktop::stickers {

commands::Rows stickers_commands();

}  // namespace melvok_desktop::stickers
