#pragma once
// Every call ends here, with an end reason word; the walkie-talkie channel ends in
// `radio_end`. Both may be called from any thread and never wait: closing a room is left to a
// task of its own.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "calls/calls.hpp"

namespace melvok_desktop::calls {

// Ends the call with this serial; nothing when the slot holds another call or none.
void call_finish(const Calls& calls, std::uint64_t serial, std::string_view reason);
// Ends whatever call runs with "ended".
void call_end_any(const Calls& calls);
// The user ids of the room's remote participants, the own one left out, sorted, each once.
std::vector<std::string> room_people(const rtc::Room& room, std::string_view own_id);
// Takes the walkie-talkie channel out of `Calls` and closes its room in the background.
void radio_end(const Calls& calls);

}  // namespace melvok_desktop::calls
