#pragma once
// The program's command table: every feature's rows joined, checked against the protocol the
// page speaks, and the exact lookup by name.
#include <span>
#include <string>
#include <string_view>

#include "commands/command.hpp"

namespace melvok_desktop::app {

using commands::Command;

// The protocol's command names in byte order.
std::span<const std::string_view> protocol_names();

// Every feature's rows, in no particular order.
std::span<const Command* const> command_table();
// The row of `name`, none for an unknown name.
const Command* command_find(std::string_view name);

// Empty when the joined rows hold each protocol name exactly once and nothing else; else a
// sentence naming the first fault. Start-up ends the program on a fault.
std::string command_table_fault();

}  // namespace melvok_desktop::app
