#pragma once
// The call's session: the task that carries one call's media from the room pass until the
// room is left, and the microphone switch that commands and the walkie-talkie share.
#include <cstdint>
#include <memory>
#include <string>

#include "calls/calls.hpp"
#include "calls/room_pass.hpp"
#include "rtc/rtc.hpp"

namespace melvok_desktop::calls {

// Starts the session of the call with this serial on the runtime and detaches it.
void call_session_spawn(const Calls& calls, std::uint64_t serial, const RoomPass& pass, std::string own_id);
// Mutes or unmutes a local microphone track; while muted it sends nothing and the room says so.
void track_set_muted(rtc::LocalAudioTrack& track, bool muted);
// Makes the process's warm connection when `Calls` has none yet; false when it cannot be made.
bool warm_connection_ensure(const Calls& calls);

}  // namespace melvok_desktop::calls
