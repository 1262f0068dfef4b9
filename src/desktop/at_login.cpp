/*
 * Writes or removes the program's autostart entry, finds files installed beside the program and
 * waits for child programs to end. Turning the entry on joins three steps: `autostart_path` picks
 * the file, `own_program_path` reads the running program's path from /proc, and `autostart_entry`
 * builds the text around it. The same program path is the starting point for `bundle_path`.
 */
#include "desktop/at_login.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "base/atomic_write.hpp"
#include "base/data_layout.hpp"
#include "base/utf8.hpp"

namespace melvok_desktop::desktop {
namespace fs = std::filesystem;

namespace {

// The path between the Exec line's double quotes: read as UTF-8 (each byte that is not part of
// a character becomes U+FFFD), every backslash doubled, then every double quote escaped.
std::string exec_quoted(std::string_view program) {
  std::string text;
  for (std::size_t i = 0; i < program.size();) {
    if (auto c = utf8::next(program, i)) {
      utf8::append(text, *c);
    } else {
      utf8::append(text, U'\uFFFD');
      ++i;
    }
  }
  // Backslashes go first: were the quotes escaped before, the backslash put in front of each would
  // be doubled too. The path /a"b\c becomes /a"b\\c here and /a\"b\\c after the second pass.
  std::string doubled;
  for (char c : text) {
    if (c == '\\') doubled += '\\';
    doubled += c;
  }
  std::string quoted;
  for (char c : doubled) {
    if (c == '"') quoted += '\\';
    quoted += c;
  }
  return quoted;
}

void close_if_open(int fd) {
  if (fd >= 0) ::close(fd);
}

}  // namespace

std::optional<fs::path> autostart_path() {
  fs::path base;
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  // A variable that is set but empty counts as unset, so an empty XDG_CONFIG_HOME falls through to
  // HOME.
  if (config != nullptr && *config != '\0') {
    base = config;
  } else if (home != nullptr && *home != '\0') {
    base = fs::path(home) / ".config";
  } else {
    return std::nullopt;
  }
  const std::string id = kAppIdentifier;
  // One identifier has a short file name; another, say org.example.app, gives
  // org.example.app.desktop, so programs with different identifiers keep separate entries.
  const std::string file = id == "com.melvok.desktop" ? "melvok.desktop" : id + ".desktop";
  return base / "autostart" / file;
}

std::string autostart_entry(std::string_view program) {
  std::string text;
  text += "[Desktop Entry]\n";
  text += "Type=Application\n";
  text += "Name=Melvok\n";
  text += "Exec=\"" + exec_quoted(program) + "\" --hidden\n";
  text += "Icon=melvok\n";
  text += "Terminal=false\n";
  text += "X-GNOME-Autostart-enabled=true\n";
  return text;
}

Status at_login_set(bool on) {
  const auto path = autostart_path();
  if (!path) return fail("no home folder");
  std::error_code ec;
  if (!on) {
    // `remove` also returns false for a file that was not there, but then leaves the error code
    // clear, so both are tested.
    if (!fs::remove(*path, ec) && ec) return fail(ec.message());
    return {};
  }
  auto program = own_program_path();
  if (!program) return fail(program.error());
  // Missing folders get 0777 before the process mask, as a plain mkdir would.
  fs::create_directories(path->parent_path(), ec);
  // The code is tested and not the return value, which is false as well when the folders already
  // exist.
  if (ec) return fail(ec.message());
  const std::string entry = autostart_entry(program->native());
  if (const auto written = atomic_write(*path, entry)) return fail(written.message());
  return {};
}

Result<fs::path> own_program_path() {
  std::error_code ec;
  auto path = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(ec.message());
  return path;
}

std::optional<fs::path> bundle_path_below(const fs::path& program, const fs::path& relative) {
  if (!program.has_parent_path()) return std::nullopt;
  const auto folder = program.parent_path();
  // The parent of "/" is "/" itself, so the root needs its own test. /opt/app/bin/prog leads to
  // /opt/app, while /prog has no folder two levels up and gives none.
  if (!folder.has_parent_path() || folder == folder.root_path()) return std::nullopt;
  const auto path = folder.parent_path() / relative;
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  return path;
}

std::optional<fs::path> bundle_path(const fs::path& relative) {
  auto program = own_program_path();
  if (!program) return std::nullopt;
  return bundle_path_below(*program, relative);
}

void child_reap(Child child) {
  // Closed before the wait: a child that reads its input to the end would otherwise not finish,
  // and the wait would not return.
  close_if_open(child.in);
  // `waitpid` with -1 waits for any child and could take the result of an unrelated one.
  if (child.pid > 0) {
    int status = 0;
    while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  close_if_open(child.out);
  close_if_open(child.err);
}

}  // namespace melvok_desktop::desktop
