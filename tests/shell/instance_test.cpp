// One running copy per user: the listener files handed-over links; a real second start
// hands its link over, says so and exits with 0.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/app_run.hpp"
#include "link/link_commands.hpp"
#include "shell/instance.hpp"
#include "live/news.hpp"
#include "shell/app.hpp"

namespace md = melvok_desktop;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Checks the single running copy from two sides: a listener inside the test process that is fed
// links through instance_hand_over, and the built program started as a child and judged by its
// exit status, standard error and the files it leaves. Each test works in an emptied temporary
// folder named after the test and the process id, so no socket or lock from another run gets in
// the way. The listener and the children work on their own, so the tests poll for results with a
// time limit.
fs::path fresh_dir(const std::string& name) {
  auto d = fs::temp_directory_path() / ("melvok-" + name + "-" + std::to_string(::getpid()));
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

// Tests the condition before the clock, so something already true succeeds without a sleep. It
// only sleeps and runs no main loop, so the condition must be met by another thread or process.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// `status` is the exit code, 128 plus the signal number for a child ended by a signal, or -1 when
// run_program had to kill it at the limit.
struct Run {
  int status = -1;
  std::string err;
};

// Runs the program with `args` and the given data home, collecting its standard error.
Run run_program(const std::vector<std::string>& args, const fs::path& data_home, std::chrono::seconds limit,
                bool no_display = false) {
  int pipe_fd[2];
  EXPECT_EQ(pipe(pipe_fd), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    // Only standard error goes into the pipe; standard output stays that of the test.
    dup2(pipe_fd[1], 2);
    close(pipe_fd[0]);
    setenv("XDG_DATA_HOME", data_home.c_str(), 1);
    if (no_display) {
      unsetenv("DISPLAY");
      unsetenv("WAYLAND_DISPLAY");
    }
    std::vector<char*> argv;
    const std::string program = std::string(MELVOK_BINARY_DIR) + "/src/melvok";
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    // execv finds the end of the arguments by this null. The pointers refer to `program` and
    // `args`, which stay alive until the program takes over.
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // Reached only if execv failed. _exit keeps the child from running the test process's exit
    // handlers or going on with the tests.
    _exit(127);
  }
  close(pipe_fd[1]);
  Run r;
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int st = 0;
    if (waitpid(pid, &st, WNOHANG) == pid) {
      // For example, a child ended by SIGTERM (15) gives 143.
      r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      break;
    }
    if (std::chrono::steady_clock::now() > end) {
      kill(pid, SIGKILL);
      // Reaps the killed child so that no zombie is left; `status` stays -1.
      waitpid(pid, nullptr, 0);
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  char buf[4096];
  ssize_t n;
  // A helper process the child started may still hold the write end, and a blocking read would
  // then wait for it instead of ending when the pipe is empty.
  fcntl(pipe_fd[0], F_SETFL, O_NONBLOCK);
  while ((n = read(pipe_fd[0], buf, sizeof buf)) > 0) r.err.append(buf, static_cast<std::size_t>(n));
  close(pipe_fd[0]);
  return r;
}

}  // namespace

TEST(InstanceListener, FilesHandedOverLinks) {
  const auto dir = fresh_dir("listen");
  md::shell::App app(md::app_context(), {"melvok"});
  // The states have to be registered before the listener files links into OpenedLinks and before
  // the test asks for it.
  md::app_states_register(app.states());
  ASSERT_TRUE(md::link::hand_over_listen(app, md::DataLayout(dir)));
  // The folder is 0700 and the socket 0600, so other users can neither look in nor connect.
  EXPECT_EQ(fs::status(dir / "run").permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(dir / "run" / "running.sock").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  auto links = app.state<md::link::OpenedLinks>();
  auto id = [&] {
    std::lock_guard lock(links->mutex);
    return links->id;
  };

  // The blanks and the newline around the link must not keep it from being filed.
  md::shell::instance_hand_over(md::DataLayout(dir), std::string(" \tmelvok://join?abc\n"));
  ASSERT_TRUE(wait_for([&] { return id() == 1; }));
  // Not recognised, too long to file, not UTF-8, empty: nothing filed.
  md::shell::instance_hand_over(md::DataLayout(dir), std::string("melvok://join?" + std::string(4082, 'a')));  // 4096 bytes, read whole
  // One byte more than the 4096 of the case above.
  md::shell::instance_hand_over(md::DataLayout(dir), std::string(4097, 'x'));
  // The byte 0xff occurs nowhere in valid UTF-8.
  md::shell::instance_hand_over(md::DataLayout(dir), std::string("melvok://join?\xff"));
  md::shell::instance_hand_over(md::DataLayout(dir), std::nullopt);
  // A good one after them proves each of the above was handled before it.
  md::shell::instance_hand_over(md::DataLayout(dir), std::string("melvok://contact?t=" + std::string(16, 'k')));
  ASSERT_TRUE(wait_for([&] { return id() == 2; }));
  // Leaves time for a late filing of one of the refused links, which would push the id past 2.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(id(), 2u);
  // Held to the end of the test; id() takes the same mutex and must not be called from here on.
  std::lock_guard lock(links->mutex);
  ASSERT_TRUE(links->pending);
  // The contact link is filed in its web form, with the value of `t` after the "#".
  EXPECT_EQ(links->pending->link, "https://melvok.app/c#" + std::string(16, 'k'));
}

TEST(InstanceListener, SilentPeerIsDroppedAfterTwoSeconds) {
  const auto dir = fresh_dir("silent");
  md::shell::App app(md::app_context(), {"melvok"});
  md::app_states_register(app.states());
  ASSERT_TRUE(md::link::hand_over_listen(app, md::DataLayout(dir)));
  // A peer that connects and never ends its side holds the listener for at most 2 s.
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const auto path = (dir / "run" / "running.sock").string();
  // The zero byte is not copied; the address was zeroed above, so the path is still terminated as
  // long as it is shorter than sun_path.
  std::memcpy(addr.sun_path, path.c_str(), path.size());
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const auto start = std::chrono::steady_clock::now();
  md::shell::instance_hand_over(md::DataLayout(dir), std::string("melvok://join?z"));
  auto links = app.state<md::link::OpenedLinks>();
  ASSERT_TRUE(wait_for([&] { std::lock_guard l(links->mutex); return links->id == 1; }, 6s));
  // Had the listener served the second peer beside the silent one, the link would have been filed
  // at once. The bound is 1.5 s rather than 2 s because the clock starts only after the connect.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1500ms);
  // Kept open until now, so that it was the listener's time limit and not a closed peer that let
  // the link through.
  close(fd);
}

TEST(Program, SecondStartHandsOverAndExits) {
  const auto home = fresh_dir("second");
  int pipe_fd[2];
  ASSERT_EQ(pipe(pipe_fd), 0);
  const pid_t first = fork();
  if (first == 0) {
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    const std::string program = std::string(MELVOK_BINARY_DIR) + "/src/melvok";
    execl(program.c_str(), program.c_str(), nullptr);
    _exit(127);
  }
  const auto sock = home / "com.melvok.desktop" / "run" / "running.sock";
  // The socket file is the sign that the first copy is up; a second start before that might become
  // the first copy itself.
  ASSERT_TRUE(wait_for([&] { return fs::exists(sock); }, 20s)) << "the first copy did not start";
  const auto second = run_program({"melvok://join?abc"}, home, std::chrono::seconds(20));
  EXPECT_EQ(second.status, 0);
  EXPECT_NE(second.err.find("Melvok is already open on this computer.\n"), std::string::npos) << second.err;
  int st = 0;
  // With WNOHANG, 0 means the child exists and has not ended.
  EXPECT_EQ(waitpid(first, &st, WNOHANG), 0) << "the first copy must keep running";
  kill(first, SIGTERM);
  waitpid(first, &st, 0);
  close(pipe_fd[0]);
  close(pipe_fd[1]);
}

TEST(Program, NoDisplayEndsWith101AndTheMessage) {
  const auto home = fresh_dir("nodisplay");
  const auto r = run_program({}, home, std::chrono::seconds(20), true);
  // A program killed at the limit would give -1, so 101 also shows that it ended by itself.
  EXPECT_EQ(r.status, 101);
  EXPECT_NE(r.err.find("Melvok could not start"), std::string::npos) << r.err;
}

// Whatever the umask the program is started with, every folder it and its web view make is
// 0700 and every file 0600; a WebKit folder left wider by an earlier run is narrowed.
TEST(Program, FilesArePrivateWhateverTheUmask) {
  const auto home = fresh_dir("modes");
  const auto cache = home / "cache";
  fs::create_directories(home / "data" / "melvok");
  // Set explicitly to 0755, because the mode create_directories gives depends on the umask of the
  // test run.
  fs::permissions(home / "data" / "melvok", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                              fs::perms::others_read | fs::perms::others_exec);
  const char* old_cache = std::getenv("XDG_CACHE_HOME");
  // Copied because the setenv below may invalidate the pointer getenv gave.
  const std::string kept = old_cache ? old_cache : "";
  // run_program sets only the data home; the cache folder and the umask reach the child by
  // inheritance.
  setenv("XDG_CACHE_HOME", cache.c_str(), 1);
  const mode_t old_mask = ::umask(022);
  // A start that succeeds does not end by itself, so the 4 s limit kills it and the result is
  // ignored; what counts is the files it made by then.
  run_program({}, home / "data", std::chrono::seconds(4));
  ::umask(old_mask);
  if (old_cache) {
    setenv("XDG_CACHE_HOME", kept.c_str(), 1);
  } else {
    unsetenv("XDG_CACHE_HOME");
  }
  // Shows that the program got far enough to make its files; otherwise the search below would pass
  // on nearly empty folders.
  ASSERT_TRUE(fs::exists(home / "data" / "com.melvok.desktop" / "running.lock"));
  std::vector<std::string> wide;
  for (const auto& top : {home / "data", cache}) {
    for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
      struct stat st {};
      // lstat looks at a link itself, whose own mode bits say nothing about access. An entry that
      // vanished in the meantime is skipped too.
      if (::lstat(it->path().c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
      const unsigned allowed = S_ISDIR(st.st_mode) ? 0700u : 0600u;
      // Looks for bits beyond the allowed ones: 0644 against 0600 leaves 044 and is reported,
      // while a narrower 0400 passes.
      if ((st.st_mode & 0777 & ~allowed) != 0) wide.push_back(it->path().string());
    }
  }
  EXPECT_TRUE(wide.empty()) << wide.size() << " too wide, first " << (wide.empty() ? "" : wide.front());
  fs::remove_all(home);
}
