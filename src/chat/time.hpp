#pragma once
// The clock helpers the records and the senders share:
// - `now_ms` (base/clock): "now" in Unix milliseconds on the service's clock, the wall clock
//   (0 before 1970) plus the offset the live line learns, saturating at the 64-bit limits;
// - `iso_time_ms` (live/text): the service's UTC time texts ("…Z") in Unix milliseconds.
// The group roles' `recent_touch` is the roles cache's own (messages/roles.hpp).

#include "base/clock.hpp"
#include "live/text.hpp"

namespace melvok_desktop::chat {

using live::iso_time_ms;
using melvok_desktop::now_ms;

}  // namespace melvok_desktop::chat
