/*
 * Starts child programs and assembles the environment the update runs them through. Both ways of
 * running a child go through `spawn_with`, which sets up its standard streams: `child_run` then
 * waits for the end on the calling thread, while `child_start_detached` leaves the waiting to a
 * thread of its own. `update_env_system` puts these two functions, the build's settings and the
 * file look-ups into one static object that later calls share.
 */
#include "desktop/update_env.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "desktop/at_login.hpp"
#include "desktop/update_built.hpp"

extern char** environ;

namespace melvok_desktop::desktop {
namespace {

// The most of a child's output that is kept; the rest is read and dropped so it never blocks.
constexpr std::size_t kOutputKept = 1024 * 1024;

// The pointers borrow the strings' own storage, so `argv` must outlive the spawn; the closing null
// is how posix_spawn finds the end of the list.
std::vector<char*> argv_of(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  out.reserve(argv.size() + 1);
  for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

// Spawns with input and error null and output to `out_fd` (-1: null too).
std::optional<pid_t> spawn_with(const std::vector<std::string>& argv, int out_fd, int close_fd) {
  if (argv.empty()) return std::nullopt;
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return std::nullopt;
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (out_fd >= 0) {
    // Both pipe ends are made close-on-exec; the duplicate on descriptor 1 is not, so the child
    // keeps its output while the original closes by itself.
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (close_fd >= 0) posix_spawn_file_actions_addclose(&actions, close_fd);
  auto args = argv_of(argv);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::nullopt;
  return pid;
}

ChildRun wait_for(pid_t pid, ChildRun run) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    // An interrupted wait is tried again. Any other failure counts as ended by a signal, so a
    // status still at 0 is not taken for success.
    if (errno != EINTR) {
      run.signalled = true;
      return run;
    }
  }
  if (WIFSIGNALED(status)) {
    run.signalled = true;
  } else if (WIFEXITED(status)) {
    run.status = WEXITSTATUS(status);
  }
  return run;
}

}  // namespace

ChildRun child_run(const std::vector<std::string>& argv, bool capture) {
  ChildRun run;
  if (!capture) {
    auto pid = spawn_with(argv, -1, -1);
    if (!pid) return run;
    run.started = true;
    return wait_for(*pid, std::move(run));
  }
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return run;
  auto pid = spawn_with(argv, fds[1], fds[0]);
  ::close(fds[1]);
  if (!pid) {
    ::close(fds[0]);
    return run;
  }
  run.started = true;
  char buffer[16384];
  // The pipe is drained before the wait: a child blocked on a full pipe would never end. The read
  // gives 0 only when no write end is open, hence the parent's own is closed first.
  for (;;) {
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // With 1,040,000 bytes kept, a read of 16,384 adds 8,576 and later reads add none.
    const auto room = kOutputKept - std::min(kOutputKept, run.out.size());
    run.out.append(buffer, std::min(room, static_cast<std::size_t>(n)));
  }
  ::close(fds[0]);
  return wait_for(*pid, std::move(run));
}

bool child_start_detached(const std::vector<std::string>& argv) {
  auto pid = spawn_with(argv, -1, -1);
  if (!pid) return false;
  std::thread(child_reap, Child{*pid, -1, -1, -1}).detach();
  return true;
}

const UpdateEnv& update_env_system() {
  static const UpdateEnv env = [] {
    const UpdateBuilt built = update_built();
    UpdateEnv e;
    e.base = std::string(built.base);
    if (!built.manifest_key.empty()) e.manifest_keys.emplace_back(built.manifest_key);
    e.package_key = std::string(built.package_key);
    e.run = child_run;
    e.start = child_start_detached;
    e.own_program = []() -> Result<std::filesystem::path> {
      auto own = own_program_path();
      if (!own) return fail(own.error());
      std::error_code ec;
      auto canonical = std::filesystem::canonical(*own, ec);
      if (ec) return fail(ec.message());
      return canonical;
    };
    e.exists = [](const std::filesystem::path& p) {
      std::error_code ec;
      return std::filesystem::exists(p, ec);
    };
    return e;
  }();
  return env;
}

}  // namespace melvok_desktop::desktop
