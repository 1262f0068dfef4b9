#pragma once
// The command handler the shell hands every command of the page to: the lock gate around
// the dispatcher. The dispatcher matches the command name exactly against the command
// table, reads the command's states and arguments, runs it at once on the interface thread
// or as a task of the asynchronous runtime, and turns its result into the page's reply.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "shell/command.hpp"
#include "shell/states.hpp"

namespace melvok_desktop {
class Runtime;
struct Ports;
namespace shell {
class App;
class WindowOps;
}  // namespace shell
}  // namespace melvok_desktop

namespace melvok_desktop::app {

// Reply values keep the order in which a command writes its keys.
using Json = nlohmann::ordered_json;
// What a command's body gives: its value (null for none) or an error word or text.
using Answer = Result<Json>;

// Starts a program (no shell) with the given arguments, the first naming the program, and
// reaps it when it ends; gives whether it could be started.
using ProgramStarter = std::function<bool(const std::vector<std::string>& argv)>;

// What the dispatcher hands every command besides its request. One per application; it
// must outlive every task it started.
struct Services {
  shell::StateRegistry* states = nullptr;
  shell::App* app = nullptr;  // none in tests that run without a shell
  Runtime* runtime = nullptr;
  shell::WindowOps* windows = nullptr;
  ProgramStarter start_program;
  std::shared_ptr<const Ports> ports;  // the program's; none in tests that need none
};

// What a command's body sees of its request.
struct Ctx {
  const Services& sv;
  std::string_view command;
  const shell::CommandRequest& request;
};

// Answers with a value: its JSON text, or the JSON writer's failure as the error value.
void value_reply(shell::Reply& reply, const Json& value);
// Ends a command task: a ready JSON text, none (null), or an error text.
void command_reply(shell::Reply& reply, Result<std::optional<std::string>> result);
// Answers a body's result.
void answer_reply(shell::Reply& reply, const Answer& answer);

// Routes one request by its exact name. A known name is handed to its arm (which answers
// now or later through `reply`; `request` and `reply` are moved from) and gives true; an
// unknown name gives false and leaves both untouched.
bool invoke_dispatch(const Services& services, shell::CommandRequest& request, shell::Reply& reply);

// Whether the command may run while the program is locked.
bool gate_lets_through(std::string_view name);

// The gate followed by the dispatcher, as the shell calls it: refused with "locked" while
// locked, an unknown name refused with a text naming it.
void gate_dispatch(const Services& services, shell::CommandRequest request, shell::Reply reply);

// The handler installed in the shell: the gate and dispatcher over the application's states,
// the process runtime, the GTK window operations and the program starter below.
shell::CommandHandler command_gate_handler();

// Starts a program without a shell and waits for it on a thread of its own.
bool start_program_reaped(const std::vector<std::string>& argv);

}  // namespace melvok_desktop::app
