// Where the program lives: the start-at-login entry, the helpers beside the program and the
// reaping of a detached child.
#include "desktop/at_login.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "support/command_harness.hpp"
#include "support/env_set.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace md = melvok_desktop;
namespace fs = std::filesystem;
using melvok_test::EnvSet;
using melvok_test::TempDir;

namespace {

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void touch(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "x";
}

}  // namespace

TEST(AutostartEntry, ExactBytesForAPathWithQuoteBackslashAndDollar) {
  EXPECT_EQ(md::desktop::autostart_entry("/opt/a \"b\\c$d/melvok"),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Melvok\n"
            "Exec=\"/opt/a \\\"b\\\\c$d/melvok\" --hidden\n"
            "Icon=melvok\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
}

TEST(AutostartEntry, BytesThatAreNotUtf8AreReplaced) {
  const std::string entry = md::desktop::autostart_entry("/opt/\xff\xc3/\xc3\xa9t\xc3\xa9");
  EXPECT_NE(entry.find("Exec=\"/opt/\xef\xbf\xbd\xef\xbf\xbd/\xc3\xa9t\xc3\xa9\" --hidden\n"), std::string::npos) << entry;
}

TEST(AutostartPath, FromXdgConfigHomeElseHome) {
  struct Case {
    std::optional<std::string> config;
    std::optional<std::string> home;
    std::optional<fs::path> path;
  };
  const Case cases[] = {
      {"/c", "/h", fs::path("/c/autostart/melvok.desktop")},
      {"", "/h", fs::path("/h/.config/autostart/melvok.desktop")},
      {std::nullopt, "/h", fs::path("/h/.config/autostart/melvok.desktop")},
      {"/c", std::nullopt, fs::path("/c/autostart/melvok.desktop")},
      {"", "", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config.value_or("(unset)") + " / " + c.home.value_or("(unset)"));
    EnvSet config("XDG_CONFIG_HOME", c.config);
    EnvSet home("HOME", c.home);
    EXPECT_EQ(md::desktop::autostart_path(), c.path);
  }
}

TEST(AtLogin, OnWritesThisProgramsEntryAndOffRemovesItTwice) {
  TempDir temp;
  EnvSet config("XDG_CONFIG_HOME", "");
  EnvSet home("HOME", temp.path().string());
  const fs::path entry = temp.path() / ".config/autostart/melvok.desktop";

  ASSERT_TRUE(md::desktop::at_login_set(true));
  const auto program = md::desktop::own_program_path();
  ASSERT_TRUE(program);
  EXPECT_EQ(read_all(entry), md::desktop::autostart_entry(program->native()));

  // An older entry is replaced whole.
  std::ofstream(entry) << "[Desktop Entry]\nExec=/somewhere/else --and --more --arguments --than --before\n";
  ASSERT_TRUE(md::desktop::at_login_set(true));
  EXPECT_EQ(read_all(entry), md::desktop::autostart_entry(program->native()));

  EXPECT_TRUE(md::desktop::at_login_set(false));
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_TRUE(md::desktop::at_login_set(false));
}

TEST(AtLogin, FailuresAreAnsweredAsText) {
  TempDir temp;
  {
    EnvSet config("XDG_CONFIG_HOME", std::nullopt);
    EnvSet home("HOME", std::nullopt);
    for (bool on : {true, false}) {
      const auto set = md::desktop::at_login_set(on);
      ASSERT_FALSE(set);
      EXPECT_EQ(set.error(), "no home folder");
    }
  }
  // The config folder is a file: the entry's folder cannot be made, and nothing is written.
  touch(temp.path() / "plain");
  EnvSet config("XDG_CONFIG_HOME", (temp.path() / "plain").string());
  const auto set = md::desktop::at_login_set(true);
  ASSERT_FALSE(set);
  EXPECT_FALSE(set.error().empty());
  EXPECT_EQ(read_all(temp.path() / "plain"), "x");
}

TEST(AtLogin, TheCommandSetsWhatStayGetReads) {
  TempDir temp;
  EnvSet config("XDG_CONFIG_HOME", (temp.path() / "config").string());
  md::testing::TempData data;
  md::testing::Harness h;
  ASSERT_TRUE(h.call("at_login_set", R"({"on":true})").ok());
  EXPECT_TRUE(fs::is_regular_file(temp.path() / "config/autostart/melvok.desktop"));
  EXPECT_EQ(h.call("stay_get").value()["atLogin"], true);
  ASSERT_TRUE(h.call("at_login_set", R"({"on":false})").ok());
  EXPECT_EQ(h.call("stay_get").value()["atLogin"], false);
  ASSERT_TRUE(h.call("at_login_set", R"({"on":false})").ok());
}

TEST(BundlePath, LooksTwoLevelsAboveTheProgram) {
  TempDir temp;
  const fs::path program = temp.path() / "opt/melvok/bin/melvok";
  touch(program);
  const fs::path helper = temp.path() / "opt/melvok/Helpers/melvok-speech";
  EXPECT_EQ(md::desktop::bundle_path_below(program, "Helpers/melvok-speech"), std::nullopt);
  touch(helper);
  EXPECT_EQ(md::desktop::bundle_path_below(program, "Helpers/melvok-speech"), helper);
  // A link to a regular file counts; a folder of that name does not.
  fs::create_symlink(helper, temp.path() / "opt/melvok/Helpers/linked");
  EXPECT_EQ(md::desktop::bundle_path_below(program, "Helpers/linked"), temp.path() / "opt/melvok/Helpers/linked");
  fs::create_directories(temp.path() / "opt/melvok/Helpers/folder");
  EXPECT_EQ(md::desktop::bundle_path_below(program, "Helpers/folder"), std::nullopt);
  // Too few levels above the program.
  EXPECT_EQ(md::desktop::bundle_path_below("/melvok", "Helpers/melvok-speech"), std::nullopt);
  EXPECT_EQ(md::desktop::bundle_path_below("melvok", "Helpers/melvok-speech"), std::nullopt);
}

TEST(ChildReap, ClosesInputWaitsAndClosesTheRest) {
  // `cat` ends only once its input is closed, so the wait returns only if that came first.
  int in[2];
  int out[2];
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  pid_t pid = 0;
  char* argv[] = {const_cast<char*>("cat"), nullptr};
  ASSERT_EQ(posix_spawnp(&pid, "cat", &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);

  md::desktop::child_reap({.pid = pid, .in = in[1], .out = out[0]});

  // Reaped: no child of that id is left to wait for, not even a finished one.
  int status = 0;
  errno = 0;
  EXPECT_EQ(::waitpid(pid, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_EQ(::fcntl(in[1], F_GETFD), -1);
  EXPECT_EQ(::fcntl(out[0], F_GETFD), -1);
}
