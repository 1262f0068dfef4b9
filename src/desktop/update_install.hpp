#pragma once
// Installing the offered update: the package downloaded into the update cache with its
// length capped and its SHA-256 taken on the way, its control fields and package signature
// checked, then installed through the system's privilege prompt and the install helper, the
// installed version confirmed, and the program restarted by a small shell loop.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/desktop_commands.hpp"
#include "desktop/update_check.hpp"
#include "desktop/update_env.hpp"

namespace melvok_desktop::desktop {

// The relaunch: waits while the process `$1` lives (at most 75 rounds of 0.2 s), then becomes
// the program `$0`.
inline constexpr std::string_view kRelaunchScript =
    "n=0; while kill -0 \"$1\" 2>/dev/null && [ \"$n\" -lt 75 ]; do sleep 0.2; n=$((n+1)); done; exec \"$0\"";

// The pieces the download is read in.
inline constexpr std::size_t kDownloadPiece = 262'144;

// The package's name in its download folder.
std::string package_file_name(std::uint32_t build);
// The version the package must carry: "<version>+<build>".
std::string package_version(const UpdateOffer& offer);

// The download, the checks and the install of `offer` into `folder` (which exists); moves the
// progress through 1, 2, 4 and 3. None on success, else the error word.
std::optional<std::string> update_fetch_and_install(const UpdateEnv& env, const UpdateOffer& offer,
                                                    const std::filesystem::path& folder, UpdateProgress& progress);

// The whole install of the offer in `offered`, ending in the relaunch: none once the program
// is quitting, else the error word.
std::optional<std::string> update_install(const UpdateEnv& env, Offered& offered);

}  // namespace melvok_desktop::desktop
