// Copying text: which clipboard program runs with which arguments, what it is fed, the length
// bound, failures of either program (also one that quits without reading), and a real copy
// through xclip on the test desktop.
#include "files/clipboard.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "support/env_set.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace md = melvok_desktop;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

using melvok_test::EnvSet;

class Clipboard : public ::testing::Test {
 protected:
  // A program on the fake search path: it keeps its arguments and its input, then exits with
  // `status`; `reads` false makes it quit without reading.
  void program(const std::string& name, int status, bool reads = true) {
    const fs::path path = bin_.path() / name;
    std::ofstream out(path);
    out << "#!/bin/sh\n"
        << "printf '%s\\n' \"$@\" > '" << (seen_.path() / (name + ".args")).string() << "'\n";
    if (reads) out << "/bin/cat > '" << (seen_.path() / (name + ".in")).string() << "'\n";
    out << "exit " << status << "\n";
    out.close();
    ::chmod(path.c_str(), 0755);
  }
  bool ran(const std::string& name) const { return fs::exists(seen_.path() / (name + ".args")); }
  std::string input(const std::string& name) const { return read_all(seen_.path() / (name + ".in")); }
  std::string args(const std::string& name) const { return read_all(seen_.path() / (name + ".args")); }

  melvok_test::TempDir bin_, seen_;
  EnvSet path_{"PATH", bin_.path().string()};
};

TEST_F(Clipboard, ProgramsInTurn) {
  struct Case {
    const char* what;
    std::optional<std::string> wayland;
    std::optional<int> wl_copy, xclip;  // exit status of each program present
    std::string want_ran;               // "wl-copy", "xclip" or "" (nothing took it)
    std::string want;                   // "" for null, else the word
  };
  const std::vector<Case> cases = {
      {"Wayland with wl-copy", "wayland-0", 0, 0, "wl-copy", ""},
      {"Wayland named empty still counts", "", 0, 0, "wl-copy", ""},
      {"Wayland without wl-copy", "wayland-0", std::nullopt, 0, "xclip", ""},
      {"Wayland with a failing wl-copy", "wayland-0", 1, 0, "xclip", ""},
      {"X11 only", std::nullopt, 0, 0, "xclip", ""},
      {"neither works", "wayland-0", 1, 2, "", "could_not_copy"},
      {"no program at all", std::nullopt, std::nullopt, std::nullopt, "", "could_not_copy"},
  };
  for (const Case& c : cases) {
    for (const char* name : {"wl-copy", "xclip"}) {
      fs::remove(bin_.path() / name);
      fs::remove(seen_.path() / (std::string(name) + ".args"));
      fs::remove(seen_.path() / (std::string(name) + ".in"));
    }
    if (c.wl_copy) program("wl-copy", *c.wl_copy);
    if (c.xclip) program("xclip", *c.xclip);
    const EnvSet wayland("WAYLAND_DISPLAY", c.wayland);
    const auto copied = md::files::copy_text("Grüße, 'quoted' $HOME");
    EXPECT_EQ(copied ? std::string() : copied.error(), c.want) << c.what;
    if (!c.want_ran.empty()) {
      EXPECT_EQ(input(c.want_ran), "Grüße, 'quoted' $HOME") << c.what;
      EXPECT_EQ(args(c.want_ran), c.want_ran == "wl-copy" ? "--type\ntext/plain;charset=utf-8\n"
                                                          : "-selection\nclipboard\n-in\n")
          << c.what;
    }
    if (!c.wayland) {
      EXPECT_FALSE(ran("wl-copy")) << c.what;
    }
  }
}

TEST_F(Clipboard, TheLengthBound) {
  program("xclip", 0);
  const EnvSet wayland("WAYLAND_DISPLAY", std::nullopt);
  EXPECT_TRUE(md::files::copy_text(""));
  EXPECT_EQ(input("xclip"), "");
  const std::string most(md::files::kClipboardMostBytes, 'a');
  EXPECT_TRUE(md::files::copy_text(most));
  EXPECT_TRUE(input("xclip") == most);
  fs::remove(seen_.path() / "xclip.args");
  EXPECT_EQ(md::files::copy_text(most + "a").error(), "too_long");
  EXPECT_FALSE(ran("xclip")) << "no program starts for a text that is too long";
}

// A program that quits without reading its input fails the run once the input is more than the
// pipe holds; the broken pipe does not end this process.
TEST_F(Clipboard, AProgramThatReadsNothing) {
  program("quitter", 0, false);
  EXPECT_FALSE(md::files::program_run({"quitter"}, std::string(1 << 20, 'b')));
  EXPECT_TRUE(md::files::program_run({"quitter"}, std::nullopt));
  EXPECT_FALSE(md::files::program_run({"no-such-program"}, std::string("x")));
}

// The real xclip on the test desktop's X server: the text can be read back from the clipboard.
TEST(ClipboardReal, CopiesThroughXclip) {
  if (std::getenv("DISPLAY") == nullptr || !fs::exists("/usr/bin/xclip")) GTEST_SKIP() << "no X server or xclip";
  const EnvSet wayland("WAYLAND_DISPLAY", "melvok-no-such-display");
  const EnvSet path("PATH", "/usr/bin:/bin");
  // Under this name no Wayland compositor answers, so wl-copy (when installed) fails and xclip
  // takes the text.
  const std::string text = "copied from the test " + std::to_string(::getpid());
  ASSERT_TRUE(md::files::copy_text(text));
  melvok_test::TempDir dir;
  const fs::path out = dir.path() / "out";
  ASSERT_TRUE(md::files::program_run({"/bin/sh", "-c", "xclip -o -selection clipboard > '" + out.string() + "'"},
                                     std::nullopt));
  EXPECT_EQ(read_all(out), text);
}

}  // namespace
