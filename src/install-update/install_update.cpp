/*
 * Installs a package only after a private copy of it has passed each check. install_update_run
 * rejects badly shaped arguments, opens the given file once, copies it into a fresh WorkFolder
 * while hashing it, and then judges the copy: digest, signature, control fields, and its build
 * against the installed one. The order matters: dpkg-deb parses the copy only after the signature
 * has verified, and dpkg -i comes last. The tools go through run, which tells a failed start from
 * a failed exit so that the caller can choose the Exit value.
 */
#include "install-update/install_update.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>
#include <vector>

#include "desktop/update_built.hpp"
#include "desktop/update_sign.hpp"

namespace melvok_desktop::install_update {
namespace {

namespace fs = std::filesystem;

// What the package tools read from the outside: a fixed search path and the C locale.
constexpr const char* kChildEnvironment[] = {"PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
                                             "LC_ALL=C", nullptr};
// The most output of a query tool that is read.
constexpr std::size_t kOutputLimit = 65536;

void say(const std::string& text) { std::fprintf(stderr, "install-update: %s\n", text.c_str()); }

// Owns one descriptor. Copying is deleted because two owners would close the same number twice,
// the second time perhaps hitting a descriptor opened since.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// ---- argument shapes ----

using desktop::build_read;

// A Debian upstream version: a digit first, then letters, digits and . + ~ : -.
bool version_shape(std::string_view text) {
  // The empty test must come first, as text[0] is read right after it. "1.4.2" passes, "v1.4.2"
  // fails on its first character.
  if (text.empty() || text.size() > 128 || text[0] < '0' || text[0] > '9') return false;
  for (char c : text) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
                    c == '+' || c == '~' || c == ':' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Lower case only, because the digest is later compared as text with the output of hex, which
// writes lower-case digits.
bool sha256_shape(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string trim(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// ---- child programs, by argument vector ----

struct Ran {
  // False after a failed pipe, fork, exec or wait; the other members mean something only when it
  // is true.
  bool started = false;
  bool exited = false;  // ended normally (not by a signal)
  int status = 0;
  std::string output;
};

// Runs `argv` with standard input from /dev/null; captures its standard output (up to the
// limit, the rest drained) when `capture`, else leaves it on this process's.
Ran run(const std::vector<std::string>& argv, bool capture) {
  Ran ran;
  Fd out_read, out_write, fail_read, fail_write;
  int pipe_fds[2];
  if (capture) {
    // Close-on-exec keeps these ends out of the started program; dup2 in the child clears the flag
    // on the duplicate at descriptor 1, the one meant to survive.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return ran;
    out_read.fd = pipe_fds[0];
    out_write.fd = pipe_fds[1];
  }
  // Tells the parent the child's exec failed: closed unread when exec succeeds.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return ran;
  fail_read.fd = pipe_fds[0];
  fail_write.fd = pipe_fds[1];

  // Built before the fork, so the child has nothing to allocate. The pointers stay valid because
  // argv outlives the call.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) return ran;
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0 || ::dup2(null, 0) < 0) ::_exit(1);
    if (capture && ::dup2(out_write.fd, 1) < 0) ::_exit(1);
    ::execve(args[0], args.data(), const_cast<char* const*>(kChildEnvironment));
    // Reached only when execve failed, as a successful one does not return. errno is saved first
    // because the write may change it.
    const int e = errno;
    ssize_t ignored = ::write(fail_write.fd, &e, sizeof e);
    (void)ignored;
    ::_exit(1);
  }
  // The parent must drop its own write ends before reading: while one is open, read would wait for
  // an end of file that never comes.
  fail_write.reset();
  out_write.reset();
  if (capture) {
    char buffer[16384];
    for (;;) {
      const ssize_t n = ::read(out_read.fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      // room falls to 0 once the limit is held, yet the loop reads on so that the program does not
      // block on a full pipe. With 60000 bytes held and 16384 read, room is 5536 and only that
      // many are appended.
      const std::size_t room = kOutputLimit - std::min(kOutputLimit, ran.output.size());
      ran.output.append(buffer, std::min(room, static_cast<std::size_t>(n)));
    }
  }
  int exec_errno = 0;
  ssize_t got;
  // Waits until exec closes the child's end, which gives 0 bytes, or the child writes its errno,
  // which gives a whole int.
  while ((got = ::read(fail_read.fd, &exec_errno, sizeof exec_errno)) < 0 && errno == EINTR) {
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return ran;
  }
  if (got == static_cast<ssize_t>(sizeof exec_errno)) return ran;  // never started
  ran.started = true;
  ran.exited = WIFEXITED(status);
  ran.status = ran.exited ? WEXITSTATUS(status) : -1;
  return ran;
}

// ---- the root-only copy ----

// A fresh folder below `root` that only this user can reach, removed with its contents when
// dropped.
class WorkFolder {
 public:
  ~WorkFolder() {
    // An empty path_ means that make created no folder. The error_code form keeps file system
    // errors from being thrown out of the destructor.
    if (!path_.empty()) {
      std::error_code ec;
      fs::remove_all(path_, ec);
    }
  }
  bool make(const fs::path& root) {
    // An existing root is accepted here and judged by the lstat below. Only the last component is
    // created, so a missing parent is a failure.
    if (::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) {
      say("cannot make " + root.string() + ": " + std::strerror(errno));
      return false;
    }
    struct stat st {};
    // lstat does not follow a link, so a link at root fails the folder test even when it points to
    // one. Mode 0755 passes, 0775 does not.
    if (::lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
      say(root.string() + " is not a folder that only this user can write");
      return false;
    }
    std::string pattern = (root / "install-XXXXXX").string();
    // mkdtemp replaces the six X in place, so pattern holds the real name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
      say("cannot make a folder in " + root.string() + ": " + std::strerror(errno));
      return false;
    }
    path_ = pattern;
    return true;
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string hex(const unsigned char* bytes, std::size_t size) {
  // sodium_bin2hex also writes a terminating zero, which pop_back removes: 32 bytes need 65
  // characters and give 64 digits.
  std::string out(size * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), bytes, size);
  out.pop_back();
  return out;
}

// Copies the open package into `target` (a new file) and answers the copy's SHA-256; at most
// one byte beyond the limit is ever read.
struct Copied {
  // Here installed only means that the copy went well; the caller goes on with no other value.
  Exit exit = Exit::installed;
  std::uint64_t size = 0;
  std::string sha256;
};
Copied copy_package(int from, const fs::path& target) {
  Copied copied;
  Fd to(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (to.fd < 0) {
    say("cannot make the copy: " + std::string(std::strerror(errno)));
    copied.exit = Exit::failed;
    return copied;
  }
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  std::vector<unsigned char> buffer(262144);
  for (;;) {
    // The one byte above the limit tells a file of exactly kPackageLimit bytes from a longer one.
    // size is at most the limit here, so room is at least 1 and a read of 0 means end of file.
    const std::uint64_t room = kPackageLimit + 1 - copied.size;
    const ssize_t n = ::read(from, buffer.data(), static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), room)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      say("cannot read the package: " + std::string(std::strerror(errno)));
      copied.exit = Exit::bad_file;
      return copied;
    }
    if (n == 0) break;
    copied.size += static_cast<std::uint64_t>(n);
    if (copied.size > kPackageLimit) {
      say("the package is larger than 400 MiB");
      copied.exit = Exit::bad_file;
      return copied;
    }
    // The digest is taken from the same buffer that is written below, so it describes the copy and
    // not a second read of the source.
    crypto_hash_sha256_update(&state, buffer.data(), static_cast<unsigned long long>(n));
    std::size_t done = 0;
    // write may take fewer bytes than asked; done marks where the next call goes on.
    while (done < static_cast<std::size_t>(n)) {
      const ssize_t w = ::write(to.fd, buffer.data() + done, static_cast<std::size_t>(n) - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        say("cannot write the copy: " + std::string(std::strerror(errno)));
        copied.exit = Exit::failed;
        return copied;
      }
      done += static_cast<std::size_t>(w);
    }
  }
  if (::fsync(to.fd) != 0 || ::close(to.fd) != 0) {
    to.fd = -1;
    say("cannot write the copy: " + std::string(std::strerror(errno)));
    copied.exit = Exit::failed;
    return copied;
  }
  // The number is already closed; without this the destructor would close it again.
  to.fd = -1;
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  copied.sha256 = hex(digest, sizeof digest);
  return copied;
}

// The build of an installed version "<version>+<build>".
std::optional<std::uint32_t> installed_build(std::string_view version) {
  // The last plus counts, since the version may hold one itself: "1.2+rc1+57" gives the text "57".
  const auto plus = version.rfind('+');
  if (plus == std::string_view::npos) return std::nullopt;
  return build_read(version.substr(plus + 1));
}

}  // namespace

Setup installed_setup() {
  // The tool paths are absolute because execve does not search PATH.
  return {"/var/cache/melvok", "/usr/bin/dpkg", "/usr/bin/dpkg-deb", "/usr/bin/dpkg-query",
          std::string(desktop::update_built().package_key)};
}

std::string control_field(std::string_view output, std::string_view name) {
  std::string value;
  // Counting the matches instead of stopping at the first lets a repeated field end as an empty
  // value, which the comparisons in install_update_run refuse.
  int found = 0;
  while (!output.empty()) {
    const auto end = output.find('\n');
    const std::string_view line = output.substr(0, end);
    // Without a newline end is npos, and npos + 1 would wrap to 0 and read the same text for ever;
    // the rest is therefore set empty.
    output = end == std::string_view::npos ? std::string_view{} : output.substr(end + 1);
    // The colon must follow at once, so "Version" does not match "Version-Extra: 1". The size test
    // keeps the index in range.
    if (line.size() > name.size() && line.substr(0, name.size()) == name && line[name.size()] == ':') {
      ++found;
      value = trim(line.substr(name.size() + 1));
    }
  }
  return found == 1 ? value : std::string();
}

Exit install_update_run(std::span<const std::string> args, const Setup& setup) {
  // Comes before any hashing or verifying. A library already started answers 1, so only negative
  // values are failures.
  if (sodium_init() < 0) {
    say("libsodium did not start");
    return Exit::failed;
  }
  if (args.size() != 5) {
    say("usage: install-update PACKAGE BUILD VERSION SHA256 PKGSIG");
    return Exit::bad_arguments;
  }
  const fs::path package = args[0];
  const auto build = build_read(args[1]);
  const std::string& version = args[2];
  const std::string& sha256 = args[3];
  const auto signature = desktop::base64_decode_strict(args[4]);
  if (!package.is_absolute() || args[0].size() > 4096 || package.filename().empty()) {
    say("PACKAGE must be an absolute file path");
    return Exit::bad_arguments;
  }
  if (!build) {
    say("BUILD must be a decimal build number");
    return Exit::bad_arguments;
  }
  if (!version_shape(version)) {
    say("VERSION is not a package version");
    return Exit::bad_arguments;
  }
  if (!sha256_shape(sha256)) {
    say("SHA256 must be 64 lower-case hexadecimal digits");
    return Exit::bad_arguments;
  }
  if (!signature || signature->size() != 64) {
    say("PKGSIG must be the Base64 of a 64-byte signature");
    return Exit::bad_arguments;
  }

  // The file as given: never through a link, never anything but a regular file (a FIFO must
  // not block the open).
  Fd given(::open(package.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (given.fd < 0) {
    say("cannot open " + package.string() + ": " + std::strerror(errno));
    return Exit::bad_file;
  }
  struct stat st {};
  if (::fstat(given.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    say(package.string() + " is not a regular file");
    return Exit::bad_file;
  }
  // Spares copying a file that is plainly unfit. Its size can still change afterwards, so
  // copy_package counts for itself.
  if (st.st_size <= 0 || static_cast<std::uint64_t>(st.st_size) > kPackageLimit) {
    say(package.string() + " is empty or larger than 400 MiB");
    return Exit::bad_file;
  }
  ::fcntl(given.fd, F_SETFL, ::fcntl(given.fd, F_GETFL) & ~O_NONBLOCK);

  // Everything below looks at the copy only, which no one but root can change.
  WorkFolder work;
  if (!work.make(setup.work_root)) return Exit::failed;
  // The name is built from the parsed number, so the caller's path does not reach the tools'
  // command lines.
  const fs::path copy = work.path() / ("Melvok-" + std::to_string(*build) + "-amd64.deb");
  const Copied copied = copy_package(given.fd, copy);
  given.reset();
  if (copied.exit != Exit::installed) return copied.exit;
  if (copied.size == 0) {
    say("the package is empty");
    return Exit::bad_file;
  }
  // The signed message below is built from the sha256 argument; this equality is what ties the
  // signature to the copied bytes.
  if (copied.sha256 != sha256) {
    say("the package's SHA-256 differs from the one given");
    return Exit::mismatch;
  }
  const auto key = desktop::public_key_read(setup.package_key);
  if (!key) {
    say("this build has no package key");
    return Exit::mismatch;
  }
  if (!desktop::signature_verifies(*key, desktop::package_signed_message(*build, version, sha256), *signature)) {
    say("the package signature does not verify");
    return Exit::mismatch;
  }

  const Ran fields = run({setup.dpkg_deb, "-f", copy.string(), "Package", "Version", "Architecture"}, true);
  if (!fields.started || !fields.exited || fields.status != 0) {
    say("dpkg-deb could not read the package's control fields");
    // A tool that ran and refused the file speaks against the package; one that did not start
    // speaks against the system.
    return fields.started ? Exit::mismatch : Exit::failed;
  }
  // VERSION 1.4.2 with BUILD 57 must be found in the package as 1.4.2+57.
  const std::string expected_version = version + "+" + std::to_string(*build);
  if (control_field(fields.output, "Package") != "melvok" ||
      control_field(fields.output, "Version") != expected_version ||
      control_field(fields.output, "Architecture") != "amd64") {
    say("the package is not melvok " + expected_version + " for amd64");
    return Exit::mismatch;
  }

  const Ran installed = run({setup.dpkg_query, "-W", "-f=${Version}", "melvok"}, true);
  if (!installed.started) {
    say("dpkg-query could not be started");
    return Exit::failed;
  }
  // A failed query or a version without a readable build gives no number, which ends in not_newer
  // and is not taken as build 0.
  const auto installed_at = installed.exited && installed.status == 0 ? installed_build(trim(installed.output))
                                                                       : std::nullopt;
  if (!installed_at) {
    say("the installed melvok's build is unknown");
    return Exit::not_newer;
  }
  // An equal build is refused too: with 57 installed, 58 is the lowest that passes.
  if (*build <= *installed_at) {
    say("build " + std::to_string(*build) + " is not newer than the installed " + std::to_string(*installed_at));
    return Exit::not_newer;
  }

  // work is dropped only on return, so the copy exists for as long as dpkg runs.
  const Ran dpkg = run({setup.dpkg, "-i", copy.string()}, false);
  if (!dpkg.started) {
    say("dpkg could not be started");
    return Exit::failed;
  }
  if (!dpkg.exited || dpkg.status != 0) {
    say("dpkg -i failed");
    return Exit::install_failed;
  }
  return Exit::installed;
}

}  // namespace melvok_desktop::install_update
