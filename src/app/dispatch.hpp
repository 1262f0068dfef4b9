#pragma once
// The command handler the shell hands every command of the page to: the lock gate around
// the dispatcher. The dispatcher matches the command name exactly against the command
// table, reads the command's states and arguments, runs it at once on the interface thread
// or as a task of the asynchronous runtime, and turns its result into the page's reply.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/data_layout.hpp"
#include "commands/context.hpp"
#include "service/key_store.hpp"
#include "shell/command.hpp"

namespace melvok_desktop {
struct Ports;
}

namespace melvok_desktop::app {

// Routes one request by its exact name. A known name is handed to its arm (which answers
// now or later through `reply`; `request` and `reply` are moved from) and gives true; an
// unknown name gives false and leaves both untouched.
bool invoke_dispatch(const commands::Services& services, shell::CommandRequest& request, shell::Reply& reply);

// Whether the command may run while the program is locked (its row says so).
bool gate_lets_through(std::string_view name);

// The gate followed by the dispatcher, as the shell calls it: refused with "locked" while
// locked, an unknown name refused with a text naming it.
void gate_dispatch(const commands::Services& services, shell::CommandRequest request, shell::Reply reply);

// What one program backend hands its commands besides the shell's own parts.
struct ProgramParts {
  DataLayout layout;
  service::KeyStore keys;
  std::shared_ptr<const Ports> ports;
};

// The handler installed in the shell: the gate and dispatcher over the application's states,
// the process runtime, the GTK window operations, the program starter below and `parts`.
shell::CommandHandler command_gate_handler(ProgramParts parts);

// Starts a program without a shell and waits for it on a thread of its own.
bool start_program_reaped(const std::vector<std::string>& argv);

}  // namespace melvok_desktop::app
