#include "files/clipboard.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "base/runtime.hpp"
#include "base/unique_fd.hpp"

extern char** environ;

namespace melvok_desktop::files {
namespace {

// Writes all of `data` to the pipe with SIGPIPE held back for this thread, so a program that
// ends without reading gives a failed write rather than the end of this process.
bool pipe_write_all(int fd, std::string_view data) {
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigset_t before;
  if (pthread_sigmask(SIG_BLOCK, &pipe_only, &before) != 0) return false;
  bool ok = true;
  bool broke = false;
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      broke = errno == EPIPE;
      ok = false;
      break;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  if (broke) {
    // Take the signal the failed write raised for this thread before the mask is restored.
    const timespec none{0, 0};
    while (sigtimedwait(&pipe_only, nullptr, &none) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return ok;
}

}  // namespace

bool program_run(const std::vector<std::string>& argv, std::optional<std::string_view> input) {
  if (argv.empty()) return false;
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  int ends[2] = {-1, -1};
  if (input && ::pipe2(ends, O_CLOEXEC) != 0) return false;
  UniqueFd read_end(ends[0]);
  UniqueFd write_end(ends[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input) {
    posix_spawn_file_actions_adddup2(&actions, read_end.get(), 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The child starts with no signal held back, whatever this thread holds.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t empty;
  sigemptyset(&empty);
  posix_spawnattr_setsigmask(&attributes, &empty);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;

  read_end = UniqueFd();
  bool wrote = true;
  if (input) {
    wrote = pipe_write_all(write_end.get(), *input);
    write_end = UniqueFd();
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return wrote && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool clip_run(const std::string& program, const std::vector<std::string>& args, std::string_view text) {
  std::vector<std::string> argv;
  argv.reserve(args.size() + 1);
  argv.push_back(program);
  argv.insert(argv.end(), args.begin(), args.end());
  return program_run(argv, text);
}

Status copy_text(std::string_view text) {
  if (text.size() > kClipboardMostBytes) return fail("too_long");
  if (std::getenv("WAYLAND_DISPLAY") != nullptr && clip_run("wl-copy", {"--type", "text/plain;charset=utf-8"}, text)) {
    return {};
  }
  if (clip_run("xclip", {"-selection", "clipboard", "-in"}, text)) return {};
  return fail("could_not_copy");
}

}  // namespace melvok_desktop::files

namespace melvok_desktop::files {

boost::asio::awaitable<commands::Answer> cmd_copy_text(commands::Ctx& cx, std::string text) {
  auto job = [text = std::move(text)]() -> commands::Answer {
    if (auto copied = copy_text(text); !copied) return fail(copied.error());
    return commands::Json(nullptr);
  };
  commands::Answer answer = co_await cx.sv.runtime->run_blocking(std::move(job));
  co_return answer;
}

}  // namespace melvok_desktop::files
