#pragma once
// What the live line does with each received text frame: the greeting's service time and the
// saved offset (`server_clock`), the first frame of a connection, the kinds that only wake the
// sync, and the handling of every other kind in the live state.
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "live/live.hpp"

namespace melvok_desktop {
struct Ports;
}

namespace melvok_desktop::live {

// Largest accepted difference between the service's time and ours (7 days), inclusive.
inline constexpr std::int64_t kClockOffsetMax = 604'800'000;
// The file is written again when the offset moved this much, or the last write is older.
inline constexpr std::int64_t kClockRewriteShift = 1'000;
inline constexpr std::int64_t kClockRewriteAge = 3'600'000;

// The local wall clock in Unix ms (0 before 1970), without the service offset.
std::int64_t wall_now_ms();

// Handles one received text frame, in arrival order, on the connection's task. Of `ports`
// it calls `link_notice` and `recent_touch` (when they are there).
void live_text_receive(Live& live, const Ports& ports, std::string_view text);

// Handles a frame of any kind but the greeting, "envelope" and "call", which arrived at `at`
// (local wall-clock Unix ms). No error leaves it.
void live_frame_handle(Live& live, const Ports& ports, std::string_view text, std::int64_t at);
// The same for a frame already parsed (a discarded value when it was not JSON).
void live_frame_handle_value(Live& live, const Ports& ports, const nlohmann::json& frame, std::int64_t at);

// Whether an accepted greeting set the offset in this run.
bool clock_known();
// Raised once per run together with `clock_known`; each take clears its flag.
bool clock_fix_history_take();
bool clock_fix_settings_take();

// The `server_clock` text: the offset, one blank, the time of the write.
std::string server_clock_text(std::int64_t offset, std::int64_t saved_at);

namespace test_hooks {
// Forgets `clock_known` and lowers both fix flags.
void clock_flags_reset();
}  // namespace test_hooks

}  // namespace melvok_desktop::live
