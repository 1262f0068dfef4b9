// The reaper of a helper let go: a thread of its own waits for the child in rounds of 100 ms,
// asks it to end with "/bin/kill -TERM" in round 50 and kills it after round 79.
#include "calls/helper_stop.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>

#include <cerrno>
#include <string>
#include <thread>

extern char** environ;

namespace melvok_desktop::calls {
namespace {

constexpr int kRounds = 80;
constexpr int kTermRound = 50;

// Sleeps `ms` on the monotonic clock, going on for the rest after a signal.
void sleep_monotonic(long ms) {
  timespec left{ms / 1000, (ms % 1000) * 1'000'000L};
  while (clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR) {
  }
}

// Whether the child ended (and was reaped); a child that is not ours any more counts as ended.
bool reaped(pid_t pid) {
  int status = 0;
  for (;;) {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return true;
    if (r == 0) return false;
    if (errno != EINTR) return true;
  }
}

void wait_blocking(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// "/bin/kill -TERM <pid>", waited for; its outcome does not matter.
void term_through_kill(pid_t pid) {
  std::string kill_path = "/bin/kill";
  std::string term = "-TERM";
  std::string target = std::to_string(pid);
  char* argv[] = {kill_path.data(), term.data(), target.data(), nullptr};
  pid_t killer = 0;
  if (posix_spawn(&killer, kill_path.c_str(), nullptr, nullptr, argv, environ) != 0) return;
  wait_blocking(killer);
}

void helper_reap(pid_t pid, ChildProgram rest) {
  for (int round = 0; round < kRounds; ++round) {
    if (reaped(pid)) return;  // `rest` closes the remaining descriptors
    if (round == kTermRound) term_through_kill(pid);
    sleep_monotonic(100);
  }
  if (reaped(pid)) return;
  ::kill(pid, SIGKILL);
  rest.stdin_fd = UniqueFd();
  wait_blocking(pid);
}

}  // namespace

void helper_stop(ChildProgram&& helper) {
  ChildProgram child = std::move(helper);
  helper.pid.reset();  // the caller's record no longer names the process
  child.stdin_fd = UniqueFd();
  child.stdout_fd = UniqueFd();
  const auto pid = child.pid;
  child.pid.reset();
  if (!pid) return;
  std::thread(helper_reap, *pid, std::move(child)).detach();
}

}  // namespace melvok_desktop::calls
