#pragma once
// Sharing this computer's screen in the running call. Turning it on starts the screen helper,
// which lets the person pick a screen or a window; once something is picked a screen track is
// published in the call's room and fed by the capture thread (calls/screen_capture.hpp).
// Turning it off, or starting a new share, ends the current one: its helper is stopped and its
// track unpublished.
#include <filesystem>
#include <optional>

#include "base/result.hpp"
#include "calls/calls.hpp"

namespace melvok_desktop::calls {

// The screen track's publication: at most 2.5 Mbit/s and 15 pictures a second.
inline constexpr std::uint32_t kScreenMaxBitrate = 2'500'000;
inline constexpr double kScreenMaxFramerate = 15.0;

// The source's size for a picked size: each side raised to 2 below 3, lowered to 4096 above,
// then rounded down to an even number.
struct ShareSize {
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  bool operator==(const ShareSize&) const = default;
};
ShareSize share_source_size(std::uint32_t width, std::uint32_t height);

// Turns the share on or off: true when a share started, false when nothing was started (off,
// or the person picked nothing); else "share_choosing", "no_call", "not_connected",
// "share_unavailable", "share_failed" or the room's refusal of the publication. Blocks until
// the person has picked: run it on the blocking pool or a thread of its own.
Result<bool> share_set(const Calls& calls, bool on);
// The same with the helper program given (none: it is not installed). `share_set` finds it
// beside the program ("Helpers/melvok-screen").
Result<bool> share_set_with(const Calls& calls, bool on, const std::optional<std::filesystem::path>& helper);

}  // namespace melvok_desktop::calls
