#pragma once
// The clock helpers the records and the senders share:
// - `now_ms` (base/clock): "now" in Unix milliseconds on the service's clock, the wall clock
//   (0 before 1970) plus the offset the live line learns, saturating at the 64-bit limits;
// - `iso_time_ms` (live/text): the service's UTC time texts ("…Z") in Unix milliseconds;
// - `recent_touch`: makes a conversation's cached group roles due for a fresh read at once.
#include <cstdint>
#include <functional>
#include <string_view>

#include "base/clock.hpp"
#include "live/text.hpp"

namespace melvok_desktop::chat {

using live::iso_time_ms;
using melvok_desktop::now_ms;

// How `recent_touch` reaches the group roles cache, which the posting code keeps: under the
// cache's mutex, when the cache holds an entry for the conversation (exact bytes), it hands
// `touch` that entry's stale instant (monotonic milliseconds, `clock().steady_ms()`) to
// change; without an entry it does nothing and inserts nothing.
using RolesStaleVisit =
    std::function<void(std::string_view conversation, const std::function<void(std::int64_t& stale_at_ms)>& touch)>;

// Makes the conversation's cached group roles stale now, so that the next reader of the cache
// asks the service again; the entry and its roles stay, and a conversation without cached roles
// gets no entry. Called for a group message that tells that roles or permissions changed, for
// the live line's "conversation" frame, and by the group permission commands.
void recent_touch(std::string_view conversation, const RolesStaleVisit& visit);

}  // namespace melvok_desktop::chat
