#pragma once
// The assembly of one program backend: its managed states in the program's order, its own
// parts (data layout, key store under its context, ports) and the services its commands see.
// The program makes one backend around its application object; tests make several in one
// process, each over a data folder and a key-store context of its own.
#include <string>

#include "app/dispatch.hpp"
#include "base/data_layout.hpp"
#include "commands/context.hpp"
#include "shell/states.hpp"

namespace melvok_desktop {
class Runtime;
namespace shell {
class App;
class WindowOps;
}  // namespace shell
}  // namespace melvok_desktop

namespace melvok_desktop::app {

// The states the start routine registers: every feature's, then `News` and `Live`. The
// setup adds the single-instance guard and `Lock`.
void start_states_register(shell::StateRegistry& states);

// The parts of one backend over its registered `states`: `layout`, the system key store
// under `key_context`, and the ports. `app` is its application object, none without a shell.
ProgramParts program_parts_make(shell::StateRegistry& states, shell::App* app, DataLayout layout,
                                const std::string& key_context);

// The services the commands of one backend see.
commands::Services program_services(const ProgramParts& parts, shell::StateRegistry& states, shell::App* app,
                                    Runtime& runtime, shell::WindowOps& windows,
                                    commands::ProgramStarter start_program);

}  // namespace melvok_desktop::app
