#pragma once
// The one way this program replaces a whole file: write a private temporary file beside it,
// flush it to the disk and rename it over the old one, so a reader (or a crash) sees either
// the whole old file or the whole new one.
#include <filesystem>
#include <string_view>

#include "base/result.hpp"

namespace melvok_desktop::service {

// Writes `bytes` to `path` (mode 0600). Missing parent folders are made (0777 less the
// umask). The temporary file is named after the path with its extension replaced by a
// unique part and "part" ("settings.json" goes through "settings.<unique>.part"), so two
// writers never share one; it is removed again when the write fails. The error is the
// system's text for the failure.
Status file_write_atomic(const std::filesystem::path& path, std::string_view bytes);

// The temporary name that the next write of `path` by this process would use.
std::filesystem::path file_write_temporary_path(const std::filesystem::path& path);

}  // namespace melvok_desktop::service
