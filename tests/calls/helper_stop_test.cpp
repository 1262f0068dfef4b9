// Letting a helper program go: one that ends when its input closes is reaped without a signal;
// one that ignores that gets SIGTERM through /bin/kill, and at last SIGKILL. The children are
// small shell scripts that note the TERM they get in a file.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "calls/helper_stop.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace md = melvok_desktop;
namespace mc = melvok_desktop::calls;

namespace {

// Starts `sh -c script` with a pipe as its standard input.
mc::ChildProgram start(const std::string& script) {
  int in[2];
  EXPECT_EQ(pipe(in), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_addclose(&actions, in[1]);
  std::string sh = "/bin/sh", dash_c = "-c", text = script;
  char* argv[] = {sh.data(), dash_c.data(), text.data(), nullptr};
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, "/bin/sh", &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  mc::ChildProgram child;
  child.pid = pid;
  child.stdin_fd = md::UniqueFd(in[1]);
  return child;
}

bool gone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Waits for `done` up to `limit` (the machine may be busy: limits are generous).
template <class F>
bool wait_for(F done, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

TEST(HelperStop, AHelperThatEndsOnClosedInputGetsNoSignal) {
  melvok_test::TempDir dir;
  const auto note = dir.path() / "note";
  auto child = start("trap 'echo TERM >> " + note.string() + "' TERM; cat > /dev/null; echo done >> " + note.string());
  const pid_t pid = *child.pid;
  ASSERT_TRUE(wait_for([&] { return !gone(pid); }, std::chrono::seconds(1)));
  mc::helper_stop(std::move(child));
  EXPECT_FALSE(child.pid) << "the record was handed on";
  EXPECT_TRUE(wait_for([&] { return gone(pid); }, std::chrono::seconds(4))) << "reaped, long before the TERM round";
  EXPECT_EQ(read_all(note), "done\n");
}

TEST(HelperStop, AHelperThatIgnoresItsInputIsTerminatedThenKilled) {
  melvok_test::TempDir dir;
  const auto note = dir.path() / "note";
  // TERM is noted and otherwise ignored; only SIGKILL ends this one.
  auto child = start("trap 'echo TERM >> " + note.string() + "' TERM; while :; do sleep 0.2; done");
  const pid_t pid = *child.pid;
  const auto stopped = std::chrono::steady_clock::now();
  mc::helper_stop(std::move(child));
  EXPECT_TRUE(wait_for([&] { return read_all(note).find("TERM") != std::string::npos; }, std::chrono::seconds(30)));
  EXPECT_GE(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(4)) << "TERM comes in the 50th round";
  EXPECT_TRUE(wait_for([&] { return gone(pid); }, std::chrono::seconds(30))) << "killed and reaped";
  EXPECT_GE(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(7));
}

}  // namespace
