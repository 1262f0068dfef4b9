#pragma once
// install-update: the privileged end of the self-update, run by pkexec as
//   /usr/lib/melvok/install-update PACKAGE BUILD VERSION SHA256 PKGSIG
// It checks the shapes of its arguments, copies the package (opened without following a
// link, a regular file) into a fresh folder only root can write, checks on that copy the
// size, SHA-256, package signature against the built-in package key, the control fields and
// that the build is newer than the installed one, then runs `dpkg -i` on the copy. It never
// ends with 126 or 127 itself: pkexec answers those for a refused authentication.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace melvok_desktop::install_update {

// How the helper ended.
enum class Exit : int {
  installed = 0,
  failed = 1,          // the work folder, the copy or a package tool could not be used
  bad_arguments = 2,   // wrong count or shape of the arguments
  bad_file = 3,        // missing, a link, not a regular file, empty or too large
  mismatch = 4,        // digest, package signature or control fields differ
  not_newer = 5,       // the installed build is as new or newer (or unreadable)
  install_failed = 6,  // dpkg -i failed
};

// The largest package taken: 400 MiB.
inline constexpr std::uint64_t kPackageLimit = 419430400;

// Where the helper works and what it runs. The shipped program uses `installed_setup()` and
// nothing else; other values are only ever made by the tests.
struct Setup {
  std::filesystem::path work_root;  // made 0700 when missing; must be the helper's own, not writable by others
  std::string dpkg;
  std::string dpkg_deb;
  std::string dpkg_query;
  std::string package_key;  // 44-character Base64 Ed25519 public key
};

// /var/cache/melvok, the system's dpkg tools and the package key the build fixed.
Setup installed_setup();

// Runs the whole helper on its arguments (program name left out).
Exit install_update_run(std::span<const std::string> args, const Setup& setup);

// The value of `name` in `dpkg-deb -f` output: the rest of the one line that begins with
// "<name>:", trimmed; empty when no line or two lines name it.
std::string control_field(std::string_view output, std::string_view name);

}  // namespace melvok_desktop::install_update
