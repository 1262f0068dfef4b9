// The one whole-file writer: private files and folders, nothing left behind, a planted link
// never followed, and a writer killed at any moment leaving the old or the new file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/atomic_write.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using melvok_desktop::atomic_write;
using melvok_desktop::atomic_write_sweep;
using melvok_desktop::atomic_write_temporary_path;
using melvok_desktop::make_private_folders;
using melvok_test::TempDir;

namespace {

std::string read(const fs::path& p) { return melvok_test::file_read(p); }
void write(const fs::path& p, const std::string& text) { melvok_test::file_write(p, text); }
using melvok_test::part_files;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

// Sets a umask for the test's lifetime.
struct Umask {
  explicit Umask(mode_t m) : old(::umask(m)) {}
  ~Umask() { ::umask(old); }
  mode_t old;
};

}  // namespace

TEST(AtomicWrite, ReplacesWholeFilePrivatelyWithoutLeftovers) {
  TempDir dir;
  const fs::path target = dir.path() / "deep" / "history.sealed";
  ASSERT_FALSE(atomic_write(target, "first"));
  ASSERT_FALSE(atomic_write(target, std::string(100000, 'z')));
  EXPECT_EQ(read(target), std::string(100000, 'z'));
  EXPECT_TRUE(part_files(target.parent_path()).empty());
  EXPECT_EQ(mode_of(target), 0600u);
  // The temporary name keeps the stem and ends in ".part".
  const auto temp = atomic_write_temporary_path(target).filename().string();
  EXPECT_TRUE(temp.starts_with("history.")) << temp;
  EXPECT_TRUE(temp.ends_with(".part")) << temp;
  EXPECT_TRUE(atomic_write_temporary_path(dir.path() / "noext").filename().string().starts_with("noext."));
}

TEST(AtomicWrite, FailedRenameKeepsTheOldFile) {
  TempDir dir;
  // The target is a folder that is not empty: the rename fails.
  const fs::path target = dir.path() / "settings.json";
  fs::create_directories(target / "inside");
  auto ec = atomic_write(target, "new");
  ASSERT_TRUE(ec);
  EXPECT_FALSE(ec.message().empty());
  EXPECT_TRUE(fs::is_directory(target / "inside"));
  EXPECT_TRUE(part_files(dir.path()).empty()) << "the temporary file is removed on failure";

  // A parent that is a file cannot be made.
  write(dir.path() / "plain", "x");
  EXPECT_TRUE(atomic_write(dir.path() / "plain" / "f.json", "y"));
  EXPECT_EQ(read(dir.path() / "plain"), "x");
}

TEST(AtomicWrite, PrivateWhateverTheUmask) {
  TempDir dir;
  Umask loose(000);
  const fs::path target = dir.path() / "a" / "b" / "settings.json";
  ASSERT_FALSE(atomic_write(target, "{}"));
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(mode_of(dir.path() / "a"), 0700u);
  EXPECT_EQ(mode_of(dir.path() / "a" / "b"), 0700u);
  ASSERT_FALSE(make_private_folders(dir.path() / "c" / "d"));
  EXPECT_EQ(mode_of(dir.path() / "c" / "d"), 0700u);
}

TEST(AtomicWrite, PlantedLinkAtTheTemporaryNameIsNeverFollowed) {
  TempDir dir;
  const fs::path target = dir.path() / "settings.json";
  const fs::path victim = dir.path() / "victim";
  write(victim, "keep");
  // Links at the next few names this process would use: none is written through.
  fs::path planted = atomic_write_temporary_path(target);
  fs::create_symlink(victim, planted);
  ASSERT_FALSE(atomic_write(target, "new"));
  EXPECT_EQ(read(victim), "keep");
  EXPECT_EQ(read(target), "new");
  EXPECT_TRUE(fs::is_symlink(planted)) << "the link is skipped, not replaced";
}

TEST(AtomicWrite, SweepRemovesLeftoversButNoLinkOrFolder) {
  TempDir dir;
  write(dir.path() / "settings.1-2-3.part", "half");
  write(dir.path() / "keep.json", "x");
  fs::create_directories(dir.path() / "folder.part");
  write(dir.path() / "elsewhere", "x");
  fs::create_symlink(dir.path() / "elsewhere", dir.path() / "link.part");
  EXPECT_EQ(atomic_write_sweep(dir.path()), 1u);
  EXPECT_FALSE(fs::exists(dir.path() / "settings.1-2-3.part"));
  EXPECT_TRUE(fs::exists(dir.path() / "keep.json"));
  EXPECT_TRUE(fs::is_directory(dir.path() / "folder.part"));
  EXPECT_TRUE(fs::is_symlink(dir.path() / "link.part"));
  EXPECT_EQ(atomic_write_sweep(dir.path() / "missing"), 0u);
}

// A writer killed at random moments, many times over: the file is always the old or the new
// text, and the sweep at the next start leaves no temporary file.
TEST(AtomicWrite, KilledWritersLeaveOldOrNewAndTheSweepClearsTheRest) {
  TempDir dir;
  const fs::path target = dir.path() / "settings.json";
  const std::string a(200000, 'a');
  const std::string b(300000, 'b');
  ASSERT_FALSE(atomic_write(target, a));
  std::mt19937 random(11);
  for (int round = 0; round < 60; ++round) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int i = 0;; ++i) (void)atomic_write(target, i % 2 ? a : b);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200 + random() % 3000));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    const std::string now = read(target);
    ASSERT_TRUE(now == a || now == b) << "round " << round << ": " << now.size() << " bytes";
  }
  atomic_write_sweep(dir.path());
  EXPECT_TRUE(part_files(dir.path()).empty());
}
