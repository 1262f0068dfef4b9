#pragma once
// Small text checks and tidying for what the service sends over the live line.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace melvok_desktop::live {

// 36 characters, "-" at positions 8, 13, 18 and 23, hexadecimal digits (either case) elsewhere.
bool uuid_check(std::string_view text);

// A display name from the service made safe to show: white space becomes one blank between
// words (none at the ends), control and direction-changing characters are removed, and at
// most 40 characters (scalar values) are kept. Input that is not UTF-8 keeps its valid parts.
std::string name_tidy(std::string_view text);

// The ASCII letters and digits of a platform text (at most 16 of them), in lower case.
std::string platform_word(std::string_view text);

// Unix milliseconds of a UTC time text "YYYY-MM-DDTHH:MM:SS[.fraction]Z" (at least 20
// characters; month 1-12, day 1-31 whatever the month, hour < 24, minute < 60, second <= 60,
// a leap second counting as the next second's start); none otherwise. The fraction's first
// three characters give the milliseconds ("5" 500, ".Z" 0, "123456" 123); what stands
// between the seconds and the "Z" without a point is passed over.
std::optional<std::int64_t> iso_time_ms(std::string_view text);

// Whether a text may stand as an HTTP header value: no control character but tab, no DEL.
bool header_value_ok(std::string_view text);

}  // namespace melvok_desktop::live
