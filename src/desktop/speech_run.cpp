#include "desktop/speech_run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "base/utf8.hpp"
#include "desktop/at_login.hpp"

extern char** environ;

namespace melvok_desktop::desktop {
namespace {

constexpr std::string_view kUnavailable = "speech_unavailable";
constexpr std::string_view kTimedOut = "speech_timed_out";

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The helper's side of things while it runs: its input still to write and its output.
struct Watch {
  pid_t pid = -1;
  int in = -1;   // our end of its standard input (a socket, so a write never raises SIGPIPE)
  int out = -1;  // our end of its standard output
  std::string request;
  std::size_t written = 0;
  std::string kept;

  ~Watch() {
    close_fd(in);
    close_fd(out);
  }

  // Writes what the helper takes now; closes its input once all is written or it stopped
  // reading (a failed write is not an error).
  void write_some() {
    while (in >= 0) {
      if (written == request.size()) {
        close_fd(in);
        return;
      }
      const ssize_t w = ::send(in, request.data() + written, request.size() - written, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (w > 0) {
        written += static_cast<std::size_t>(w);
      } else if (w < 0 && errno == EINTR) {
        continue;
      } else if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return;
      } else {
        close_fd(in);
        return;
      }
    }
  }

  // Reads all the output there is now, keeping the first bytes up to the bound. False on a
  // read failure (the output then counts as empty).
  bool drain() {
    char buffer[16384];
    while (out >= 0) {
      const ssize_t r = ::read(out, buffer, sizeof buffer);
      if (r > 0) {
        const std::size_t room = kSpeechOutputKept - std::min(kept.size(), kSpeechOutputKept);
        kept.append(buffer, std::min(room, static_cast<std::size_t>(r)));
      } else if (r == 0) {
        close_fd(out);
      } else if (errno == EINTR) {
        continue;
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        return true;
      } else {
        close_fd(out);
        return false;
      }
    }
    return true;
  }

  // Waits up to one check's time for output to read or input to write.
  void pause() const {
    pollfd fds[2];
    nfds_t n = 0;
    if (out >= 0) fds[n++] = pollfd{out, POLLIN, 0};
    if (in >= 0) fds[n++] = pollfd{in, POLLOUT, 0};
    const int wait_ms = static_cast<int>(kSpeechHelperCheck.count());
    if (n == 0) {
      ::usleep(static_cast<useconds_t>(wait_ms) * 1000);
    } else {
      ::poll(fds, n, wait_ms);
    }
  }

  // Ends the helper and collects its exit.
  void kill_and_reap() const {
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
};

// Starts `program` with its input on `in_child`, its output on `out_child` and its errors on
// /dev/null, none of this process's other handles; -1 when it cannot be started.
pid_t helper_start(const std::filesystem::path& program, int in_child, int out_child) {
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  posix_spawn_file_actions_adddup2(&actions, in_child, 0);
  posix_spawn_file_actions_adddup2(&actions, out_child, 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  const std::string path = program.string();
  std::vector<char*> argv{const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return failed == 0 ? pid : -1;
}

}  // namespace

SpeechHelper speech_helper_installed() {
  return SpeechHelper{.program = bundle_path("Helpers/melvok-speech"), .limit = kSpeechHelperLimit};
}

std::string last_line(std::string_view output) {
  if (output.ends_with('\n')) {
    output.remove_suffix(1);
    if (output.ends_with('\r')) output.remove_suffix(1);
  }
  const std::size_t start = output.rfind('\n');
  return std::string(start == std::string_view::npos ? output : output.substr(start + 1));
}

Result<std::string> speech_helper_run(const nlohmann::json& request, const SpeechHelper& helper) {
  if (!helper.program) return fail(std::string(kUnavailable));
  int in_pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in_pair) != 0) return fail(std::string(kUnavailable));
  int out_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    ::close(in_pair[0]);
    ::close(in_pair[1]);
    return fail(std::string(kUnavailable));
  }
  Watch w;
  w.in = in_pair[0];
  w.out = out_pipe[0];
  w.pid = helper_start(*helper.program, in_pair[1], out_pipe[1]);
  ::close(in_pair[1]);
  ::close(out_pipe[1]);
  if (w.pid < 0) return fail(std::string(kUnavailable));
  ::fcntl(w.out, F_SETFL, ::fcntl(w.out, F_GETFL) | O_NONBLOCK);
  w.request = request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

  const auto start = std::chrono::steady_clock::now();
  bool read_ok = true;
  for (;;) {
    w.write_some();
    read_ok = w.drain() && read_ok;
    int status = 0;
    const pid_t done = ::waitpid(w.pid, &status, WNOHANG);
    if (done == w.pid) break;
    if (done < 0 && errno != EINTR) {
      w.kill_and_reap();
      return fail(std::string(kUnavailable));
    }
    if (std::chrono::steady_clock::now() - start > helper.limit) {
      w.kill_and_reap();
      return fail(std::string(kTimedOut));
    }
    w.pause();
  }
  close_fd(w.in);
  // What it wrote before it ended; a handle some child of it still holds is not waited for.
  read_ok = w.drain() && read_ok;
  if (!read_ok || !utf8::valid(w.kept)) return std::string();
  return last_line(w.kept);
}

}  // namespace melvok_desktop::desktop
