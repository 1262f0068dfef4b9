#pragma once
// The walkie-talkie channel's session: the task that enters the channel's room with its pass,
// publishes the microphone muted, opens the slot, and then follows the room — the floor
// claims of the others, the busy mark, the activity the idle rule reads — until the room ends.
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/runtime.hpp"
#include "calls/calls.hpp"
#include "rtc/rtc.hpp"

namespace melvok_desktop::calls {

struct RadioSessionStart {
  std::string url;
  std::string token;      // a secret
  std::string media_key;  // a secret
  std::string own_id;     // this account's user id; may be empty
  Calls calls;
  std::uint64_t serial = 0;  // the join's: the session writes only while the slot carries it
};

// The session; ends when the room ends or the slot is no longer its own.
boost::asio::awaitable<void> radio_session(Runtime& runtime, RadioSessionStart start);
// Starts the session on the runtime and detaches it.
void radio_session_spawn(Runtime& runtime, RadioSessionStart start);

// What one room event does to the channel with this serial; false when the room ended.
bool radio_event_take(const Calls& calls, std::uint64_t serial, std::string_view own_id, const rtc::RoomEvent& event);

}  // namespace melvok_desktop::calls
