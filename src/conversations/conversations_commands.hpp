#pragma once
// The command rows of conversations, folders, blocks and groups.
#include "commands/command.hpp"

namespace melvok_desktop::conversations {

commands::Rows conversations_commands();

}  // namespace melvok_desktop::conversations
