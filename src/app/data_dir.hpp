#pragma once
#include <filesystem>

#include "base/result.hpp"

namespace melvok_desktop {

inline constexpr const char* kAppIdentifier = "com.melvok.desktop";

// The program's data directory: `com.melvok.desktop` inside XDG_DATA_HOME when that is an
// absolute path, else inside `.local/share` of the home directory. Resolving is cheap; callers
// resolve it wherever they need it.
Result<std::filesystem::path> data_dir();

}  // namespace melvok_desktop
