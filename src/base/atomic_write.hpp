#pragma once
// The one way this program replaces a whole file: write a private temporary file beside it,
// flush it, rename it over the old one and flush the folder, so a reader (or a crash, or a
// power loss) sees either the whole old file or the whole new one.
//
// The temporary file is `<stem>.<unique>.part` in the same folder ("settings.json" goes
// through "settings.<unique>.part"): made with O_CREAT|O_EXCL|O_NOFOLLOW and mode 0600, its
// unique part never reused, removed again when the write fails. A writer killed midway leaves
// its temporary file behind; `atomic_write_sweep` removes such files at start-up.
#include <filesystem>
#include <string_view>
#include <system_error>

namespace melvok_desktop {

// Writes `bytes` to `path` (mode 0600). Missing parent folders are made with mode 0700.
// An empty error code on success, else the system's error.
std::error_code atomic_write(const std::filesystem::path& path, std::string_view bytes);

// The temporary name that the next write of `path` by this process would use.
std::filesystem::path atomic_write_temporary_path(const std::filesystem::path& path);

// Removes every regular file named `*.part` directly in `folder` (never following a link);
// the number removed. Call it only while no writer of this program runs there.
std::size_t atomic_write_sweep(const std::filesystem::path& folder);

// Makes `folder` and its missing parents with mode 0700, whatever the umask. A folder
// that already exists keeps its mode.
std::error_code make_private_folders(const std::filesystem::path& folder);

}  // namespace melvok_desktop
