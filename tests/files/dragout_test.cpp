// The drag-out's folders: the name rule of a plain copy, the per-drag folder, the icon taken
// from the page, the sweep that never follows a link, and the hold thread that removes one
// drag's folder after its hold.
#include "files/dragout.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "messages/base64.hpp"

namespace fs = std::filesystem;
namespace md = melvok_desktop;
using md::files::dragout_folder_make;
using md::files::dragout_hold;
using md::files::dragout_hold_spawn;
using md::files::dragout_icon_bytes;
using md::files::dragout_name_ok;
using md::files::dragout_sweep;

namespace {

class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the chosen name over the X's in place, so it needs a writable string. It
    // creates the folder with mode 0700; the wider 0755 set afterwards lets the hold test's child,
    // which may run as another user, reach what lies inside.
    std::string pattern = (fs::temp_directory_path() / "dragout-test.XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
    ::chmod(path_.c_str(), 0755);
  }
  ~TempDir() {
    std::error_code ec;
    // Gives the owner full rights on the top folder again so that its entries can be removed. It
    // doesn't reach folders below, so a test that narrows those must restore them. Errors go to
    // ec, as a destructor must not throw.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The mask keeps the special bits as well, so a comparison with owner_all demands exactly 0700 and
// nothing for group or others.
fs::perms mode_of(const fs::path& path) { return fs::status(path).permissions() & fs::perms::mask; }

// Whether anything (a link too) is at the path.
bool present(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

bool gone_within(const fs::path& path, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (!present(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace

// Only the exact names "." and ".." are refused, so "..." and ".hidden" pass. A colon and a
// backslash count as separators here, although Linux allows them in names. The names with a zero
// byte are built with their length, since a plain literal would end at that byte.
TEST(DragoutName, RefusesEmptyDotsAndEverySeparator) {
  const struct {
    std::string name;
    bool ok;
  } cases[] = {
      {"photo.jpg", true},
      {"Melvok 2026-12-14 15.04.05 2.jpg", true},
      {"...", true},
      {".hidden", true},
      {"", false},
      {".", false},
      {"..", false},
      {"a/b.jpg", false},
      {"/etc/passwd", false},
      {"../up.jpg", false},
      {"c:photo.jpg", false},
      {"a\\b.jpg", false},
      {std::string("a\0b.jpg", 7), false},
      {std::string("\0", 1), false},
  };
  for (const auto& c : cases) EXPECT_EQ(dragout_name_ok(c.name), c.ok) << '"' << c.name << '"';
}

TEST(DragoutFolder, MakesPrivateFoldersOfRandomHexNames) {
  TempDir temp;
  // None of a, b and data exists yet, so the first call has to make the whole chain of parents.
  const md::DataLayout layout(temp.path() / "a" / "b" / "data");
  auto first = dragout_folder_make(layout);
  auto second = dragout_folder_make(layout);  // an existing drag-out folder is taken as it is
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  EXPECT_NE(*first, *second);
  for (const auto& folder : {*first, *second}) {
    EXPECT_EQ(folder.parent_path(), layout.dragout());
    const std::string name = folder.filename().string();
    EXPECT_EQ(name.size(), 32u);
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), std::string::npos) << name;
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(mode_of(folder), fs::perms::owner_all);
    EXPECT_TRUE(fs::is_empty(folder));
  }
  EXPECT_EQ(mode_of(layout.dragout()), fs::perms::owner_all);
}

// First the data directory itself is a file, then only the drag-out folder's place is taken by
// one. Both must give the same error prefix, and the file in the way must be left untouched, not
// replaced.
TEST(DragoutFolder, AFileInThePlaceOfAFolderIsNoTempFolder) {
  TempDir temp;
  write_file(temp.path() / "data", "not a folder");
  auto below_file = dragout_folder_make(md::DataLayout(temp.path() / "data"));
  ASSERT_FALSE(below_file);
  EXPECT_TRUE(below_file.error().starts_with("no_temp_folder: ")) << below_file.error();

  fs::create_directory(temp.path() / "data2");
  write_file(temp.path() / "data2" / "dragout", "not a folder either");
  auto file_as_dragout = dragout_folder_make(md::DataLayout(temp.path() / "data2"));
  ASSERT_FALSE(file_as_dragout);
  EXPECT_TRUE(file_as_dragout.error().starts_with("no_temp_folder: ")) << file_as_dragout.error();
  EXPECT_EQ(read_file(temp.path() / "data2" / "dragout"), "not a folder either");
}

TEST(DragoutIcon, KeepsOnlyCanonicalBase64OfUnderFourHundredThousandBytes) {
  const std::vector<std::uint8_t> small = {0xff, 0xd8, 0xff, 0xe0, 0x01};
  const std::string small64 = md::messages::base64_text(small);  // "/9j/4AE="
  const std::vector<std::uint8_t> largest(399'999, 0x41);
  const std::vector<std::uint8_t> too_large(400'000, 0x41);
  // In "/9j/4AE=" the last digit E is 4, binary 000100, and its two lowest bits belong to no byte.
  // F is 000101: a lenient decoder would return the same five bytes, but the set unused bit makes
  // the text non-canonical, so it gives no icon. The last two rows sit on either side of the
  // limit: 399,999 bytes are kept, 400,000 are not.
  const struct {
    std::string what;
    std::string thumb;
    std::size_t size;  // 0: no icon
  } cases[] = {
      {"empty", "", 0},
      {"white space only", " \n\t ", 0},
      {"plain", small64, small.size()},
      {"white space around it", "\n  " + small64 + " \r\n", small.size()},
      {"padding missing", small64.substr(0, small64.size() - 1), 0},
      {"not Base64", "not base64 at all!", 0},
      {"white space inside", small64.substr(0, 4) + " " + small64.substr(4), 0},
      {"non-zero unused bits", "/9j/4AF=", 0},
      {"the largest kept", md::messages::base64_text(largest), largest.size()},
      {"400,000 bytes", md::messages::base64_text(too_large), 0},
  };
  for (const auto& c : cases) {
    const auto icon = dragout_icon_bytes(c.thumb);
    EXPECT_EQ(icon.size(), c.size) << c.what;
    if (c.size == small.size()) {
      EXPECT_EQ(icon, small) << c.what;
    }
  }
}

TEST(DragoutSweep, RemovesEveryEntryAndNeverFollowsALink) {
  TempDir temp;
  const md::DataLayout layout(temp.path() / "data");
  // A folder inside the drag's folder makes the sweep go deeper than one level.
  fs::create_directories(layout.dragout() / "0123456789abcdef0123456789abcdef" / "inner");
  write_file(layout.dragout() / "0123456789abcdef0123456789abcdef" / "photo.jpg", "plain");
  write_file(layout.dragout() / "stray file", "x");
  // Outside the data directory: a folder and a file that links in the drag-out folder name.
  fs::create_directories(temp.path() / "elsewhere");
  write_file(temp.path() / "elsewhere" / "kept.txt", "mine");
  write_file(temp.path() / "kept-file.txt", "mine too");
  fs::create_directory_symlink(temp.path() / "elsewhere", layout.dragout() / "link to a folder");
  fs::create_symlink(temp.path() / "kept-file.txt", layout.dragout() / "link to a file");
  // A check that follows links would call this entry missing and skip it; the emptiness check
  // below would then still find it.
  fs::create_symlink(temp.path() / "nowhere", layout.dragout() / "dangling link");

  dragout_sweep(layout);

  EXPECT_TRUE(fs::is_directory(layout.dragout()));
  EXPECT_TRUE(fs::is_empty(layout.dragout()));
  EXPECT_EQ(read_file(temp.path() / "elsewhere" / "kept.txt"), "mine");
  EXPECT_EQ(read_file(temp.path() / "kept-file.txt"), "mine too");
}

TEST(DragoutSweep, WithoutADragoutFolderDoesNothing) {
  TempDir temp;
  const md::DataLayout layout(temp.path() / "data");
  fs::create_directory(layout.root());
  dragout_sweep(layout);
  EXPECT_FALSE(fs::exists(layout.dragout()));
}

TEST(DragoutHold, RemovesTheFolderAfterTheHold) {
  TempDir temp;
  const fs::path folder = temp.path() / "0123456789abcdef0123456789abcdef";
  fs::create_directories(folder / "deeper");
  write_file(folder / "photo.jpg", "plain");
  // Taken before the spawn, so the measured time includes the whole hold and the lower bound below
  // can't fail through a slow start.
  const auto spawned = std::chrono::steady_clock::now();
  dragout_hold_spawn(folder, std::chrono::seconds(2));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(fs::exists(folder / "photo.jpg")) << "removed before its hold";
  EXPECT_TRUE(gone_within(folder, std::chrono::seconds(20)));
  EXPECT_GE(std::chrono::steady_clock::now() - spawned, std::chrono::seconds(2));
  EXPECT_TRUE(fs::exists(temp.path()));
}

TEST(DragoutHold, AFolderInTheLinksPlaceOnlyLosesTheLink) {
  TempDir temp;
  fs::create_directories(temp.path() / "elsewhere");
  write_file(temp.path() / "elsewhere" / "kept.txt", "mine");
  const fs::path folder = temp.path() / "0123456789abcdef0123456789abcdef";
  fs::create_directory_symlink(temp.path() / "elsewhere", folder);
  testing::internal::CaptureStderr();
  // The values are the folder, the hold, the pause between tries and the number of tries. The call
  // runs on this thread, so its work is done when it returns and no polling is needed.
  dragout_hold({folder, std::chrono::seconds(0), std::chrono::milliseconds(1), 6});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(present(folder)) << "the link is still there";
  EXPECT_EQ(read_file(temp.path() / "elsewhere" / "kept.txt"), "mine");
}

TEST(DragoutHold, AFolderAlreadyGoneEndsQuietly) {
  TempDir temp;
  testing::internal::CaptureStderr();
  dragout_hold({temp.path() / "gone", std::chrono::seconds(0), std::chrono::milliseconds(1), 6});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// A folder its thread may not remove (its parent read-only to that thread's user) is tried
// every time, then left with one line on standard error. Root removes anything, so the hold
// runs in a child that gives up root first.
TEST(DragoutHold, AFolderThatCannotBeRemovedLeavesOneLineOnStandardError) {
  TempDir temp;
  const md::DataLayout layout(temp.path());
  const fs::path held = layout.dragout();
  const fs::path folder = held / "0123456789abcdef0123456789abcdef";
  fs::create_directories(folder);
  // The file is written while the folders are still writable. Removing an entry needs write
  // permission on the folder that holds it, so 0555 on the inner folder protects the photo and
  // 0555 on the outer one protects the inner folder.
  write_file(folder / "photo.jpg", "plain");
  ::chmod(folder.c_str(), 0555);
  ::chmod(held.c_str(), 0555);

  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const auto started = std::chrono::steady_clock::now();
  // The child's standard error goes into the pipe, so the parent can read exactly what the hold
  // said. The child leaves through _exit, which skips the exit handlers and buffered output it
  // inherited from the test program.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    ::dup2(pipe_fds[1], STDERR_FILENO);
    // The group is given up first, because a process that is no longer root may not change it.
    // Exit code 3 marks a failed switch, which the status check below turns into a test failure.
    // Without root the modes already bind, and nothing is switched.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    dragout_hold({folder, std::chrono::seconds(0), std::chrono::milliseconds(50), 6});
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string said;
  char buffer[256];
  // Reading ends when no writer is left, which is why the parent closed its own writing end first;
  // otherwise this loop would wait forever. The child's end closes when it exits.
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  EXPECT_EQ(said, std::string(md::files::kDragoutStillHeld) + "\n");
  // Six tries have five pauses of 50 ms between them, so at least 250 ms must pass. A hold that
  // gave up earlier would finish sooner.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(5 * 50)) << "fewer retries";
  EXPECT_EQ(read_file(folder / "photo.jpg"), "plain");

  // What it left, the next start's sweep removes.
  ::chmod(held.c_str(), 0700);
  ::chmod(folder.c_str(), 0700);
  // The modes are restored before this, since the sweep is bound by them as well when the test
  // doesn't run as root.
  dragout_sweep(layout);
  EXPECT_TRUE(fs::is_empty(held));
}
