#pragma once
// How the small readers of the history take single values out of its JSON records. Every
// time and count in the history is a JSON integer within the signed 64-bit range; a float, a
// larger integer, another type or a missing key reads as absent. Readers never create
// anything.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace melvok_desktop::chat::values {





// The first element of an array that is an object with that `id`; null when there is none or
// the value is no array.
const nlohmann::json* first_with_id(const nlohmann::json& array, std::string_view id);


// Empty, or only Unicode white space. Bytes that are not UTF-8 count as not white.
bool blank(std::string_view text);

// The text without Unicode white space at either end.
std::string_view trim_white(std::string_view text);
std::string_view trim_white_end(std::string_view text);

}  // namespace melvok_desktop::chat::values
