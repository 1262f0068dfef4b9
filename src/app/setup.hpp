#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace melvok_desktop {
namespace shell {
class App;
}

// The offset that a `server_clock` text gives at wall time `now_ms` (0 when unusable).
std::int64_t server_clock_offset(std::string_view text, std::int64_t now_ms);

// True when the key store holds "storage-key" and "session" but local files are gone.
bool local_data_lost(const std::filesystem::path& dir, const std::string& context);

namespace lock {
struct LockFields;
}
// The app lock's first value from the settings and whether a lock code is stored.
lock::LockFields lock_first_value(bool lock_on, std::uint64_t lock_after, bool code_present);

bool hidden_arg(const std::vector<std::string>& args);

// The one step run on the main loop's first turn.
Status setup_hook(shell::App& app);

}  // namespace melvok_desktop
