#include "app/dispatch.hpp"

#include <fcntl.h>
#include <spawn.h>

#include <map>
#include <memory>
#include <mutex>

#include "app/backend.hpp"
#include "app/command_table.hpp"
#include "base/runtime.hpp"
#include "base/threads.hpp"
#include "desktop/at_login.hpp"
#include "lock/lock.hpp"
#include "shell/app.hpp"
#include "shell/window_ops.hpp"

extern char** environ;

namespace melvok_desktop::app {

bool invoke_dispatch(const commands::Services& services, shell::CommandRequest& request, shell::Reply& reply) {
  const Command* command = command_find(request.name);
  if (command == nullptr) return false;
  command->arm.run(services, *command, std::move(request), std::move(reply));
  return true;
}

bool gate_lets_through(std::string_view name) {
  const Command* command = command_find(name);
  return command != nullptr && command->when_locked == commands::WhenLocked::runs;
}

void gate_dispatch(const commands::Services& services, shell::CommandRequest request, shell::Reply reply) {
  // The lock state exists only once the setup hook has registered it; earlier calls pass.
  if (auto gate = services.states->try_state<lock::Lock>()) {
    bool locked = false;
    {
      std::lock_guard guard(gate->mutex);
      locked = gate->fields.locked;
    }
    if (locked && !gate_lets_through(request.name)) {
      reply.error("locked");
      return;
    }
  }
  if (!invoke_dispatch(services, request, reply)) reply.error(commands::unknown_command_text(request.name));
}

bool start_program_reaped(const std::vector<std::string>& argv) {
  if (argv.empty()) return false;
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child gets no standard input of ours.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  thread_detached([pid] { desktop::child_reap({.pid = pid}); });
  return true;
}

shell::CommandHandler command_gate_handler(ProgramParts parts) {
  return [parts = std::move(parts)](shell::App& app, shell::CommandRequest request, shell::Reply reply) {
    // One set of services per application object, made on its first command (on the main
    // thread, where the shell delivers every command).
    static std::map<shell::App*, std::unique_ptr<commands::Services>> made;
    auto& services = made[&app];
    if (!services) {
      services = std::make_unique<commands::Services>(program_services(
          parts, app.states(), &app, runtime(), shell::gtk_window_ops(app), &start_program_reaped));
    }
    gate_dispatch(*services, std::move(request), std::move(reply));
  };
}

}  // namespace melvok_desktop::app
