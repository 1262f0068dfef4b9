#pragma once
#include <string>
#include <vector>

#include "shell/app.hpp"

namespace melvok_desktop {

inline constexpr const char* kVersion = "0.1.12";
inline constexpr unsigned kBuild = 1167;

// The application context fixed at build time.
shell::AppContext app_context();

// Registers every feature's managed states.
void app_states_register(shell::StateRegistry& states);

// The program's entry: prepares, registers, runs the main loop and ends the process.
[[noreturn]] void app_run(int argc, char** argv);

}  // namespace melvok_desktop
