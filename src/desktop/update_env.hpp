#pragma once
// What the self-update works against: the update base and the two public keys the build
// fixed, how child programs run, the running program's own path, and the application's
// quit. The program makes one from the build's settings and the fixed system paths below;
// only tests make others, to run the update against their own service, keys and programs.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace melvok_desktop::desktop {

// The system programs the update uses; nothing at run time changes them.
inline constexpr std::string_view kPkexecPath = "/usr/bin/pkexec";
inline constexpr std::string_view kInstallHelperPath = "/usr/lib/melvok/install-update";
inline constexpr std::string_view kDpkgDebPath = "/usr/bin/dpkg-deb";
inline constexpr std::string_view kDpkgQueryPath = "/usr/bin/dpkg-query";
inline constexpr std::string_view kShellPath = "/bin/sh";
// Where the package installs the program.
inline constexpr std::string_view kInstalledProgram = "/usr/bin/melvok";

// How a child program ended.
struct ChildRun {
  bool started = false;   // false: it could not be started
  bool signalled = false; // it ended by a signal
  int status = 0;         // its exit status when it exited
  std::string out;        // its standard output, when asked to capture it
};

// The once-a-process answer of `installed_path`, shared by the copies of one environment.
struct InstalledOnce {
  std::once_flag once;
  std::optional<std::string> path;
};

struct UpdateEnv {
  std::string base;                       // the update base, ending in "desktop/"
  std::vector<std::string> manifest_keys; // Base64 texts of the manifest keys
  std::string package_key;                // Base64 text of the package key
  // Runs `argv` (argv[0] the program's path) with standard input and error null, and standard
  // output captured when `capture` (else null), waiting for its end.
  std::function<ChildRun(const std::vector<std::string>& argv, bool capture)> run;
  // Starts `argv` detached with all three standard streams null; false when it could not.
  std::function<bool(const std::vector<std::string>& argv)> start;
  // The running program's canonical path.
  std::function<Result<std::filesystem::path>()> own_program;
  // Whether a file is present at the path.
  std::function<bool(const std::filesystem::path&)> exists;
  // Ends a running call; marks the program as quitting and asks the application to exit with 0.
  std::function<void()> end_calls;
  std::function<void()> quit;
  std::shared_ptr<InstalledOnce> installed = std::make_shared<InstalledOnce>();
};

// The program's environment: the build's base and keys, child programs started directly by
// argv, its own path from the system. `end_calls` and `quit` are left for the caller to fill.
// One per process (its `installed_path` answer is shared).
const UpdateEnv& update_env_system();

// Runs a program directly by argv (never through a shell), as `UpdateEnv::run` does.
ChildRun child_run(const std::vector<std::string>& argv, bool capture);
// Starts a program detached, as `UpdateEnv::start` does; a thread reaps it when it ends.
bool child_start_detached(const std::vector<std::string>& argv);

}  // namespace melvok_desktop::desktop
