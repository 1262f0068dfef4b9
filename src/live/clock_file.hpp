#pragma once
// The service clock's offset kept across starts in `server_clock`: the offset and the time
// it was saved, as two decimal numbers.
#include <cstdint>
#include <string_view>

#include "base/data_layout.hpp"

namespace melvok_desktop::live {

// The offset that a `server_clock` text gives at wall time `now_ms` (0 when unusable: not
// two numbers, an offset beyond a week, saved in the future or more than a week ago).
std::int64_t server_clock_offset(std::string_view text, std::int64_t now_ms);

// Start-up: the offset from the file (0 when there is none or it is unusable), not saved yet
// in this run.
void clock_file_load(const DataLayout& layout);

}  // namespace melvok_desktop::live
