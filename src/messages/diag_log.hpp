#pragma once
// The diagnostic log `diag.log` in the data folder: one line per event, the UTC time with
// milliseconds (RFC 3339), a space, the event name, then ` field=value` pairs. Spaces, "=",
// "\" and control characters of names and values are written as `\xHH`, so every line reads
// back as one event. When the next line would take the file past 1 MiB it moves to
// `diag.log.1` (one generation kept) first.
//
// Values are short ids (`diag_short_id`), words, numbers and status codes only: never a
// message text, token, key, link secret or whole id.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/data_layout.hpp"
#include "chat/ids.hpp"

namespace melvok_desktop::messages {

inline constexpr std::size_t kDiagLogMax = std::size_t{1} << 20;

using DiagFields = std::vector<std::pair<std::string, std::string>>;

// The first 8 characters of `id` that are hexadecimal digits or "-"; others are skipped.
using chat::diag_short_id;

// `text` with its spaces, "=", "\" and control characters (C0, DEL, C1) written as `\xHH`,
// byte by byte; bytes that are not UTF-8 are written the same way.
std::string diag_escape(std::string_view text);

// The line for one event at `wall_ms` (Unix ms, UTC), with its newline.
std::string diag_line(std::int64_t wall_ms, std::string_view event, const DiagFields& fields);

// Appends one event, stamped with the wall clock. Safe from any thread and from several
// processes (the file is locked while it is checked, moved and written). A log that cannot
// be written is skipped: diagnostics never fail their caller.
void diag_log_write(const DataLayout& layout, std::string_view event, const DiagFields& fields);

}  // namespace melvok_desktop::messages
