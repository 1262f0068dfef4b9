#pragma once
// Where the program lives: its start-at-login entry in the desktop's autostart folder, the
// helpers and resources installed beside it, and the reaping of programs it starts detached.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace melvok_desktop::desktop {

// The start-at-login entry's path: "autostart" below XDG_CONFIG_HOME (when set and not empty)
// or below HOME/.config; none when neither names a folder.
std::optional<std::filesystem::path> autostart_path();

// The entry's whole text for the program at `program` (its bytes read as UTF-8).
std::string autostart_entry(std::string_view program);

// On writes the entry for this program (replacing an older one); off removes it, an absent
// entry counting as removed. The failure's text otherwise.
Status at_login_set(bool on);

// This program's own file, as the system reports it for the running process.
Result<std::filesystem::path> own_program_path();

// A helper or resource installed beside this program: `relative` below the folder two levels
// above it, only when that names a regular file (links followed).
std::optional<std::filesystem::path> bundle_path(const std::filesystem::path& relative);
// The same for a program at `program`.
std::optional<std::filesystem::path> bundle_path_below(const std::filesystem::path& program,
                                                       const std::filesystem::path& relative);

// A program started detached, with the handles this process still holds to it (-1: none).
struct Child {
  pid_t pid = -1;
  int in = -1;
  int out = -1;
  int err = -1;
};

// Closes the child's input, waits for it to end (its result dropped) and closes its other
// handles, so that it never lingers as a finished child. The body of a thread of its own.
void child_reap(Child child);

}  // namespace melvok_desktop::desktop
