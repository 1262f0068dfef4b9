#pragma once
// The operations on the `Calls` record that every part of the calls code shares: the
// monotonic time the record is stamped with, the serial counter, making a call slot, the
// summary of the running call, the people lists, and the group calls known to be going on.
// Each takes the calls lock itself for a short read or write unless its name says `_locked`
// (then the caller holds it).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "calls/calls.hpp"

namespace melvok_desktop::calls {

// A people list holds at most this many names.
inline constexpr std::size_t kPeopleMax = 64;
// A group call seen this recently (ring or room) is joined rather than started anew.
inline constexpr std::int64_t kGroupCallFreshSeconds = 600;

// The process clock's monotonic time as an `Instant` (tests move it with a manual clock).
Instant calls_now();
// Whole seconds from `from` to `to`; 0 when `to` is earlier.
std::uint64_t whole_seconds(Instant from, Instant to);

// Increments the serial counter and gives its new value (the first serial is 1). Calls and
// walkie-talkie channels both draw from it.
std::uint64_t serial_take_locked(CallsData& data);

// What a new call slot is made with.
struct CallMaking {
  std::string chat;
  std::string room_name;
  bool outgoing = false;
  bool video = false;
  bool group = false;
};

// Makes the call slot when it is empty: a new serial, the last end forgotten, the phase
// outgoing (placed here) or incoming (rung), `phase_since` now. None when a call is there.
std::optional<std::uint64_t> call_slot_make(const Calls& calls, const CallMaking& making);

// The call this computer places: as `call_slot_make` with `outgoing` set, except that a group
// chat whose known group call was seen less than 600 s ago takes that call's room name instead
// of `fresh_room`. Gives the serial and the room name taken, or "in_a_call".
struct CallPlaced {
  std::uint64_t serial = 0;
  std::string room_name;
};
Result<CallPlaced> call_slot_place(const Calls& calls, std::string_view chat, std::string_view fresh_room, bool video,
                                   bool group);

// A copy of the slot as the decisions see it; none without a call.
std::optional<CallSlotView> call_slot_view(const Calls& calls);

// The running call's summary for the tray and the timer.
struct CallBrief {
  std::string chat;
  std::string phase_word;
  std::uint64_t seconds = 0;  // whole seconds since the call became active; 0 before
  bool muted = false;
  bool group = false;
  bool video = false;
  bool sharing = false;
  bool operator==(const CallBrief&) const = default;
};
std::optional<CallBrief> call_brief(const Calls& calls);

// The other side took the call with this serial: an outgoing or connecting call goes on to
// active, `connected_at` stamped once. Nothing for another serial. Gives whether it changed.
bool call_accepted(const Calls& calls, std::uint64_t serial);

// Adds names to a people list: a name already there, or one that would make the list longer
// than 64, is dropped; the others are appended in order.
void people_add(std::vector<std::string>& list, std::span<const std::string> names);

// The group calls known to be going on: the chat's entry is made or refreshed (now), or
// removed. `group_call_room` gives the room name when the entry is younger than 600 s.
void group_call_gain(const Calls& calls, std::string_view chat, std::string_view room_name);
void group_call_lose(const Calls& calls, std::string_view chat);
std::optional<std::string> group_call_room_locked(const CallsData& data, std::string_view chat, Instant now);

}  // namespace melvok_desktop::calls
