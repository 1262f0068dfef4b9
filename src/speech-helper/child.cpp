/*
 * Runs a program with pipes on its standard input and output and serves both from one poll loop,
 * so a full pipe in one direction cannot block the other. The loop lasts until the program closes
 * its output, the limit is passed or poll fails. The child is then reaped, and its exit status
 * decides whether the collected output counts.
 */
#include "child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace melvok_speech {
namespace {

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

std::optional<std::string> program_output(const std::vector<std::string>& argv, std::string_view input,
                                          std::size_t most) {
  if (argv.empty()) return std::nullopt;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  int in_pipe[2];
  int out_pipe[2];
  // `dup2` clears the close-on-exec flag on its copies, so the program keeps descriptors 0 to 2
  // but not the pipe ends. If it kept the write end of its own input, it would not see that input
  // end.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) return std::nullopt;
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    ::close(in_pipe[0]);
    ::close(in_pipe[1]);
    return std::nullopt;
  }
  const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The child ends with the helper, so a helper killed for taking too long leaves no
    // translator behind.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The death signal covers a parent that ends after the `prctl` call; this check catches one
    // that ended before it.
    if (::getppid() != parent) ::_exit(127);
    if (::dup2(in_pipe[0], 0) < 0 || ::dup2(out_pipe[1], 1) < 0) ::_exit(127);
    if (null_fd >= 0) ::dup2(null_fd, 2);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  if (null_fd >= 0) ::close(null_fd);
  int to_child = in_pipe[1];
  int from_child = out_pipe[0];
  if (pid < 0) {
    close_fd(to_child);
    close_fd(from_child);
    return std::nullopt;
  }
  ::fcntl(to_child, F_SETFL, O_NONBLOCK);
  ::fcntl(from_child, F_SETFL, O_NONBLOCK);

  std::string output;
  bool too_much = false;
  std::size_t written = 0;
  // Closing at once shows the program an empty input; the loop would otherwise have nothing to
  // write.
  if (input.empty()) close_fd(to_child);
  while (from_child >= 0) {
    pollfd fds[2];
    nfds_t n = 0;
    fds[n++] = pollfd{from_child, POLLIN, 0};
    if (to_child >= 0) fds[n++] = pollfd{to_child, POLLOUT, 0};
    if (::poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // The second entry exists just while `to_child` is open. If the program stopped reading, the
    // write fails with EPIPE, given that SIGPIPE is ignored as `main` does, and the output is
    // still read to its end.
    if (to_child >= 0 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      const ssize_t w = ::write(to_child, input.data() + written, input.size() - written);
      if (w > 0) written += static_cast<std::size_t>(w);
      if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) close_fd(to_child);
    }
    if ((fds[0].revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
      char buffer[16384];
      const ssize_t r = ::read(from_child, buffer, sizeof buffer);
      if (r > 0) {
        // Checked before appending: with a limit of 10 and 8 bytes held, 2 more are kept but 3 end
        // the run.
        if (output.size() + static_cast<std::size_t>(r) > most) {
          too_much = true;
          break;
        }
        output.append(buffer, static_cast<std::size_t>(r));
      } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
        close_fd(from_child);
      }
    }
  }
  close_fd(to_child);
  close_fd(from_child);
  // Killed before the wait, which could otherwise last as long as the program cares to run.
  if (too_much) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  if (too_much || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return output;
}

}  // namespace melvok_speech
